// Byte helpers shared by the picture readers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pixread {

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline bool ReadExact(FILE* f, void* buffer, size_t n)
{
    errno = 0;
    return std::fread(buffer, 1, n, f) == n;
}

// Bytes left in the stream from the current position, or -1 when unknown.
inline int64_t Remaining(FILE* f)
{
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end < here ? -1 : end - here;
}

// Skips n bytes of the stream; false when the stream ends first.
inline bool Skip(FILE* f, uint64_t n)
{
    uint8_t buffer[256];
    while (n > 0) {
        size_t part = n < sizeof buffer ? size_t(n) : sizeof buffer;
        if (!ReadExact(f, buffer, part))
            return false;
        n -= part;
    }
    return true;
}

} // namespace pixread
