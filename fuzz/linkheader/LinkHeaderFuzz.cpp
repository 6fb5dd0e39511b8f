// Reads a compiled binary's link header and payload the way the linkers do,
// from any bytes at all.
#include "Extprog/LinkHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    std::FILE* file = size == 0 ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr)
        return 0;
    CLinkHeader header;
    if (ReadLinkHeader(file, &header)) {
        std::vector<uint8_t> payload;
        bool complete = ReadLinkPayload(file, header.m_Length, &payload);
        if (payload.size() > size - CLinkHeader::SIZE)
            std::abort();
        if (complete && payload.size() != static_cast<size_t>(header.m_Length))
            std::abort();
        if (header.GetName().size() >= CLinkHeader::NAME_SIZE + 1)
            std::abort();
        // Storing what was read gives back the bytes it came from.
        uint8_t bytes[CLinkHeader::SIZE];
        header.Store(bytes);
        if (std::memcmp(bytes, data, CLinkHeader::SIZE) != 0)
            std::abort();
    } else if (size >= CLinkHeader::SIZE) {
        std::abort();
    }
    std::fclose(file);
    return 0;
}
