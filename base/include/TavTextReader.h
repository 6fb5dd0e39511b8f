// The reading half of the project text: bracketed tokens over one archive
// opened for loading. A token begins with one of '<', '(', '[' or '{' and ends
// at the first matching closing character; its value is taken literally and
// is at most maxTokenLength characters long. Everything between tokens is free
// text the reader skips (comments, blanks, the names of the verbose form), so
// both forms of a file read the same. A zero byte counts as the end of the
// data. The reader is strictly forward-only.
//
// Every reading failure raises CArchiveException with its cause and its text
// (m_Message); a derived reader may show the text first (ReportReadError).
#pragma once

#include "TavArchive.h"
#include "TavArchiveException.h"

#include <string>

class CTavTextReader {
public:
    static constexpr int readBufferSize = 4096;
    static constexpr int maxTokenLength = 254;

    explicit CTavTextReader(CTavArchive* archive);
    virtual ~CTavTextReader();
    CTavTextReader(const CTavTextReader&) = delete;
    CTavTextReader& operator=(const CTavTextReader&) = delete;

    // The version of the file being read or written; what a record holds
    // depends on it.
    int GetArchiveVersion() const { return m_ArchiveVersion; }
    void SetArchiveVersion(int version) { m_ArchiveVersion = version; }

    // The next byte as a signed character; 0 at the end of the data.
    int GetChar();
    // The next token's value; its length.
    int ScanArchiveString(std::string& out);
    // The next token read by atoi's rules (never fails on its value).
    int ScanForInt();
    // The next token as a double ("C" locale); a value that does not convert fails.
    double ScanForDouble();
    // A begin mark ("@+N", begin non-zero) or an end mark ("@-N"); N, never 0.
    unsigned ReadSerializationID(int begin);
    // The same checks on a token already read; 0 is accepted here.
    unsigned GetSerializationID(int begin, const std::string& token);
    // Reads tokens up to and including the end mark of object `id` (not 0).
    void SkipToSerializationID(unsigned id);
    // The six tokens that open every object's record: base type name, file
    // type name, name, ID, ID name (made upper case); returns the child count.
    int ScanObjectHeader(std::string& baseType, std::string& fileType, std::string& name, unsigned& id,
                         std::string& idName);

    // atoi's rules without its undefined cases: blanks, sign, digits.
    static int AtoiRules(const char* text);

    // While kept, the free text skipped before the last token read (the
    // comment block before the version, or the value's name in the verbose
    // form); off by default, so reading a large file copies nothing.
    void KeepFreeText(bool keep)
    {
        m_KeepFreeText = keep;
        m_FreeText.clear();
    }
    const std::string& FreeTextBeforeToken() const { return m_FreeText; }

protected:
    // Reports the text (ReportReadError), then raises CArchiveException.
    [[noreturn]] void Fail(const std::string& message, int cause);
    // Shows a reading failure before it is raised; the plain reader shows nothing.
    virtual void ReportReadError(const std::string& /*message*/) {}

    CTavArchive* m_pArchive;
    int m_ArchiveVersion = 0;

private:
    bool Refill();
    // The next bracketed value into buffer (maxTokenLength + 2 bytes), zero
    // terminated; its length.
    int ScanToken(char* buffer);

    char m_ReadBuffer[readBufferSize];
    int m_Filled = 0;
    int m_Position = 0;
    int m_AtEnd = 0;
    bool m_KeepFreeText = false;
    std::string m_FreeText;
};
