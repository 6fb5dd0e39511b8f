// Reads the compile cache's records (an entry's content, a manifest, a
// result) from any bytes at all, as a build reads them from a shared folder.
#include "Extprog/CompileCacheRecords.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (std::optional<CCacheParts> parts = UnpackCacheParts(bytes)) {
        size_t total = 0;
        for (const auto& [name, part] : *parts)
            total += name.size() + part.size();
        if (total > size)
            std::abort();
        // What was read packs back into the bytes it came from.
        if (PackCacheParts(*parts) != bytes)
            std::abort();
    }
    if (std::optional<std::vector<CCacheManifestLine>> lines = UnpackCacheManifest(bytes)) {
        if (lines->size() > size / 66)
            std::abort();
        // Packed again, it reads the same.
        std::optional<std::vector<CCacheManifestLine>> again = UnpackCacheManifest(PackCacheManifest(*lines));
        if (!again || again->size() != lines->size())
            std::abort();
    }
    if (std::optional<std::string> digest = UnpackCacheResult(bytes))
        if (PackCacheResult(*digest) != bytes)
            std::abort();
    return 0;
}
