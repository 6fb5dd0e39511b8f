#include "RzTerminalText.h"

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
