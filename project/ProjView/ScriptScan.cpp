#include "ProjView/ScriptScan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool StartsWithStub(const std::string& word, const std::vector<std::string>& stubs)
{
    return std::any_of(stubs.begin(), stubs.end(), [&](const std::string& stub) {
        return word.size() > stub.size() && word.compare(0, stub.size(), stub) == 0;
    });
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the script compiler does with the '#' line `directive` (the text
// behind the '#') of the file `name`: the name it defines, and the headers it
// includes with the names they define, as the compiler finds a header (in
// the including file's folder, then in the source's), each header read once
// and the project's own headers not at all.
class CDefineCollector {
public:
    CDefineCollector(const std::string& source, const std::set<std::string>& generated)
        : m_SourceDir(DirectoryOf(source)), m_Generated(generated)
    {
    }

    void Directive(const std::string& name, const std::string& directive, int depth)
    {
        // The word right behind the '#' (and any blanks), as the compiler reads it.
        size_t begin = directive.find_first_not_of(" \t");
        size_t end = begin;
        while (end < directive.size() && IsNameChar(directive[end]))
            ++end;
        const std::string word = begin == std::string::npos ? std::string() : directive.substr(begin, end - begin);
        if (word == "define") {
            std::istringstream words(directive.substr(end));
            std::string defined;
            if (words >> defined)
                m_Defined.insert(defined.substr(0, defined.find_first_not_of(
                                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")));
        } else if (word == "include") {
            Include(name, directive.substr(end), depth);
        }
    }

    const std::set<std::string>& Defined() const { return m_Defined; }

private:
    // The compiler's own limits: deeper nesting and more headers than this it refuses.
    static constexpr int maxDepth = 32;
    static constexpr size_t maxHeaders = 1024;

    void Include(const std::string& name, std::string rest, int depth)
    {
        rest.erase(0, rest.find_first_not_of(" \t"));
        if (rest.size() < 2 || (rest[0] != '"' && rest[0] != '<') || depth >= maxDepth ||
            m_Visited.size() >= maxHeaders)
            return;
        const size_t end = rest.find(rest[0] == '"' ? '"' : '>', 1);
        if (end == std::string::npos)
            return;
        std::string file = rest.substr(1, end - 1);
        std::replace(file.begin(), file.end(), '\\', '/');
        if (file.empty())
            return;
        std::vector<std::string> candidates;
        if (file[0] == '/') {
            candidates.push_back(file);
        } else {
            candidates.push_back(DirectoryOf(name) + file);
            if (DirectoryOf(name) != m_SourceDir)
                candidates.push_back(m_SourceDir + file);
        }
        for (const std::string& path : candidates) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec))
                continue;
            const std::string canonical = Canonical(path);
            if (m_Generated.count(canonical) == 0 && m_Visited.insert(canonical).second)
                ReadHeader(path, depth + 1);
            return;
        }
    }

    void ReadHeader(const std::string& path, int depth)
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '#')
                Directive(path, line.substr(first + 1), depth);
        }
    }

    const std::string m_SourceDir;
    const std::set<std::string>& m_Generated;
    std::set<std::string> m_Defined;
    std::set<std::string> m_Visited;
};

}  // namespace

std::vector<CScriptReference> ScanScriptSource(const std::string& path, const std::vector<std::string>& stubs,
                                               const std::set<std::string>& skippedHeaders)
{
    std::vector<CScriptReference> out;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    std::vector<CScriptReference> found;
    CDefineCollector defines(path, skippedHeaders);
    std::string line;
    bool quoted = false, begun = false;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            defines.Directive(path, line.substr(first + 1), 0);
            continue;
        }
        size_t i = 0;
        // The script's name behind BEGIN is only a name.
        if (!begun && first != std::string::npos && line.compare(first, 5, "BEGIN") == 0 &&
            (first + 5 == line.size() || !IsNameChar(line[first + 5]))) {
            begun = true;
            size_t semicolon = line.find(';', first);
            i = semicolon == std::string::npos ? line.size() : semicolon + 1;
        }
        for (; i < line.size();) {
            char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/')
                break;
            if (quoted || !IsNameChar(c) || (i > 0 && IsNameChar(line[i - 1]))) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < line.size() && IsNameChar(line[j]))
                ++j;
            std::string word = line.substr(i, j - i);
            if (StartsWithStub(word, stubs))
                found.push_back({path, number, word});
            i = j;
        }
        // A string does not go on past its line for this scan: the compiler
        // refuses such a line anyway, and the next lines are read afresh.
        quoted = false;
    }
    for (CScriptReference& reference : found)
        if (defines.Defined().count(reference.m_IDName) == 0)
            out.push_back(std::move(reference));
    return out;
}
