// The design's coder, kept as the reference the fast codec is held against:
// the encoder finds w+c through a per-code table of 15 child slots with a
// linear scan of the dictionary when they overflow; the decoder walks prefix
// chains and reverses strings on a stack. Both record every code they meet.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

struct Code {
    uint32_t value;
    unsigned width;
};

struct EncodeResult {
    std::vector<uint8_t> block;  // empty when the stream does not shrink
    std::vector<Code> codes;
    uint32_t nextCodeAtEnd = 0;
    uint64_t bitsBeforeEnd = 0;  // stream bits before the end code
};

// endAtDecoderWidth false: the end code at the encoder's own width, as the
// design writes it; true: at the width the decoder reads it.
inline EncodeResult Compress(const std::vector<uint8_t>& in, bool endAtDecoderWidth, bool mustShrink = true)
{
    EncodeResult r;
    if (in.size() < 2)
        return r;
    std::vector<uint16_t> child(4096 * 15, 0);
    std::vector<uint32_t> prefix(4096, 0);
    std::vector<uint8_t> suffix(4096, 0);
    std::vector<uint8_t> stream;
    uint64_t acc = 0;
    unsigned nbits = 0;
    uint64_t bits = 0;
    auto put = [&](uint32_t code, unsigned width) {
        r.codes.push_back({code, width});
        acc |= uint64_t(code) << nbits;
        nbits += width;
        bits += width;
        while (nbits >= 8) {
            stream.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
    };
    uint32_t next = 258;
    unsigned width = 9;
    uint32_t w = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
        const uint8_t c = in[i];
        uint32_t found = 0;
        int freeSlot = -1;
        for (int s = 0; s < 15; ++s) {
            uint16_t k = child[size_t(w) * 15 + size_t(s)];
            if (k == 0) {
                freeSlot = s;
                break;
            }
            if (suffix[k] == c) {
                found = k;
                break;
            }
        }
        if (found == 0 && freeSlot < 0) {
            for (uint32_t k = 258; k < next; ++k)
                if (prefix[k] == w && suffix[k] == c) {
                    found = k;
                    break;
                }
        }
        if (found != 0) {
            w = found;
            continue;
        }
        if (next == 4096) {
            put(w, width);
            put(256, width);
            std::fill(child.begin(), child.end(), 0);
            next = 258;
            width = 9;
            w = c;
            continue;
        }
        prefix[next] = w;
        suffix[next] = c;
        if (freeSlot >= 0)
            child[size_t(w) * 15 + size_t(freeSlot)] = uint16_t(next);
        put(w, width);
        width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
        ++next;
        w = c;
    }
    put(w, width);
    r.nextCodeAtEnd = next;
    r.bitsBeforeEnd = bits;
    unsigned endWidth = width;
    if (endAtDecoderWidth && (next == 512 || next == 1024 || next == 2048))
        ++endWidth;
    put(257, endWidth);
    if (nbits > 0)
        stream.push_back(uint8_t(acc));
    if (mustShrink && stream.size() >= in.size())
        return r;
    r.block = {'C', 'O', 'D', 0};
    for (int s = 0; s < 32; s += 8)
        r.block.push_back(uint8_t(in.size() >> s));
    r.block.insert(r.block.end(), stream.begin(), stream.end());
    return r;
}

struct DecodeResult {
    bool ok = false;
    std::vector<uint8_t> data;
    std::vector<Code> codes;
    bool sawNextCodeCase = false;  // a code equal to the next free code
};

// The design's decoder, strict about the stream's end: a code needs all of
// its bits.
inline DecodeResult Decompress(const std::vector<uint8_t>& block)
{
    DecodeResult r;
    if (block.size() < 8 || std::memcmp(block.data(), "COD", 4) != 0)
        return r;
    const uint32_t size = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                          uint32_t(block[7]) << 24;
    if (size == 0)
        return r;
    std::vector<uint32_t> prefix(4096, 0);
    std::vector<uint8_t> suffix(4096, 0);
    std::vector<uint8_t> stack;
    const uint64_t totalBits = uint64_t(block.size() - 8) * 8;
    uint64_t pos = 0;
    unsigned width = 9;
    uint32_t next = 258;
    int64_t prev = -1;
    uint8_t first = 0;
    for (;;) {
        if (pos + width > totalBits)
            return r;
        uint32_t k = 0;
        for (unsigned b = 0; b < width; ++b, ++pos)
            k |= uint32_t((block[8 + size_t(pos >> 3)] >> (pos & 7)) & 1) << b;
        r.codes.push_back({k, width});
        if (k == 257)
            break;
        if (k == 256) {
            width = 9;
            next = 258;
            prev = -1;
            continue;
        }
        if (k > next)
            return r;
        if (prev < 0) {
            if (k > 255)
                return r;
            r.data.push_back(uint8_t(k));
            first = uint8_t(k);
            prev = k;
            continue;
        }
        uint32_t code = k;
        stack.clear();
        if (k == next) {
            r.sawNextCodeCase = true;
            stack.push_back(first);
            code = uint32_t(prev);
        }
        while (code > 255) {
            stack.push_back(suffix[code]);
            code = prefix[code];
        }
        stack.push_back(uint8_t(code));
        first = uint8_t(code);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            r.data.push_back(*it);
        if (r.data.size() > size)
            return r;
        if (next < 4096) {
            prefix[next] = uint32_t(prev);
            suffix[next] = first;
            ++next;
            if ((next == 512 || next == 1024 || next == 2048))
                ++width;
        }
        prev = k;
    }
    r.ok = r.data.size() == size;
    return r;
}

}  // namespace reference
