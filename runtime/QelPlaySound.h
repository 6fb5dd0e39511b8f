// The player's sound output: WAVE images played through SDL audio. The audio
// device opens with the first sound's format; each sound is read with SDL's
// WAVE reader, converted to the device's format when it differs, and queued
// behind the sounds before it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

class QelPlaySound {
public:
    QelPlaySound() = default;
    ~QelPlaySound();
    QelPlaySound(const QelPlaySound&) = delete;
    QelPlaySound& operator=(const QelPlaySound&) = delete;

    // Queues the WAVE image; false with the reason in *error (not a WAVE
    // image, no audio device).
    bool Play(const std::vector<uint8_t>& wave, std::string* error);

    // The device's format (valid once a sound was played) and the bytes
    // queued to it so far.
    const SDL_AudioSpec& GetDeviceFormat() const { return m_DeviceFormat; }
    uint64_t GetQueuedBytes() const { return m_Queued; }
    SDL_AudioDeviceID GetDevice() const { return m_Device; }
    // No audio device could be opened: Play fails from then on.
    bool IsUnavailable() const { return m_Unavailable; }

private:
    bool Open(const SDL_AudioSpec& wanted, std::string* error);

    bool m_AudioInitialised = false;
    SDL_AudioDeviceID m_Device = 0;
    SDL_AudioSpec m_DeviceFormat{};
    uint64_t m_Queued = 0;
    bool m_Unavailable = false;
};
