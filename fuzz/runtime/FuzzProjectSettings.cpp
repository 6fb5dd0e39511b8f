// The player's reading of a project file over arbitrary bytes: the version,
// the root's header and settings, then the archive paths made of them.
// Nothing may crash, hang or read outside the data.
#include "TavArchive.h"
#include "TavProjectSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTavArchive archive(std::string_view(reinterpret_cast<const char*>(data), size));
    TavProjectSettings settings;
    std::string error;
    if (TavReadProjectSettings(archive, "project file 'fuzz.pro'", &settings, &error))
        (void)settings.GetArchivePaths("/project");
    return 0;
}
