// Looking into and repairing a project's disk archives: the archive view's
// model (one item per archive of the root's table) with clear, compress,
// remove unused and properties, and the archive editor's model (the
// directory of one archive as a sortable list) with delete, update from file,
// extract and view. No widgets: the desktop user interface shows these
// models, the command line drives them directly.
#pragma once

#include "Diskarch/QelDiskArchive.h"
#include "TavTypes.h"
#include "TavUserInterface.h"

#include <cstdint>
#include <string>
#include <vector>

class CDObRoot;

// "Compression Options" page.
class CDlgCompressionOptions : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Compression Options"; }
    static const char* Explanation();
    std::string m_OutputDirectory;  // "Output directory:"
    std::string m_OutputFilename;   // "Output filename:"
};

// "Archive Properties" page; all fields read-only.
class CDlgArchiveProperties : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Archive Properties"; }
    std::string m_Directory;    // "Directory:"
    std::string m_Filename;     // "Filename:"
    int m_Index = 0;            // "Index:" (index + 1)
    unsigned m_Intern = 0;      // "Intern:" (run-time archive ID)
    unsigned m_Entries = 0;     // "Entries:"
    unsigned m_FirstID = 0;     // "Resource IDs:" first "->" last
    unsigned m_LastID = 0;
    std::string m_Size;         // "%.3lf", followed by the label "MByte"
    unsigned m_Version = 0;     // "Version:"
    std::string m_BytesPerEntry;  // total / entries, followed by "byte/ entry"; empty without entries
};

// "Archive Update From File" page.
class CDlgArchiveUpdate : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Archive Update From File"; }
    std::string m_File;        // "File to update from:" ("%08d.bin")
    unsigned m_ID = 0;         // "Resource ID to update:"
    int m_LinkHeader = 1;      // "Assume file has standard link header"
};

// "Extract from Archive" page.
class CDlgArchiveExtract : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Extract from Archive"; }
    std::string m_File;        // "File to extract to:" ("%08d.bin")
    unsigned m_ID = 0;         // "Resource ID to extract:"
    int m_LinkHeader = 1;      // "Prepend file with standard link header"
};

// Thousands grouped by three with "," whatever the locale.
std::string GroupThousands(uint32_t value);

// Where the error lines of clear, compress and remove unused go: the message
// view by default (the command line sends them to standard error). Null
// restores the default.
using CArchiveErrorSink = void (*)(const std::string& text);
void SetArchiveErrorSink(CArchiveErrorSink sink);

// What a salvage kept and lost.
struct CArchiveSalvage {
    uint32_t m_Kept = 0;
    // One line per entry that could not be read: the entry and why.
    std::vector<std::string> m_Lost;
    // Every problem of the input (QelDiskArchiveCheck.h).
    std::vector<std::string> m_Problems;
};

// Copies every entry of the archive `input` that can be read, as it is stored
// (compressed or not), sorted by ID, with the startup ID, into a new archive
// `output` written through a temporary file. An entry is lost when its block
// lies outside the file, shares bytes with another block, the header or the
// directory, repeats an ID, or is compressed and cannot be expanded. Refuses
// an output that is the input (by any name or link) or an existing file that
// is no archive. False with the reason in *error when no archive was written.
bool SalvageArchive(const std::string& input, const std::string& output, CArchiveSalvage* result, std::string* error);

// The archive set: the project's eight archive slots and the commands on
// them (clear, compress, remove unused entries, properties), without a window.
class CArchiveSet {
public:
    struct Item {
        std::string m_Text;
        int m_Image;
    };

    // The open project's root when null.
    explicit CArchiveSet(CDObRoot* root = nullptr);

    // Items for the indexes 0 to 7 (text and image of each slot).
    std::vector<Item> GetItems() const;
    // Enabling of the commands for an index.
    bool CanEdit(int index) const;   // named and open
    bool CanClear(int index) const;  // named

    // The commands. Each does nothing while a compile or link runs, without a
    // root, or for an index outside 0 to 7.
    enumOK Clear(int index, int quiet);
    // Shows the "Compression Options" page, then compresses.
    enumOK Compress(int index);
    // Compresses into outputDirectory + outputFilename; when that is the
    // input itself (or both are left as preset), through a temporary file
    // "CLEANWAD.TMP.<pid>.XXXXXX" beside it, which replaces the input at the
    // end. The entries are written sorted by ID; an input with an ID twice is
    // refused. Temporary files of dead compressions are removed first.
    enumOK CompressTo(int index, const std::string& outputDirectory, const std::string& outputFilename);
    enumOK RemoveUnused(int index);
    // Fills the properties page; Properties() shows it.
    CDlgArchiveProperties GetProperties(int index) const;
    void Properties(int index);

    CDObRoot* GetRoot() const { return m_pRoot; }

private:
    bool IsBusy() const;
    bool Usable(int index) const;

    CDObRoot* m_pRoot;
};

// The archive editor without its window.
class CArchiveEditor {
public:
    struct Row {
        uint32_t m_ID;
        uint32_t m_Length;
        uint32_t m_Offset;
        std::string m_IDName;  // or "unknown"
    };

    CArchiveEditor(CDObRoot* root, int index);

    // Re-reads the directory (in directory order; the sorting is kept).
    void Refresh();
    const std::vector<Row>& GetRows() const { return m_Rows; }
    // The texts of a row's four columns: "%d", grouped, grouped, ID name.
    std::vector<std::string> GetColumnTexts(size_t row) const;
    static const char* GetColumnHeader(int column);
    // Header click: columns 0 to 2 sort ascending, a further click on the same
    // column reverses; column 3 does not sort.
    void SortByColumn(int column);
    int GetSortColumn() const { return m_SortColumn; }
    bool IsSortAscending() const { return m_Ascending; }

    // The fields above the list.
    std::string GetDirectory() const;
    std::string GetFilename() const;
    unsigned GetArchiveID() const;
    unsigned GetEntryCount() const;
    std::string GetSizeText() const;  // "%.3lf MB"

    // The commands on the entry of a row.
    enumOK Delete(size_t row);
    // Shows the update page, then updates.
    enumOK Update(size_t row);
    enumOK UpdateFromFile(size_t row, const std::string& file, int linkHeader);
    enumOK Extract(size_t row);
    enumOK ExtractToFile(size_t row, const std::string& file, int linkHeader);
    // The text the viewer shows (the data, or the failure text).
    std::string View(size_t row);
    // The entry of a row, expanded; false with the failure text in *error.
    bool LoadRow(size_t row, std::vector<uint8_t>* data, std::string* error);
    void Edit(size_t row);
    void Select(size_t row);

private:
    // The entry's data, expanded; false with the failure text in *error.
    bool LoadEntry(uint32_t id, std::vector<uint8_t>* data, std::string* error);
    void ApplySort();

    CDObRoot* m_pRoot;
    int m_Index;
    std::vector<Row> m_Rows;
    int m_SortColumn = -1;
    bool m_Ascending = true;
};

// The viewer's text rendering: at most 64,000 bytes; CR LF and a lone LF break
// the line; bytes 31 to 127 as they are, others as "."; a line also breaks when
// its column count reaches 65 (a shown byte counts two, a replaced one one).
std::string RenderArchiveBinary(const uint8_t* data, size_t length);
