// Reads a build folder's log from any bytes at all, as a build reads the
// file it finds in the build folder.
#include "Extprog/BuildLogFormat.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string packed(BuildLogFormat::MAGIC);
    const size_t sound = UnpackBuildLog(bytes, [&](const CBuildRecord& record) {
        if (record.m_Output.empty() || record.m_Output.size() > BuildLogFormat::MAX_NAME ||
            record.m_Binary.m_Nanoseconds >= 1000000000u || record.m_Dependencies.size() > size)
            std::abort();
        for (std::string_view path : record.m_Dependencies)
            if (path.empty() || path.data() < bytes.data() || path.data() + path.size() > bytes.data() + size)
                std::abort();
        packed += PackBuildRecord(record);
    });
    if (sound > size)
        std::abort();
    // What was read packs back into exactly the sound part of the bytes.
    if (sound > 0 && bytes.substr(0, sound) != packed)
        std::abort();
    return 0;
}
