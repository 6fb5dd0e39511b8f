// The engine's millisecond clock: unsigned 32-bit, wrapping. Services take an
// injectable clock so that tests drive time by hand and never sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <time.h>

using QelClock = std::function<uint32_t()>;

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t QelSystemTime();

// The clock of QelSystemTime, for callers that read it on every request: the
// coarse monotonic clock, a granularity of a few milliseconds (like a tick
// counter) at a fraction of the precise clock's cost.
inline uint32_t QelSystemTimeInline()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// A clock for tests: reads a value the test sets.
class QelManualClock {
public:
    explicit QelManualClock(uint32_t start = 0) : m_Now(start) {}
    uint32_t Now() const { return m_Now; }
    void Set(uint32_t now) { m_Now = now; }
    void Advance(uint32_t ms) { m_Now += ms; }
    QelClock AsClock() { return [this] { return m_Now; }; }

private:
    uint32_t m_Now;
};

// True when time a lies before time b on the wrapping 32-bit clock (the two are
// less than half the clock's range apart).
inline bool QelTimeBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}
