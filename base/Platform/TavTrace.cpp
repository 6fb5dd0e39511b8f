/*
 * Sends trace text to an installed sink, or to stderr when the environment asks for it. With
 * neither, TavTrace returns before it formats anything.
 */
#include "TavTrace.h"

#include "TavFormat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_SinkMutex;
TavTraceSink g_Sink;
// Mirrors whether g_Sink is set, so the common check needs no lock.
std::atomic<bool> g_HasSink{false};

bool EnvironmentAsksForTraces()
{
    // Read once; later changes to the variable have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("RIZUZIDA_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

}  // namespace

bool TavTraceEnabled()
{
    return g_HasSink.load(std::memory_order_acquire) || EnvironmentAsksForTraces();
}

void TavSetTraceSink(TavTraceSink sink)
{
    std::lock_guard lock(g_SinkMutex);
    g_Sink = std::move(sink);
    g_HasSink.store(static_cast<bool>(g_Sink), std::memory_order_release);
}

void TavTrace(const char* format, ...)
{
    if (!TavTraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::string text = TavFormatV(format, args);
    va_end(args);
    if (g_HasSink.load(std::memory_order_acquire)) {
        // The sink runs under the lock, so it must not call TavTrace or TavSetTraceSink. It is
        // tested again because it may have been removed since the flag was read.
        std::lock_guard lock(g_SinkMutex);
        if (g_Sink) {
            g_Sink(text);
            return;
        }
    }
    if (EnvironmentAsksForTraces())
        std::fputs(text.c_str(), stderr);
}
