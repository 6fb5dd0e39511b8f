/*
 * Supplies a millisecond time counted from program start, or from a replacement source when one is
 * set. The timer object reads the same time and can also measure how finely the process clock
 * moves.
 */
#include "TavTime.h"

#include <chrono>

QelPhysicalTimer* global_pPhysicalTimer = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_ProcessStart = Clock::now();
std::function<uint32_t()> g_TimeSource;

uint32_t ProcessMilliseconds()
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_ProcessStart);
    // Wraps after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count()));
}

}  // namespace

QelPhysicalTimer::QelPhysicalTimer()
{
    using Period = Clock::period;
    m_MicrosecondsPerTick = static_cast<uint32_t>(1000000ull * Period::num / Period::den);
}

uint32_t QelPhysicalTimer::GetTickGranularity() const
{
    // Waits for one change to start on an edge, then averages ten more: steps adding up to 156 ms
    // give 15. It reads the process clock directly, since a replacement source standing still
    // would never end the loops.
    std::call_once(m_Measured, [this] {
        uint32_t start = ProcessMilliseconds();
        uint32_t last = start;
        while ((last = ProcessMilliseconds()) == start) {
        }
        uint32_t first = last;
        for (int changes = 0; changes < 10; ++changes) {
            uint32_t now;
            while ((now = ProcessMilliseconds()) == last) {
            }
            last = now;
        }
        m_TickGranularity = (last - first) / 10;
        if (m_TickGranularity == 0)
            m_TickGranularity = 1;
    });
    return m_TickGranularity;
}

uint32_t QelPhysicalTimer::GetTime() const
{
    return TavGetTime();
}

QelPhysicalTimer* QelGetPhysicalTimer()
{
    return global_pPhysicalTimer;
}

uint32_t TavGetTime()
{
    if (g_TimeSource)
        return g_TimeSource();
    return ProcessMilliseconds();
}

// An empty function brings the process clock back.
void TavSetTimeSource(std::function<uint32_t()> source)
{
    g_TimeSource = std::move(source);
}
