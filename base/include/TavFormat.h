// printf-style formatting of the system's texts, without fixed-size buffers and
// always in the "C" locale (a '.' in "%lf" whatever the user's locale is).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

std::string TavFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string TavFormatV(const char* format, va_list args);

// sscanf(text, "%lf") in the "C" locale; false when nothing converts.
bool TavScanDouble(const char* text, double* value);

// The text without its carriage returns: message texts may carry "\r\n"
// where terminals and text controls show "\n".
std::string TavWithoutCarriageReturns(std::string_view text);
