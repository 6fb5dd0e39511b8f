// The player's sound output under SDL's dummy audio driver: a WAVE file is
// queued in the device's format, with its length; a second sound of another
// format is converted to it; what is no WAVE file is refused with a reason.
#include "PlayerRun.h"
#include "QelPlaySound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A PCM WAVE file of `frames` sample frames of the given format.
std::vector<uint8_t> Wave(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t frames)
{
    const uint32_t block = channels * bits / 8, data = frames * block;
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    Put(w, 36 + data, 4);
    for (char c : std::string("WAVEfmt "))
        w.push_back(uint8_t(c));
    Put(w, 16, 4);
    Put(w, 1, 2);
    Put(w, channels, 2);
    Put(w, rate, 4);
    Put(w, rate * block, 4);
    Put(w, block, 2);
    Put(w, bits, 2);
    for (char c : std::string("data"))
        w.push_back(uint8_t(c));
    Put(w, data, 4);
    for (uint32_t i = 0; i < data; ++i)
        w.push_back(uint8_t(i * 7));
    return w;
}

TEST(PlayerSound, WaveFilesAreQueuedInTheDevicesFormat)
{
    ASSERT_TRUE(g_PlayerDummyDrivers);
    QelPlaySound sound;
    std::string error;
    ASSERT_TRUE(sound.Play(Wave(11025, 1, 8, 1000), &error)) << error;
    EXPECT_EQ(sound.GetDeviceFormat().freq, 11025);
    EXPECT_EQ(sound.GetDeviceFormat().format, AUDIO_U8);
    EXPECT_EQ(sound.GetDeviceFormat().channels, 1);
    EXPECT_EQ(sound.GetQueuedBytes(), 1000u);
    // 500 frames of 16-bit stereo at twice the rate become about 250 bytes.
    ASSERT_TRUE(sound.Play(Wave(22050, 2, 16, 500), &error)) << error;
    EXPECT_NEAR(double(sound.GetQueuedBytes()), 1250.0, 8.0);
    EXPECT_EQ(sound.GetDeviceFormat().freq, 11025);

    const std::vector<uint8_t> whole = Wave(11025, 1, 8, 10);
    const std::vector<uint8_t> bad[] = {{}, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
                                        std::vector<uint8_t>(whole.begin(), whole.begin() + 20)};
    for (const auto& bytes : bad) {
        EXPECT_FALSE(sound.Play(bytes, &error)) << bytes.size();
        EXPECT_EQ(error.rfind("it is not a WAVE file", 0), 0u) << error;
    }
    EXPECT_NEAR(double(sound.GetQueuedBytes()), 1250.0, 8.0);
}

}  // namespace
