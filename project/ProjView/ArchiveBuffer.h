// The lexical layer of the project file: bracketed text tokens over one open
// archive. Values are written as "<value>" (compact) or as "Name = <value>" lines
// (verbose), a value holding '>' in another bracket kind; everything outside
// brackets is free text the reader skips, so both forms read back the same.
// The reading itself is the base library's token reader (TavTextReader.h);
// this class shows its failures in a message box and adds the writer, the
// version question, progress and the open project's ID names.
#pragma once

#include "ProjView/FileForm.h"
#include "ProjView/Names.h"
#include "TavArchive.h"
#include "TavArchiveException.h"
#include "TavTextReader.h"
#include "TavTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CDObRoot;
class CProgress;

// Raised by the writer for a value it could not read back; the design objects
// add the object's name on the way out, so the message can name both.
class CArchiveWriteException : public CArchiveException {
public:
    CArchiveWriteException(std::string field, std::string value, std::string problem)
        : CArchiveException(generic), m_Field(std::move(field)), m_Value(std::move(value)), m_Problem(std::move(problem))
    {
    }
    // "Cannot save the project: the ID name of 'hero' contains '>' ..."
    std::string Describe() const;

    std::string m_Field;
    std::string m_Value;
    std::string m_Problem;
    std::string m_Object;  // filled in by the first design object the error passes
};

// Raised when the user declined to recover from a damaged record: every
// enclosing record passes it on, so one No ends the load.
class CArchiveLoadDeclined : public CArchiveException {
public:
    CArchiveLoadDeclined() : CArchiveException(badIndex) {}
};

class CArchiveBuffer : public CTavTextReader {
public:
    explicit CArchiveBuffer(CTavArchive* archive);
    ~CArchiveBuffer() override;
    // A copy would delete the progress reporter twice.
    CArchiveBuffer(const CArchiveBuffer&) = delete;
    CArchiveBuffer& operator=(const CArchiveBuffer&) = delete;

    int IsStoring() const { return m_pArchive != nullptr && m_pArchive->IsStoring(); }
    CTavArchive& GetArchive() { return *m_pArchive; }

    // The project the text belongs to: its resource IDs and ID names are
    // written and read by name, its directories shorten the stored paths and
    // its file form is the form written. The root sets itself when it is
    // loaded or stored; without one, IDs read as unknown and paths stay as
    // they are.
    void SetRoot(CDObRoot* root) { m_pRoot = root; }
    CDObRoot* GetRoot() const { return m_pRoot; }

    // Verbose form: by default it follows the project's file form; a caller
    // may force it (1 or 0), or give it back to the project (-1).
    void SetVerbose(int verbose) { m_VerboseOverride = verbose; }
    int IsVerbose() const;

    // Reading and writing report through a progress window that lets the
    // events run; a quiet buffer (an in-memory copy of the tree) reports
    // nothing and never lets them run.
    void SetQuiet(bool quiet) { m_Quiet = quiet; }
    void ProgressDescend(int count, const char* text);
    void ProgressAscend();
    CProgress* GetProgress() { return m_pProgress.get(); }

    // The project's directories, taken once per archive (a save shortens
    // every file's path with them); null without a project.
    const TavProjectDirectories* GetProjectDirectories();

    // Reading (the tokens, numbers and marks are CTavTextReader's).
    // The version also tells the file's form (a named version is the verbose
    // form) and its comment lines: ReadForm and ReadHeader.
    int ReadArchiveVersion(int current);
    TavFileForm ReadForm() const { return m_ReadForm; }
    const std::string& ReadHeader() const { return m_ReadHeader; }
    // After the root's record: the rest of the file, when it is comment
    // lines a save can write back (no opening bracket, at most maxKeptText).
    std::optional<std::string> ReadTrailer();
    static constexpr size_t maxKeptText = 64 * 1024;
    enumOK ScanResourceID(unsigned& id, std::string& idName, int ask);

    // Writing. `field` names the value in the error message when the value
    // cannot be written safely (the named forms use their name).
    void WriteString(const char* text);
    void WriteString(const char* format, const char* arg);
    void WriteString(const char* format, int arg);
    void WriteToken(const char* text, const char* field = nullptr);
    void WriteToken(const char* value, const char* name, int indent);
    void WriteInt(int value, const char* name, int indent);
    void WriteDouble(double value, const char* name, int indent);
    void Indent(int count);
    enumOK WriteArchiveVersion(int version);
    void WriteSerializationID(int begin, unsigned id);
    enumOK WriteResourceID(unsigned id, const char* name);

    // The numbers of the records' marks in one save. A record keeps the
    // number it has (`kept`, the one it was read with) when that is a valid
    // one not yet written; any other takes the next number above `highest`
    // (the highest a record of the tree keeps), so a new record leaves the
    // others' marks alone and no number is written twice.
    void BeginRecordNumbers(unsigned highest);
    unsigned RecordNumber(unsigned kept);
    // The last number RecordNumber gave a record that did not keep its own.
    unsigned LastRecordNumber() const { return m_LastNumber; }
    // Reading: the highest number of the marks read (of those a save can
    // keep), for the numbers a later save gives new records.
    void NoteRecordNumber(unsigned number)
    {
        if (number > m_HighestRead && number <= static_cast<unsigned>(maxRecordNumber))
            m_HighestRead = number;
    }
    unsigned HighestRecordNumberRead() const { return m_HighestRead; }
    // The reader takes a mark's number as an int.
    static constexpr int maxRecordNumber = 2147483647;

    // The checks the writer makes: a token value must fit one of the bracket
    // kinds (below) and be at most 254 characters long; free text must not
    // contain an opening character. Both raise CArchiveWriteException.
    static void CheckTokenValue(const std::string& value, const char* field);
    // What CheckTokenValue holds against a value ("contains a zero byte"),
    // empty when the value can be written.
    static std::string TokenValueProblem(const std::string& value);
    static void CheckFreeText(const std::string& text, const char* field);

    // A value is written in angle brackets unless it holds '>'; then in the
    // first of "[]", "()" and "{}" whose closing character it does not hold,
    // so every value the reader takes is written back as it was read.
    // OpeningFor gives the opening character, 0 when no kind can hold the
    // value; Bracketed gives the value in its brackets (a checked value).
    static char OpeningFor(const std::string& value);
    static std::string Bracketed(const std::string& value);
    // Bracketed's text appended to `out` (a checked value).
    static void AppendBracketed(std::string& out, std::string_view value);
    // Whether the value can be written in angle brackets: no '>', no zero
    // byte, at most maxTokenLength characters (the common case, checked
    // without building anything).
    static bool IsPlainToken(std::string_view value);

protected:
    // A reading failure is shown in a message box before it is raised.
    void ReportReadError(const std::string& message) override;

private:
    void Write(std::string_view text);
    // The checked value in its brackets, then `suffix`.
    void WriteBracketed(std::string_view value, std::string_view suffix);
    void WriteNamed(const char* name, int indent, std::string_view value);

    CDObRoot* m_pRoot = nullptr;
    std::unique_ptr<CProgress> m_pProgress;
    bool m_Quiet = false;
    int m_VerboseOverride = -1;
    TavFileForm m_ReadForm = TavFileForm::compact;
    std::string m_ReadHeader;
    // Marks `number` written; false when it was already.
    bool TakeNumber(unsigned number);

    unsigned m_LastNumber = 0;
    unsigned m_HighestRead = 0;
    // The numbers written: one bit each while they stay small (the usual
    // case, a few per record), a set for a file with far larger ones.
    std::vector<uint64_t> m_WrittenBits;
    std::unordered_set<unsigned> m_WrittenNumbers;
    bool m_NumbersInSet = false;
    bool m_DirectoriesAsked = false;
    std::optional<TavProjectDirectories> m_Directories;
};
