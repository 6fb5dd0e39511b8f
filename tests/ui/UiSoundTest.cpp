// The sound functions on SDL2's audio (the dummy driver in tests): WAVE data
// from a file and from a module's exported image, a busy device not waited
// for, and the neutral answers.
#include "RzQtUi.h"
#include "TavApi.h"
#include "UiTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A mono 8-bit PCM image of `samples` samples at 8000 Hz.
std::vector<uint8_t> MakeWave(uint32_t samples)
{
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [](std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    std::vector<uint8_t> out;
    for (char c : std::string("RIFF"))
        out.push_back(static_cast<uint8_t>(c));
    put32(out, 36 + samples);
    for (char c : std::string("WAVEfmt "))
        out.push_back(static_cast<uint8_t>(c));
    put32(out, 16);
    put16(out, 1);     // PCM
    put16(out, 1);     // mono
    put32(out, 8000);  // samples per second
    put32(out, 8000);  // bytes per second
    put16(out, 1);     // block alignment
    put16(out, 8);     // bits per sample
    for (char c : std::string("data"))
        out.push_back(static_cast<uint8_t>(c));
    put32(out, samples);
    for (uint32_t i = 0; i < samples; ++i)
        out.push_back(static_cast<uint8_t>(128 + ((i / 8) % 2 != 0 ? 40 : -40)));
    return out;
}

}  // namespace

// A WAVE image exported the way a plug-in embeds one: four samples.
extern "C" const unsigned char TavWave_7[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                               16,  0,   0,   0,   1,  0, 1, 0, 0x40, 0x1f, 0, 0, 0x40, 0x1f, 0, 0,
                                               1,   0,   8,   0,   'd', 'a', 't', 'a', 4, 0, 0, 0, 100, 150, 100, 150};

namespace {

TEST(UiSoundTest, PlaysWaveFilesAndEmbeddedImagesWithoutWaiting)
{
#ifndef RZ_HAVE_SDL_AUDIO
    GTEST_SKIP() << "built without SDL2: no sound";
#endif
    // The silent driver, whatever the machine has.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    UiApp();
    CRzQtUi ui;
    TavSetUserInterface(&ui);
    const fs::path dir = fs::temp_directory_path() / ("rz_ui_sound_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<uint8_t> second = MakeWave(8000);
    std::ofstream(dir / "long.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    std::ofstream(dir / "noise.wav", std::ios::binary) << "RIFF....WAVEnot a sound at all";

    struct Case {
        const char* what;
        std::function<enumOK()> play;
        enumOK expected;
    } cases[] = {
        {"ID 0", [] { return TavPlaySound(0u); }, TAV_FAILURE},
        {"an ID without project", [] { return TavPlaySound(1002u); }, TAV_FAILURE},
        {"no file name", [] { return TavPlaySound(static_cast<const char*>(nullptr)); }, TAV_FAILURE},
        {"a missing file", [&dir] { return TavPlaySound((dir / "none.wav").c_str()); }, TAV_FAILURE},
        {"a damaged file", [&dir] { return TavPlaySound((dir / "noise.wav").c_str()); }, TAV_FAILURE},
        {"no such image", [] { return TavPlaySoundRes(8, nullptr); }, TAV_FAILURE},
        {"the module's image", [] { return TavPlaySoundRes(7, nullptr); }, TAV_SUCCESS},
        {"a second of sound", [&dir] { return TavPlaySound((dir / "long.wav").c_str()); }, TAV_SUCCESS},
        // The device is busy with that second: not waited for.
        {"while playing", [&dir] { return TavPlaySound((dir / "long.wav").c_str()); }, TAV_FAILURE},
    };
    for (const Case& c : cases) {
        if (std::strcmp(c.what, "a second of sound") == 0)
            // The four samples of the module's image are gone first.
            ASSERT_TRUE(UiWaitFor([&] { return TavPlaySound((dir / "long.wav").c_str()) == TAV_SUCCESS; }, 5000));
        else
            EXPECT_EQ(c.play(), c.expected) << c.what;
    }
    // The same image through the module handle of the program itself.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(TavPlaySoundRes(8, self), TAV_FAILURE);
    dlclose(self);
    TavSetUserInterface(nullptr);
    fs::remove_all(dir);
}

}  // namespace
