/*
 * Formats and scans under the "C" locale, so a number keeps its decimal point whatever locale the
 * program has set. CLocaleScope switches only the calling thread and puts its former locale back
 * when the scope ends.
 */
#include "TavFormat.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace {

// Switches the calling thread to the "C" locale for one formatting call.
class CLocaleScope {
public:
    CLocaleScope()
    {
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        m_Previous = uselocale(cLocale);
    }
    ~CLocaleScope() { uselocale(m_Previous); }

private:
    locale_t m_Previous;
};

}  // namespace

std::string TavFormatV(const char* format, va_list args)
{
    CLocaleScope cLocale;
    char small[256];
    va_list copy;
    // The first pass uses up its argument list, and a long text needs args a second time.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return std::string();
    if (static_cast<size_t>(length) < sizeof small)
        return std::string(small, static_cast<size_t>(length));
    // A text of 300 characters gets a 300-character string and a limit of 301; the closing null
    // lands on the string's own terminator.
    std::string result(static_cast<size_t>(length), '\0');
    std::vsnprintf(result.data(), result.size() + 1, format, args);
    return result;
}

std::string TavFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = TavFormatV(format, args);
    va_end(args);
    return result;
}

bool TavScanDouble(const char* text, double* value)
{
    CLocaleScope cLocale;
    return std::sscanf(text, "%lf", value) == 1;
}

std::string TavWithoutCarriageReturns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}
