// Traces: the debug output. They go to standard error when the
// environment variable RIZUZIDA_TRACE is "1", and nowhere otherwise,
// unless a trace sink is installed: then every trace goes to the sink.
#pragma once

#include <functional>
#include <string>

bool TavTraceEnabled();
void TavTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends every trace to `sink`, whatever the environment says (tests and
// hosts that collect them); an empty sink returns to the default. The sink
// is called under a lock, one trace at a time, and must not trace itself.
using TavTraceSink = std::function<void(const std::string& text)>;
void TavSetTraceSink(TavTraceSink sink);
