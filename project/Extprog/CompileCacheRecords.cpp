/*
 * Turns the three kinds of cache record into bytes and back. Each kind starts with a head line of
 * its own, so a record of another kind or form number is refused before the rest is read. The
 * Unpack functions give nothing at all when any piece does not fit, never the pieces read before
 * it.
 */
#include "Extprog/CompileCacheRecords.h"

#include "Extprog/ContentDigest.h"
#include "TavDepfile.h"

namespace {

const std::string kPartsHead = "rizuzida cache entry 1\n";
const std::string kManifestHead = "rizuzida cache manifest 1\n";
const std::string kResultHead = "rizuzida cache result 1\n";

// Reads digits up to `end` and moves `at` past it. Fifteen digits at most keep `value` from
// overflowing 64 bits; a sixteenth stands where `end` should and is refused. So are an empty
// number and "007", while "0" is read.
bool ReadNumber(const std::string& text, size_t& at, char end, size_t& value)
{
    value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 15) {
        value = value * 10 + static_cast<size_t>(text[at] - '0');
        ++at;
        ++digits;
    }
    // One way to write a number: no leading zeros.
    if (digits == 0 || (digits > 1 && text[at - digits] == '0') || at >= text.size() || text[at] != end)
        return false;
    ++at;
    return true;
}

}  // namespace

std::string PackCacheParts(const CCacheParts& parts)
{
    std::string text = kPartsHead;
    // A part "msg" holding "ok" becomes "3 2", a newline and "msgok". The lengths come first, so
    // names and bytes may hold any character.
    for (const auto& [name, bytes] : parts)
        text += std::to_string(name.size()) + " " + std::to_string(bytes.size()) + "\n" + name + bytes;
    return text;
}

std::optional<CCacheParts> UnpackCacheParts(const std::string& bytes)
{
    if (bytes.compare(0, kPartsHead.size(), kPartsHead) != 0)
        return std::nullopt;
    CCacheParts parts;
    size_t at = kPartsHead.size();
    while (at < bytes.size()) {
        size_t nameSize, size;
        if (!ReadNumber(bytes, at, ' ', nameSize) || !ReadNumber(bytes, at, '\n', size))
            return std::nullopt;
        // Subtracting avoids a sum that could wrap. With 10 bytes left, a name of 4 and a size of
        // 7 fail, since 7 > 10 - 4. The name is tested first, or the second difference could wrap.
        if (nameSize > bytes.size() - at || size > bytes.size() - at - nameSize)
            return std::nullopt;
        parts.emplace_back(bytes.substr(at, nameSize), bytes.substr(at + nameSize, size));
        at += nameSize + size;
    }
    return parts;
}

std::string PackCacheManifest(const std::vector<CCacheManifestLine>& lines)
{
    std::string text = kManifestHead;
    // A line is read back up to its first newline, so escaping must leave none in the path.
    for (const CCacheManifestLine& line : lines)
        text += line.m_Digest + " " + TavEscapeDepfilePath(line.m_Path) + "\n";
    return text;
}

std::optional<std::vector<CCacheManifestLine>> UnpackCacheManifest(const std::string& bytes)
{
    if (bytes.compare(0, kManifestHead.size(), kManifestHead) != 0)
        return std::nullopt;
    std::vector<CCacheManifestLine> lines;
    size_t at = kManifestHead.size();
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        // 64 digits, a space and at least one character of path make 66.
        if (end == std::string::npos || end - at < 66 || bytes[at + 64] != ' ')
            return std::nullopt;
        CCacheManifestLine line{bytes.substr(at, 64), TavUnescapeDepfileLine(bytes.substr(at + 65, end - at - 65))};
        if (!IsSha256Hex(line.m_Digest))
            return std::nullopt;
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

std::string PackCacheResult(const std::string& contentDigest)
{
    return kResultHead + contentDigest + "\n";
}

std::optional<std::string> UnpackCacheResult(const std::string& bytes)
{
    // 65 is the digest and its newline; asking for the exact size refuses trailing bytes.
    if (bytes.size() != kResultHead.size() + 65 || bytes.compare(0, kResultHead.size(), kResultHead) != 0 ||
        bytes.back() != '\n')
        return std::nullopt;
    std::string digest = bytes.substr(kResultHead.size(), 64);
    if (!IsSha256Hex(digest))
        return std::nullopt;
    return digest;
}
