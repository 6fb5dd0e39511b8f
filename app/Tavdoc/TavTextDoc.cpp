/*
 * Turns text from its line-feed form on disk into the pairs kept in memory and back. ReadContent
 * fills m_Text through ReadText, and WriteContent writes what StoreText makes of it, so a file
 * that held pairs is stored with line feeds alone.
 */
#include "Tavdoc/TavTextDoc.h"

#include "TavFormat.h"

#include <cerrno>
#include <cstring>
#include <vector>

TAV_IMPLEMENT_DYNAMIC(CTavTextDoc, CTavPluginDoc)

std::string CTavTextDoc::TakeSaveStamp(std::time_t now)
{
    if (m_Stamped)
        return std::string();
    m_Stamped = true;
    std::tm local {};
    localtime_r(&now, &local);
    char when[128];
    if (std::strftime(when, sizeof(when), "%A, %B %d, %Y - %H:%M:%S", &local) == 0)
        when[0] = '\0';
    return TavFormat("%c%c// %s saved on %s", '\r', '\n', CurrentUserName().c_str(), when);
}

std::string CTavTextDoc::ReadText(std::FILE* file, size_t pieceSize)
{
    std::string text;
    // A size of 0 would make fread return 0 at once and the file look empty, so it is read byte by
    // byte.
    std::vector<char> piece(pieceSize == 0 ? 1 : pieceSize);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            // The character before comes from the text read so far, so a pair
            // split between two pieces stays one pair.
            if (piece[i] == '\n' && (text.empty() || text.back() != '\r'))
                text.push_back('\r');
            text.push_back(piece[i]);
        }
    }
    return text;
}

std::string CTavTextDoc::StoreText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the return right before a line feed goes: "a\r\r\nb" is stored as "a\r\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

bool CTavTextDoc::ReadContent(std::FILE* file, std::string* error)
{
    m_Text = ReadText(file);
    // ReadText ends alike at the end of the file and on a read error; ferror tells them apart.
    if (std::ferror(file)) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool CTavTextDoc::WriteContent(std::FILE* file, std::string* error)
{
    const std::string out = StoreText(m_Text);
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}
