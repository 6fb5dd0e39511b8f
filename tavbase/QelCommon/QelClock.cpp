#include "QelCommon/QelClock.h"

#include <time.h>

uint32_t QelSystemTime()
{
    // The coarse monotonic clock: a granularity of a few milliseconds (like a
    // tick counter) at a fraction of the precise clock's cost; every cache
    // request reads it.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
