// A reproducible corpus of the kinds of data archives hold: 8-bit bitmaps,
// text and binaries, generated from a seed (shared by tests and benchmarks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

// An xorshift generator, so a given seed yields the same numbers on any platform. The + 1 lets
// seed 0 start from state 1. From state 0, the shifts would give 0 for ever.
class Random {
public:
    explicit Random(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 7;
        m_State ^= m_State << 17;
        return m_State;
    }
    // Gives 0 to n - 1, and n must not be 0.
    uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }

private:
    uint64_t m_State;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed)
{
    Random r(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v)
        b = uint8_t(r.Next() >> 24);
    return v;
}

// An 8-bit palette picture: gradients, filled shapes, dithered areas, a little noise.
inline std::vector<uint8_t> Bitmap(size_t size, uint64_t seed)
{
    Random r(seed);
    const size_t width = 320;
    std::vector<uint8_t> v(size);
    const uint8_t base = uint8_t(r.Below(200));
    for (size_t i = 0; i < size; ++i) {
        const size_t x = i % width, y = i / width;
        // At x = 100, y = 30 this gives base + (6 + 2) % 24 = base + 8. The largest value is 199 +
        // 23 = 222, so the byte does not wrap.
        uint8_t c = uint8_t(base + (x / 16 + y / 12) % 24);
        // Picks about a third of the 40 by 30 tiles. The pixel at x = 100, y = 30 is in tile 2, 1,
        // whose sum is 3, so its gradient value is replaced by 16 + 2 = 18.
        if (((x / 40) + (y / 30)) % 3 == 0)
            c = uint8_t(16 + ((x ^ y) & 3));  // dither
        if (r.Below(100) < 3)
            c = uint8_t(r.Below(256));  // noise
        v[i] = c;
    }
    return v;
}

inline std::vector<uint8_t> Text(size_t size, uint64_t seed)
{
    static const char* const words[] = {
        "the", "resource", "archive", "of", "a", "bitmap", "script", "palette", "is", "and", "to", "in", "frame",
        "table", "sound", "map", "player", "door", "opens", "when", "key", "found", "level", "game", "engine",
        "tower", "north", "castle", "gold", "sword", "quest", "village", "river", "dragon", "night", "light"};
    Random r(seed);
    std::string s;
    // The last round can overshoot by at most 10 characters, so the string does not have to grow
    // again.
    s.reserve(size + 16);
    int column = 0;
    while (s.size() < size) {
        const char* w = words[r.Below(sizeof words / sizeof *words)];
        s += w;
        column += int(std::char_traits<char>::length(w)) + 1;
        const uint32_t p = r.Below(20);
        s += p == 0 ? ". " : p == 1 ? ", " : " ";
        if (column > 70) {
            s += '\n';
            column = 0;
        }
    }
    // Cuts to the exact size, possibly in the middle of a word.
    s.resize(size);
    return {s.begin(), s.end()};
}

// Machine-code-like and record-structured binary data with some entropy.
inline std::vector<uint8_t> Binary(size_t size, uint64_t seed)
{
    Random r(seed);
    std::vector<uint8_t> v;
    v.reserve(size);
    static const uint8_t ops[][3] = {{0x55, 0x89, 0xE5}, {0x8B, 0x45, 0x08}, {0xC3, 0x90, 0x90},
                                     {0xE8, 0x00, 0x00}, {0x83, 0xEC, 0x10}, {0x5D, 0xC3, 0xCC}};
    while (v.size() < size) {
        // Half of the draws add a four-byte instruction, three in ten a four-byte field and two in
        // ten a single random byte.
        const uint32_t kind = r.Below(10);
        if (kind < 5) {
            // The 6 must match the number of rows in ops.
            const auto& op = ops[r.Below(6)];
            v.insert(v.end(), op, op + 3);
            v.push_back(uint8_t(r.Below(16)));
        } else if (kind < 8) {
            // Values stay below 1000, so two bytes hold them: 999 is stored as E7 03 00 00.
            const uint32_t value = r.Below(1000);  // a little-endian record field
            v.push_back(uint8_t(value));
            v.push_back(uint8_t(value >> 8));
            v.push_back(0);
            v.push_back(0);
        } else {
            v.push_back(uint8_t(r.Next() >> 32));
        }
    }
    // The last piece may run up to three bytes over, which are dropped here.
    v.resize(size);
    return v;
}

}  // namespace corpus
