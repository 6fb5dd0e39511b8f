// The archive editor: the entries of one archive and the commands on them.
#include "ArchView/ArchiveMaintenance.h"

#include "ArchView/ArchViewInternal.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>


namespace fs = std::filesystem;
using namespace archview;

// ------------------------------------------------------------ archive editor

namespace {

// A damaged archive is not changed: the box says why.
bool RefuseDamaged(CDObRoot* root, int index)
{
    // An empty text means the archive may be changed. A null root also passes here; the callers
    // stop it later through the archive ID of 0 that GetArchiveID returns for it.
    const std::string damaged = root != nullptr ? DamagedArchiveMessage(root->GetCompleteArchiveName(index)) : "";
    if (damaged.empty())
        return false;
    TavMessageBox(damaged, TavButtons::Ok, TavIcon::Error);
    return true;
}

}  // namespace

// A null root falls back to TavGetProjectRoot(). The result may still be null; Refresh then leaves
// the list empty, and the other methods test m_pRoot or the archive ID again.
CArchiveEditor::CArchiveEditor(CDObRoot* root, int index)
    : m_pRoot(root != nullptr ? root : TavGetProjectRoot()), m_Index(index)
{
    Refresh();
}

// 0 also stands for "no root"; the methods that read or change the archive treat it as no open
// archive.
unsigned CArchiveEditor::GetArchiveID() const
{
    return m_pRoot != nullptr ? m_pRoot->GetArchiveID(m_Index) : 0;
}

std::string CArchiveEditor::GetDirectory() const
{
    return m_pRoot != nullptr ? m_pRoot->m_TargetDir : std::string();
}

std::string CArchiveEditor::GetFilename() const
{
    return m_pRoot != nullptr ? m_pRoot->GetArchiveName(m_Index) : std::string();
}

unsigned CArchiveEditor::GetEntryCount() const
{
    return static_cast<unsigned>(m_Rows.size());
}

// The counters start at 0, so without an open archive the text is "0.000 MB". A megabyte is
// 1,000,000 bytes here: 2,500,000 bytes give "2.500 MB".
std::string CArchiveEditor::GetSizeText() const
{
    uint32_t entries = 0, bytes = 0;
    QelDiskArchive* disk = QelGetDiskArchive();
    if (disk != nullptr && GetArchiveID() != 0)
        disk->GetArchiveInfo(GetArchiveID(), &entries, &bytes);
    return TavFormat("%.3lf MB", double(bytes) / 1000000.0);
}

// The rows are cleared first, so a failure leaves an empty list and not stale entries. Row numbers
// that a caller took before this call may mean other entries afterwards, or none.
void CArchiveEditor::Refresh()
{
    m_Rows.clear();
    QelDiskArchive* disk = QelGetDiskArchive();
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (disk == nullptr || GetArchiveID() == 0 || disk->GetDirectory(GetArchiveID(), &entries, &count) != TAV_SUCCESS)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // m_pRoot cannot be null here, because GetArchiveID returned a nonzero ID above. The name
        // is copied into the row, so the row does not depend on the root's pointer.
        const char* name = m_pRoot->RetrieveResourceName(entries[i].m_ID);
        m_Rows.push_back({entries[i].m_ID, entries[i].m_Length, entries[i].m_Offset,
                          name != nullptr ? std::string(name) : std::string("unknown")});
    }
    ApplySort();
}

const char* CArchiveEditor::GetColumnHeader(int column)
{
    static const char* const headers[] = {"ID", "Size", "Offset", "ID-Name"};
    return column >= 0 && column < 4 ? headers[column] : "";
}

// A row past the end gives an empty vector, not four empty texts. A length of 1234567 is shown as
// "1,234,567".
std::vector<std::string> CArchiveEditor::GetColumnTexts(size_t row) const
{
    if (row >= m_Rows.size())
        return {};
    const Row& r = m_Rows[row];
    return {TavFormat("%d", int(r.m_ID)), GroupThousands(r.m_Length), GroupThousands(r.m_Offset), r.m_IDName};
}

// m_SortColumn starts at -1, so the first click on a column is ascending. Clicking column 1 twice
// sorts by size upwards, then downwards; a click on column 0 after that starts upwards again.
void CArchiveEditor::SortByColumn(int column)
{
    if (column < 0 || column > 2)
        return;
    if (column == m_SortColumn)
        m_Ascending = !m_Ascending;
    else {
        m_SortColumn = column;
        m_Ascending = true;
    }
    ApplySort();
}

// With no column chosen the rows stay in directory order. Refresh calls this too, which is how the
// chosen sorting survives a reload.
void CArchiveEditor::ApplySort()
{
    if (m_SortColumn < 0)
        return;
    auto key = [this](const Row& r) {
        return m_SortColumn == 0 ? r.m_ID : m_SortColumn == 1 ? r.m_Length : r.m_Offset;
    };
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [&](const Row& a, const Row& b) {
        // Descending swaps the operands instead of negating the result: negation would call equal
        // keys "less" both ways, which std::stable_sort does not allow. Rows with equal keys
        // therefore keep their present order in both directions.
        return m_Ascending ? key(a) < key(b) : key(b) < key(a);
    });
}

// Checks for damage before locking, then deletes by ID within this archive. Once the lock is held,
// every path runs through Unlock and Refresh, so a new early return must not be put between them.
enumOK CArchiveEditor::Delete(size_t row)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    if (row >= m_Rows.size() || disk == nullptr || RefuseDamaged(m_pRoot, m_Index))
        return TAV_FAILURE;
    const unsigned archiveID = GetArchiveID();
    if (disk->Lock(archiveID) != TAV_SUCCESS || archiveID == 0) {
        TavMessageBox("Could not lock the archive file", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    enumOK result = TAV_SUCCESS;
    if (disk->DeleteBlock(m_Rows[row].m_ID, archiveID) != TAV_SUCCESS) {
        TavMessageBox("Could not delete the resource", TavButtons::Ok, TavIcon::Error);
        result = TAV_FAILURE;
    }
    // A failed unlock is reported but does not change the result, which tells only whether the
    // entry was deleted.
    if (disk->Unlock(archiveID) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    Refresh();
    return result;
}

// Presets the page with the entry's ID and a file name made from it, such as "00000042.bin" for ID
// 42, and passes what the user left there to UpdateFromFile.
enumOK CArchiveEditor::Update(size_t row)
{
    if (row >= m_Rows.size())
        return TAV_FAILURE;
    auto* page = new CDlgArchiveUpdate;
    page->m_File = TavFormat("%08d.bin", int(m_Rows[row].m_ID));
    page->m_ID = m_Rows[row].m_ID;
    CTavPropertySheet sheet;
    sheet.caption = "Archive Update From File";
    sheet.pages.push_back(page);
    const bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    // Takes ownership of the page after the sheet has run, so it is freed on cancel as well as on
    // OK.
    std::unique_ptr<CDlgArchiveUpdate> back(page);
    if (!ok)
        return TAV_FAILURE;
    return UpdateFromFile(row, back->m_File, back->m_LinkHeader);
}

// Reads the new data completely before it locks the archive, so a file that cannot be read leaves
// the entry as it was. With linkHeader set, only the payload behind the header is stored;
// otherwise the file's bytes are taken from the start.
enumOK CArchiveEditor::UpdateFromFile(size_t row, const std::string& file, int linkHeader)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    if (row >= m_Rows.size() || disk == nullptr || RefuseDamaged(m_pRoot, m_Index))
        return TAV_FAILURE;
    const uint32_t id = m_Rows[row].m_ID;
    // Returns TAV_FAILURE so that each failing case can report and leave in one statement.
    auto cannot = [&file](const std::string& reason) {
        TavMessageBox(TavFormat("Cannot update from %s: %s", file.c_str(), reason.c_str()), TavButtons::Ok,
                      TavIcon::Error);
        return TAV_FAILURE;
    };
    std::vector<uint8_t> data;
    if (linkHeader) {
        CLinkedBinary binary;
        LinkedBinaryStatus status = ReadLinkedBinary(file, &binary);
        // Stays empty when no system error was recorded; the cases below then supply their own
        // wording.
        const std::string reason = binary.m_Errno != 0 ? std::strerror(binary.m_Errno) : std::string();
        switch (status) {
        case LinkedBinaryStatus::ok:
            break;
        case LinkedBinaryStatus::cannotOpen:
            return cannot(reason);
        case LinkedBinaryStatus::noHeader:
            // A file smaller than a link header cannot contain one and gets its own message. For a
            // larger file the header could not be read for another reason, so the system's error
            // text is preferred.
            if (binary.m_FileSize < static_cast<long long>(CLinkHeader::SIZE)) {
                TavMessageBox(TavFormat("The file %s has no link header", file.c_str()), TavButtons::Ok,
                              TavIcon::Error);
                return TAV_FAILURE;
            }
            return cannot(!reason.empty() ? reason : "file too short");
        case LinkedBinaryStatus::refused:
        case LinkedBinaryStatus::shortPayload:
            return cannot(!reason.empty() ? reason : "file shorter than its link header says");
        }
        data = std::move(binary.m_Payload);
    } else {
        CTavFile in{std::fopen(file.c_str(), "rb")};
        struct stat st;
        if (in.Get() == nullptr || ::fstat(fileno(in.Get()), &st) != 0)
            return cannot(ErrnoText());
        errno = 0;
        // The length parameter is a signed 32-bit value, so the size is capped at INT32_MAX before
        // the cast, which could otherwise turn a large size negative.
        if (!ReadLinkPayload(in.Get(), static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX)), &data))
            return cannot(ErrnoText());
    }
    const unsigned archiveID = GetArchiveID();
    // The ID is tested first, so Lock is not called for an archive that is not open.
    if (archiveID == 0 || disk->Lock(archiveID) != TAV_SUCCESS) {
        TavMessageBox("Could not lock the archive file", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    enumOK result = TAV_SUCCESS;
    // A failure here only sets the result: the archive must still be unlocked and the rows read
    // again below.
    if (disk->UpdateBlock(id, data.data(), uint32_t(data.size()), archiveID) != TAV_SUCCESS) {
        TavMessageBox("Could not update the resource", TavButtons::Ok, TavIcon::Error);
        result = TAV_FAILURE;
    }
    if (disk->Unlock(archiveID) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    Refresh();
    if (result == TAV_SUCCESS)
        TavAppendMessage(TavFormat("Updated %d bytes of data from %s\n", int(data.size()), file.c_str()));
    return result;
}

bool CArchiveEditor::LoadRow(size_t row, std::vector<uint8_t>* data, std::string* error)
{
    if (row >= m_Rows.size()) {
        *error = "Could not retrieve the item from the archive file";
        return false;
    }
    return LoadEntry(m_Rows[row].m_ID, data, error);
}

// Looks the entry up by ID in this archive only. *data is assigned only on success; on failure
// *error holds the text and *data is unchanged.
bool CArchiveEditor::LoadEntry(uint32_t id, std::vector<uint8_t>* data, std::string* error)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    QelDiskArchiveHandle handle;
    if (disk == nullptr || GetArchiveID() == 0 || disk->GetHandle(id, &handle, GetArchiveID()) != TAV_SUCCESS) {
        *error = "Could not retrieve the item from the archive file";
        return false;
    }
    std::unique_ptr<uint8_t[]> loaded(disk->Load(&handle));
    if (!loaded) {
        *error = "Could not load the item from the archive file";
        return false;
    }
    // The length comes from the handle and not from the row's m_Length, which is the stored size
    // and differs from the expanded size for a compressed entry.
    data->assign(loaded.get(), loaded.get() + handle.m_BlockSize);
    return true;
}

enumOK CArchiveEditor::Extract(size_t row)
{
    if (row >= m_Rows.size())
        return TAV_FAILURE;
    auto* page = new CDlgArchiveExtract;
    page->m_File = TavFormat("%08d.bin", int(m_Rows[row].m_ID));
    page->m_ID = m_Rows[row].m_ID;
    CTavPropertySheet sheet;
    sheet.caption = "Extract from Archive";
    sheet.pages.push_back(page);
    const bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    std::unique_ptr<CDlgArchiveExtract> back(page);
    if (!ok)
        return TAV_FAILURE;
    return ExtractToFile(row, back->m_File, back->m_LinkHeader);
}

// Loads the entry into memory before the target is opened, so an unreadable entry does not touch
// the target. The output goes through CTavSafeFile and is committed only after every write has
// succeeded.
enumOK CArchiveEditor::ExtractToFile(size_t row, const std::string& file, int linkHeader)
{
    if (row >= m_Rows.size())
        return TAV_FAILURE;
    std::vector<uint8_t> data;
    std::string error;
    if (!LoadEntry(m_Rows[row].m_ID, &data, &error)) {
        TavMessageBox(error, TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    // Written over its own archive, the entry would replace what it came from.
    if (m_pRoot != nullptr && TavIsSameFile(file, m_pRoot->GetCompleteArchiveName(m_Index))) {
        TavMessageBox(TavFormat("Cannot write data to %s: it is the archive itself", file.c_str()), TavButtons::Ok,
                      TavIcon::Error);
        return TAV_FAILURE;
    }
    CTavSafeFile out(file);
    bool ok = out.Open(&error);
    if (ok && linkHeader) {
        uint8_t header[CLinkHeader::SIZE];
        // The size in the header is that of the expanded data, matching the bytes written behind
        // it.
        CLinkHeader(m_Rows[row].m_ID, int32_t(data.size()), "EXTRACTED").Store(header);
        ok = std::fwrite(header, 1, sizeof header, out.File()) == sizeof header;
        if (!ok)
            error = ErrnoText();
    }
    // An empty entry skips this write; with linkHeader set the file then consists of the header
    // alone.
    if (ok && !data.empty() && std::fwrite(data.data(), 1, data.size(), out.File()) != data.size()) {
        ok = false;
        error = ErrnoText();
    }
    if (ok)
        ok = out.Commit(&error);
    if (!ok) {
        TavMessageBox(TavFormat("Cannot write data to %s: %s", file.c_str(), error.c_str()), TavButtons::Ok,
                      TavIcon::Error);
        return TAV_FAILURE;
    }
    TavAppendMessage(TavFormat("Extracted %d bytes of data to %s\n", int(data.size()), file.c_str()));
    return TAV_SUCCESS;
}

// A failure text is returned in place of the data, so the caller cannot tell the two apart;
// LoadRow reports them separately.
std::string CArchiveEditor::View(size_t row)
{
    if (row >= m_Rows.size())
        return std::string();
    std::vector<uint8_t> data;
    std::string error;
    if (!LoadEntry(m_Rows[row].m_ID, &data, &error))
        return error;
    return RenderArchiveBinary(data.data(), data.size());
}

// Opens the project's object with the entry's ID, not the bytes in the archive. An entry whose ID
// the project does not know gets the message instead.
void CArchiveEditor::Edit(size_t row)
{
    CObjectID* record = row < m_Rows.size() && m_pRoot != nullptr ? m_pRoot->RetrieveResource(m_Rows[row].m_ID) : nullptr;
    if (record == nullptr || record->m_pObject == nullptr) {
        TavMessageBox("The resource was not found in the project.");
        return;
    }
    record->m_pObject->Edit();
}

// Finds the object as Edit does, but marks it in the document's tree. Without a document nothing
// happens and no message appears.
void CArchiveEditor::Select(size_t row)
{
    CObjectID* record = row < m_Rows.size() && m_pRoot != nullptr ? m_pRoot->RetrieveResource(m_Rows[row].m_ID) : nullptr;
    if (record == nullptr || record->m_pObject == nullptr) {
        TavMessageBox("The resource was not found in the project.");
        return;
    }
    if (m_pRoot->GetDocument() != nullptr)
        m_pRoot->GetDocument()->SelectInTree(record->m_pObject);
}

std::string RenderArchiveBinary(const uint8_t* data, size_t length)
{
    // This number limits both the bytes read and the characters produced. Added line breaks count
    // too: 100 letters in a row give 98 letters and two breaks.
    const size_t taken = std::min<size_t>(length, 64000);
    std::string text;
    text.reserve(taken);
    int column = 0;
    for (size_t i = 0; i < taken && text.size() < taken; ++i) {
        const uint8_t b = data[i];
        // The test of i + 1 keeps the look-ahead inside the range. A CR without a following LF
        // falls through and is shown as ".".
        if (b == '\r' && i + 1 < taken && data[i + 1] == '\n') {
            text += '\n';
            ++i;
            column = 0;
            continue;
        }
        if (b == '\n') {
            text += '\n';
            column = 0;
            continue;
        }
        // Shown bytes count two and replaced ones one, so a line breaks after 33 shown bytes
        // (column 66) or after 65 replaced ones. Tabs are below 31 and become ".".
        if (b >= 31 && b <= 127) {
            text += char(b);
            column += 2;
        } else {
            text += '.';
            column += 1;
        }
        // The size is tested again because the character just added may have used up the limit.
        if (column >= 65 && text.size() < taken) {
            text += '\n';
            column = 0;
        }
    }
    return text;
}
