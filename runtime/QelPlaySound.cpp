/*
 * Plays WAVE files from memory through SDL's audio queue. The audio device is opened by the first
 * sound that can be decoded and takes that sound's format; each later sound is converted to the
 * device's format before it is queued. Queued sounds follow one another and are not mixed. Once
 * opening has failed, later calls still check the file but report that there is no output.
 */
#include "QelPlaySound.h"

#include <cstring>
#include <memory>

QelPlaySound::~QelPlaySound()
{
    // The device has to be closed before the subsystem it belongs to is shut down.
    if (m_Device != 0)
        SDL_CloseAudioDevice(m_Device);
    if (m_AudioInitialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool QelPlaySound::Open(const SDL_AudioSpec& wanted, std::string* error)
{
    if (!m_AudioInitialised) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = std::string("no sound output: ") + SDL_GetError();
            m_Unavailable = true;
            return false;
        }
        m_AudioInitialised = true;
    }
    SDL_AudioSpec desired = wanted;
    desired.callback = nullptr;  // sounds are queued
    desired.userdata = nullptr;
    desired.samples = 1024;
    m_Device = SDL_OpenAudioDevice(nullptr, 0, &desired, &m_DeviceFormat, 0);
    if (m_Device == 0) {
        *error = std::string("no sound output: ") + SDL_GetError();
        m_Unavailable = true;
        return false;
    }
    // SDL opens a device paused; without this call the queued sounds would never be heard.
    SDL_PauseAudioDevice(m_Device, 0);
    return true;
}

bool QelPlaySound::Play(const std::vector<uint8_t>& wave, std::string* error)
{
    if (wave.size() < 12 || std::memcmp(wave.data(), "RIFF", 4) != 0 || std::memcmp(wave.data() + 8, "WAVE", 4) != 0) {
        *error = "it is not a WAVE file";
        return false;
    }
    SDL_RWops* in = SDL_RWFromConstMem(wave.data(), int(wave.size()));
    SDL_AudioSpec source{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    // The 1 makes SDL close the stream itself, on failure too.
    if (in == nullptr || SDL_LoadWAV_RW(in, 1, &source, &samples, &length) == nullptr) {
        *error = std::string("it is not a WAVE file SDL can read: ") + SDL_GetError();
        return false;
    }
    std::unique_ptr<Uint8, void (*)(Uint8*)> owned(samples, [](Uint8* p) { SDL_FreeWAV(p); });
    // A device that could not be opened is not asked for again.
    if (m_Unavailable) {
        *error = "no sound output";
        return false;
    }
    if (m_Device == 0 && !Open(source, error))
        return false;
    SDL_AudioCVT cvt;
    // The result is 0 when both formats already agree, and the samples are then queued as they
    // are.
    const int needed = SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, m_DeviceFormat.format,
                                         m_DeviceFormat.channels, m_DeviceFormat.freq);
    if (needed < 0) {
        *error = std::string("its format cannot be converted: ") + SDL_GetError();
        return false;
    }
    std::vector<Uint8> converted;
    const Uint8* data = samples;
    Uint32 size = length;
    if (needed > 0) {
        cvt.len = int(length);
        // SDL converts in place, so the buffer needs room for the largest stage: 1000 bytes of
        // 8-bit mono at 11025 Hz grow about eightfold as 16-bit stereo at 22050 Hz.
        converted.resize(size_t(length) * size_t(cvt.len_mult));
        std::memcpy(converted.data(), samples, length);
        cvt.buf = converted.data();
        if (SDL_ConvertAudio(&cvt) != 0) {
            *error = std::string("its format cannot be converted: ") + SDL_GetError();
            return false;
        }
        data = converted.data();
        size = Uint32(cvt.len_cvt);
    }
    if (SDL_QueueAudio(m_Device, data, size) != 0) {
        *error = std::string("it cannot be queued: ") + SDL_GetError();
        return false;
    }
    // Counts bytes in the device's format, and only those SDL accepted.
    m_Queued += size;
    return true;
}
