#include "RzTerminalText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Replacement {
    const char* desktop;
    const char* terminal;
};

// Pieces of texts, replaced wherever they stand.
const Replacement kReplacements[] = {
    {"...found it (the resource is selected in the tree).\n", "...found it.\n"},
    {"(choose \"Project Settings\" from the root object's context menu.)",
     "(rizuzida set PROJECT.pro TargetDir DIR sets it.)"},
};

// The link's summary line of one archive, "[archive I] ... ('FILE')\n" with
// I from 0: numbered from 1 on the terminal, left out for an unnamed archive.
bool LinkSummaryLine(const std::string& text, std::string* out)
{
    static const char prefix[] = "[archive ";
    if (text.compare(0, sizeof prefix - 1, prefix) != 0 || text.size() < sizeof prefix + 1)
        return false;
    const char* digits = text.c_str() + sizeof prefix - 1;
    char* end = nullptr;
    long index = std::strtol(digits, &end, 10);
    if (end == digits || *end != ']' || index < 0 || index > 99)
        return false;
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, "('')\n") == 0) {
        out->clear();
        return true;
    }
    *out = prefix + std::to_string(index + 1) + text.substr(static_cast<size_t>(end - text.c_str()));
    return true;
}

}  // namespace

std::string RzTerminalText(const std::string& text)
{
    std::string out;
    if (LinkSummaryLine(text, &out))
        return out;
    out = text;
    for (const Replacement& r : kReplacements) {
        const size_t length = std::strlen(r.desktop);
        for (size_t at = out.find(r.desktop); at != std::string::npos; at = out.find(r.desktop, at + 1))
            out.replace(at, length, r.terminal);
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at
// text[at], 0 when there is none.
size_t MultiByteSequence(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

void AppendHex(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

}  // namespace

std::string RzTerminalSafe(const std::string& text, bool keepLayout)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = MultiByteSequence(text, at);
            // U+0080..U+009F are C2 80..C2 9F.
            if (length == 0 || (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
                for (size_t i = 0; i < std::max<size_t>(length, 1); ++i)
                    AppendHex(out, static_cast<unsigned char>(text[at + i]));
                at += std::max<size_t>(length, 1);
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        // A message's own line ends may be "\r\n"; a lone carriage return
        // would let the rest of a line overwrite its start.
        const bool layout = c == '\n' || c == '\t' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
        if ((c < 0x20 && !(keepLayout && layout)) || c == 0x7F)
            AppendHex(out, c);
        else
            out += static_cast<char>(c);
        ++at;
    }
    return out;
}
