// Little-endian fields in byte buffers: every file format of the tool and the
// engine stores its numbers this way, whatever the host's byte order.
#pragma once

#include <cstdint>

inline void TavPutLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void TavPutLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void TavPutLE64(uint8_t* p, uint64_t v)
{
    TavPutLE32(p, uint32_t(v));
    TavPutLE32(p + 4, uint32_t(v >> 32));
}

inline uint16_t TavGetLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t TavGetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t TavGetLE64(const uint8_t* p)
{
    return uint64_t(TavGetLE32(p)) | uint64_t(TavGetLE32(p + 4)) << 32;
}
