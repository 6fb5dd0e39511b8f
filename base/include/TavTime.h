// The engine's timer and the service clock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// The engine's timer object: the millisecond clock's granularity and the
// length of one high-resolution counter tick.
class QelPhysicalTimer {
public:
    QelPhysicalTimer();

    // Measured on the first call: waits for the millisecond clock to change,
    // then times ten successive changes and keeps the average step. Taking
    // the ~10 ms of waiting at construction would put it on every start of
    // the program, also on the command line, where nobody reads the figure.
    uint32_t GetTickGranularity() const;
    uint32_t GetMicrosecondsPerTick() const { return m_MicrosecondsPerTick; }
    // Milliseconds on a monotonic clock that starts with the process.
    uint32_t GetTime() const;

private:
    mutable std::once_flag m_Measured;
    mutable uint32_t m_TickGranularity = 0;
    uint32_t m_MicrosecondsPerTick;
};

extern QelPhysicalTimer* global_pPhysicalTimer;
QelPhysicalTimer* QelGetPhysicalTimer();

// Milliseconds since the process started (wrapping after 49.7 days), or what an
// installed test clock says.
uint32_t TavGetTime();
// Installs a clock for tests; an empty function restores the real one.
void TavSetTimeSource(std::function<uint32_t()> source);
