// The profile reader over any bytes: it must not crash, and what it writes
// must read back to the same text.
#include "TavApp/TavProfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTavProfile profile("");
    profile.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = profile.Format();
    for (const std::string& section : profile.GetSections()) {
        profile.GetProfileString(section, "UserName");
        profile.GetProfileInt(section, "FilePos", 0);
    }
    CTavProfile again("");
    again.Parse(first);
    if (again.Format() != first)
        std::abort();
    return 0;
}
