// Traces: the debug output. They go to standard error when the
// environment variable RIZUZIDA_TRACE is "1", and nowhere otherwise.
#pragma once

bool TavTraceEnabled();
void TavTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
