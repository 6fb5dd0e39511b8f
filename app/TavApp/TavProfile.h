// The application profile: the per-user settings of the tool and its plug-ins,
// read and written by section and key. It is an INI file,
// $XDG_CONFIG_HOME/rizuzida/rizuzida.ini (~/.config when the variable is not
// set), rewritten whole through a temporary file and a rename at every write.
//
// File form: "[section]" lines and "key=value" lines; lines beginning with ';'
// or '#' and blank lines are kept as they are. Section and key names compare
// without regard to case. A section header's name runs to its last ']', so
// the section "[LastProject]" is written "[[LastProject]]" and read back as
// itself. A value that would not survive the file form as it is (a line feed
// or carriage return, blanks at either end, a leading double quote) is written
// in double quotes with the escapes \n, \r, \t, \" and \\.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CTavProfile {
public:
    // The profile file at `path`; it is read now (a missing file is an empty
    // profile) and created by the first write.
    explicit CTavProfile(std::string path);

    const std::string& GetPath() const { return m_Path; }

    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue = "") const;
    // The stored number ("C" locale, decimal, optional sign), or the default
    // when the key is missing or holds no number.
    int GetProfileInt(const std::string& section, const std::string& key, int defaultValue) const;
    // Store and write the file; false with the reason in LastError() when the
    // file could not be written (the value is kept in memory all the same).
    bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteProfileInt(const std::string& section, const std::string& key, int value);
    bool HasKey(const std::string& section, const std::string& key) const;
    // Between these two the writes change only the memory; the end writes the
    // file once if anything was written meanwhile (the same file that writing
    // after each change leaves) and gives that save's result. Every start of
    // the program stores its settings this way with one save instead of six.
    void BeginBatch() { ++m_BatchDepth; }
    bool EndBatch();

    // Section names in file order (tests, diagnostics).
    std::vector<std::string> GetSections() const;
    const std::string& LastError() const { return m_LastError; }

    // Re-reads the file, dropping what is in memory.
    void Reload();

    // The text of the file as it would be written.
    std::string Format() const;
    // Replaces the content by what `text` holds.
    void Parse(const std::string& text);

private:
    struct Line {
        std::string m_Key;    // empty for a comment or blank line
        std::string m_Value;  // the raw text for comment and blank lines
    };
    struct Section {
        std::string m_Name;
        std::vector<Line> m_Lines;
    };

    const Section* FindSection(const std::string& name) const;
    const Line* FindKey(const std::string& section, const std::string& key) const;
    bool Save();

    std::string m_Path;
    std::vector<Line> m_Preamble;  // comment lines before the first section
    std::vector<Section> m_Sections;
    std::string m_LastError;
    int m_BatchDepth = 0;
    bool m_BatchPending = false;
};

// $XDG_CONFIG_HOME/rizuzida/rizuzida.ini, or ~/.config/rizuzida/rizuzida.ini.
std::string TavDefaultProfilePath();

// The class library's recent-file list: the most recent path first, at most
// `size` entries, stored as section "Recent File List", keys "File1" ....
class CTavRecentFileList {
public:
    explicit CTavRecentFileList(int size = 3) : m_Size(size) {}
    void Add(const std::string& path);
    void Remove(int index);
    const std::vector<std::string>& GetFiles() const { return m_Files; }
    void ReadList(const CTavProfile& profile);
    bool WriteList(CTavProfile& profile) const;

private:
    int m_Size;
    std::vector<std::string> m_Files;
};
