// JSON for the tests of the --json outputs, read by a strict parser of the
// distribution (nlohmann-json): whether a text is one JSON value, and the
// bytes a string of the output stands for.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace jsoncheck {

// One well-formed JSON value in valid UTF-8, and nothing else but white space.
inline bool IsJson(const std::string& text)
{
    return nlohmann::json::accept(text);
}

inline nlohmann::json Parse(const std::string& text)
{
    return nlohmann::json::parse(text);
}

// The bytes a string of the output stands for (docs/json.md): every
// character U+EF80..U+EFFF is the byte U+EF00 less; all others are UTF-8.
inline std::string Bytes(const std::string& utf8)
{
    std::string bytes;
    for (size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length && at + i < utf8.size(); ++i)
            codePoint = codePoint << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        if (codePoint >= 0xEF80 && codePoint <= 0xEFFF)
            bytes += static_cast<char>(codePoint - 0xEF00);
        else
            bytes.append(utf8, at, length);
        at += length;
    }
    return bytes;
}

}  // namespace jsoncheck
