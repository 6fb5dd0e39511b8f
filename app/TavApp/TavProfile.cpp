/*
 * Keeps the settings as lines in file order, so comments and text that is no setting come out
 * again when the file is rewritten. Parse splits the text into a preamble and sections, and Format
 * joins them again. Reads go through FindSection and FindKey to a stored line; a write changes or
 * inserts a line and then saves, or leaves that to EndBatch while a batch is open. The recent-file
 * list has its own vector and touches a profile only in ReadList and WriteList.
 */
#include "TavApp/TavProfile.h"

#include "TavFormat.h"
#include "TavSafeFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Cuts spaces and tabs only; Parse strips carriage returns itself before it calls this.
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Folds only A to Z, whatever the locale; bytes outside ASCII must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Parse trims values and unquotes those in double quotes, so these are the forms it would change.
// An inner tab or backslash needs no quotes: C:\tmp is written and read back unchanged.
bool NeedsQuotes(const std::string& value)
{
    if (value.empty())
        return false;
    if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"')
        return true;
    return value.find_first_of("\r\n") != std::string::npos;
}

std::string Quote(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out + "\"";
}

// Expects a quote at both ends, so at least two characters; on an empty string the size minus one
// would wrap round.
std::string Unquote(const std::string& quoted)
{
    std::string out;
    const size_t end = quoted.size() - 1;  // the closing quote
    for (size_t i = 1; i < end; ++i) {
        char c = quoted[i];
        // A backslash right before the closing quote stands for itself: "C:\" gives C:\. Unknown
        // escapes keep their backslash too, so "C:\dir" gives C:\dir.
        if (c != '\\' || i + 1 >= end) {
            out += c;
            continue;
        }
        char next = quoted[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += next;
            break;
        }
    }
    return out;
}

}  // namespace

std::string TavDefaultProfilePath()
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/rizuzida/rizuzida.ini";
}

CTavProfile::CTavProfile(std::string path) : m_Path(std::move(path))
{
    Reload();
}

void CTavProfile::Reload()
{
    std::ifstream in(m_Path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    Parse(text.str());
}

void CTavProfile::Parse(const std::string& text)
{
    m_Preamble.clear();
    m_Sections.clear();
    std::vector<Line>* lines = &m_Preamble;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string raw = text.substr(pos, eol - pos);
        pos = eol + 1;
        while (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            lines->push_back(Line{"", raw});
            continue;
        }
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            Section section;
            // For [[LastProject]] the last bracket is at index 14, so 13 characters from index 1
            // give [LastProject]. Without a closing bracket the rest of the line is the name.
            section.m_Name = close != std::string::npos && close > 0 ? line.substr(1, close - 1) : line.substr(1);
            m_Sections.push_back(std::move(section));
            // The push above may move the sections in memory, so the pointer is taken anew.
            lines = &m_Sections.back().m_Lines;
            continue;
        }
        size_t equal = line.find('=');
        std::string key = equal != std::string::npos ? Trim(line.substr(0, equal)) : "";
        if (key.empty()) {
            lines->push_back(Line{"", raw});  // not a setting: kept as it is
            continue;
        }
        std::string value = Trim(line.substr(equal + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = Unquote(value);
        lines->push_back(Line{key, value});
    }
}

// An empty key marks a raw line, written as it was read, indentation included. Settings are
// normalized: "a = 1" comes out as a=1.
std::string CTavProfile::Format() const
{
    std::string out;
    auto emit = [&out](const std::vector<Line>& lines) {
        for (const Line& line : lines)
            out += line.m_Key.empty() ? line.m_Value + "\n"
                                      : line.m_Key + "=" + (NeedsQuotes(line.m_Value) ? Quote(line.m_Value) : line.m_Value) + "\n";
    };
    emit(m_Preamble);
    for (const Section& section : m_Sections) {
        out += "[" + section.m_Name + "]\n";
        emit(section.m_Lines);
    }
    return out;
}

// The first match wins, so a second section of the same name stays in the file but is not looked
// into.
const CTavProfile::Section* CTavProfile::FindSection(const std::string& name) const
{
    for (const Section& section : m_Sections)
        if (EqualNoCase(section.m_Name, name))
            return &section;
    return nullptr;
}

const CTavProfile::Line* CTavProfile::FindKey(const std::string& section, const std::string& key) const
{
    const Section* found = FindSection(section);
    if (found == nullptr)
        return nullptr;
    for (const Line& line : found->m_Lines)
        if (!line.m_Key.empty() && EqualNoCase(line.m_Key, key))
            return &line;
    return nullptr;
}

bool CTavProfile::HasKey(const std::string& section, const std::string& key) const
{
    return FindKey(section, key) != nullptr;
}

std::string CTavProfile::GetProfileString(const std::string& section, const std::string& key,
                                          const std::string& defaultValue) const
{
    const Line* line = FindKey(section, key);
    return line != nullptr ? line->m_Value : defaultValue;
}

// strtol stops at the first character that is no digit: "12px" gives 12, while an empty value or
// "px" gives the default.
int CTavProfile::GetProfileInt(const std::string& section, const std::string& key, int defaultValue) const
{
    const Line* line = FindKey(section, key);
    if (line == nullptr)
        return defaultValue;
    const char* text = line->m_Value.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text)
        return defaultValue;
    // Numbers out of range are clamped by sign, not replaced by the default: 3000000000 gives
    // INT_MAX.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return value < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(value);
}

bool CTavProfile::WriteProfileString(const std::string& section, const std::string& key, const std::string& value)
{
    m_LastError.clear();
    // Refuses names that Parse would read back differently: a key a=b would split at its equal
    // sign, and one starting with ';' would become a comment. Nothing is stored then.
    if (key.empty() || key != Trim(key) || key.find_first_of("=\r\n") != std::string::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#' ||
        section.find_first_of("\r\n") != std::string::npos) {
        m_LastError = "invalid profile section or key";
        return false;
    }
    Section* found = const_cast<Section*>(FindSection(section));
    if (found == nullptr) {
        // A blank line between the last section and the new one.
        std::vector<Line>& last = m_Sections.empty() ? m_Preamble : m_Sections.back().m_Lines;
        // An empty profile gets no blank line at its top, and an existing blank line is not
        // doubled. A last section without lines does get one.
        if ((!m_Sections.empty() || !last.empty()) && (last.empty() || !last.back().m_Key.empty() ||
                                                       !Trim(last.back().m_Value).empty()))
            last.push_back(Line{"", ""});
        m_Sections.push_back(Section{section, {}});
        found = &m_Sections.back();
    }
    Line* line = const_cast<Line*>(FindKey(section, key));
    if (line != nullptr) {
        line->m_Value = value;
    } else {
        // A new key goes after the section's last setting, before trailing blank lines.
        auto it = found->m_Lines.end();
        // With A=1 and a blank line in the section, a new B lands between them, and the gap before
        // the next section stays. A comment line stops the walk.
        while (it != found->m_Lines.begin() && std::prev(it)->m_Key.empty() && Trim(std::prev(it)->m_Value).empty())
            --it;
        found->m_Lines.insert(it, Line{key, value});
    }
    // Success here means stored in memory; whether the file can be written shows at EndBatch.
    if (m_BatchDepth > 0) {
        m_BatchPending = true;
        return true;
    }
    return Save();
}

// Batches nest: from depth 2 the call only counts down and returns true, and the outermost one
// saves. At depth 0 the count is not lowered, so it cannot go negative.
bool CTavProfile::EndBatch()
{
    if (m_BatchDepth > 0 && --m_BatchDepth > 0)
        return true;
    if (!m_BatchPending)
        return true;
    // Cleared before the save, so a failed save is reported once. The values stay in memory and go
    // out with the next save that succeeds.
    m_BatchPending = false;
    return Save();
}

bool CTavProfile::WriteProfileInt(const std::string& section, const std::string& key, int value)
{
    return WriteProfileString(section, key, TavFormat("%d", value));
}

std::vector<std::string> CTavProfile::GetSections() const
{
    std::vector<std::string> names;
    for (const Section& section : m_Sections)
        names.push_back(section.m_Name);
    return names;
}

namespace {

// A file that cannot be opened counts as different, so even an empty text gets its file created.
bool HoldsText(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // One byte more than the text: a longer file differs.
    std::string held(text.size() + 1, '\0');
    const size_t read = std::fread(held.data(), 1, held.size(), file);
    std::fclose(file);
    return read == text.size() && held.compare(0, read, text) == 0;
}

}  // namespace

bool CTavProfile::Save()
{
    m_LastError.clear();
    std::error_code error;
    fs::path target(m_Path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), error);
    std::string text = Format();
    // A profile that already holds these bytes is not written again: the
    // safe write's sync is the dearest step of a short command.
    if (HoldsText(m_Path, text))
        return true;
    CTavSafeFile file(target);
    if (!file.Open(&m_LastError))
        return false;
    std::fwrite(text.data(), 1, text.size(), file.File());
    return file.Commit(&m_LastError);
}

// With size 3 and the list a, b, c, adding d gives d, a, b, while adding b gives b, a, c. Paths
// compare exactly, case included.
void CTavRecentFileList::Add(const std::string& path)
{
    if (path.empty() || m_Size <= 0)
        return;
    for (auto it = m_Files.begin(); it != m_Files.end(); ++it) {
        if (*it == path) {
            m_Files.erase(it);
            break;
        }
    }
    m_Files.insert(m_Files.begin(), path);
    if (static_cast<int>(m_Files.size()) > m_Size)
        m_Files.resize(static_cast<size_t>(m_Size));
}

void CTavRecentFileList::Remove(int index)
{
    if (index >= 0 && index < static_cast<int>(m_Files.size()))
        m_Files.erase(m_Files.begin() + index);
}

// Empty entries are skipped and the rest move up: an empty File1 and File2=a give a list of one.
void CTavRecentFileList::ReadList(const CTavProfile& profile)
{
    m_Files.clear();
    for (int i = 1; i <= m_Size; ++i) {
        std::string path = profile.GetProfileString("Recent File List", TavFormat("File%d", i));
        if (!path.empty())
            m_Files.push_back(path);
    }
}

// Writes m_Size keys, the unused ones as empty, so that a removed path does not come back at the
// next read. Each write goes through Save unless the caller has opened a batch.
bool CTavRecentFileList::WriteList(CTavProfile& profile) const
{
    bool ok = true;
    for (int i = 1; i <= m_Size; ++i) {
        const std::string value = i <= static_cast<int>(m_Files.size()) ? m_Files[static_cast<size_t>(i - 1)] : "";
        // The write stands left of the && so that it runs even after an earlier one has failed.
        ok = profile.WriteProfileString("Recent File List", TavFormat("File%d", i), value) && ok;
    }
    return ok;
}
