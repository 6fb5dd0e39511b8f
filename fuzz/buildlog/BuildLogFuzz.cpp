// Reads a build folder's log from any bytes at all, as a build reads the
// file it finds in the build folder.
#include "Extprog/BuildLogFormat.h"
#include "TavEndian.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The bytes with every framed record's check made to match, so that the
// fields behind the check are read too (random bytes almost never pass it).
std::string WithChecksMended(std::string bytes)
{
    size_t at = BuildLogFormat::MAGIC.size();
    if (bytes.size() < at)
        return bytes;
    bytes.replace(0, at, BuildLogFormat::MAGIC);
    while (bytes.size() - at >= 4) {
        const size_t length = TavGetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        if (length > BuildLogFormat::MAX_RECORD || bytes.size() - at - 4 < length + 8)
            break;
        const uint64_t check = BuildLogHash(std::string_view(bytes).substr(at, 4 + length), BuildLogFormat::CHECK_SEED);
        TavPutLE64(reinterpret_cast<uint8_t*>(bytes.data()) + at + 4 + length, check);
        at += 4 + length + 8;
    }
    return bytes;
}

void ReadBack(std::string_view bytes)
{
    const size_t size = bytes.size();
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadBack(bytes);
    ReadBack(WithChecksMended(bytes));
    return 0;
}
