#include "TavTrace.h"

#include "TavFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool TavTraceEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("RIZUZIDA_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void TavTrace(const char* format, ...)
{
    if (!TavTraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::string text = TavFormatV(format, args);
    va_end(args);
    std::fputs(text.c_str(), stderr);
}
