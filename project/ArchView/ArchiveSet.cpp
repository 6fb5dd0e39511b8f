// The archive set: the eight archive slots of a project and their commands.
#include "ArchView/ArchiveMaintenance.h"

#include "ArchView/ArchViewInternal.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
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

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 1234567 has n = 7, so commas fall at i = 1 and i = 4 and give 1,234,567. The test i > 0 keeps
// 123456 from starting with one.
std::string GroupThousands(uint32_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

namespace {
// While this is null, ReportError writes to the message view instead; setting null again restores
// that.
CArchiveErrorSink g_ErrorSink = nullptr;
}  // namespace

void SetArchiveErrorSink(CArchiveErrorSink sink)
{
    g_ErrorSink = sink;
}

void archview::ReportError(const std::string& text)
{
    if (g_ErrorSink != nullptr)
        g_ErrorSink(text);
    else
        TavAppendMessage(text);
}

const char* CDlgCompressionOptions::Explanation()
{
    return "The currently selected archive will be compressed by removing all unused blocks left by the incremental "
           "linker. No resources will be removed or added, so using this function is fairly safe.";
}

// ------------------------------------------------------------ archive view

CArchiveSet::CArchiveSet(CDObRoot* root) : m_pRoot(root != nullptr ? root : TavGetProjectRoot()) {}

bool CArchiveSet::IsBusy() const
{
    // Without a document nothing compiles; a document says so by its flag.
    return m_pRoot != nullptr && m_pRoot->GetDocument() != nullptr && m_pRoot->GetDocument()->IsCompiling() != 0;
}

// The gate for commands that work on an archive: the slot index is zero-based, and a running
// compile refuses them all. A slot without a name still passes, so callers handle that case
// themselves.
bool CArchiveSet::Usable(int index) const
{
    return m_pRoot != nullptr && index >= 0 && index < CDObRoot::archiveCount && !IsBusy();
}

// Gives one item per slot, unused ones included, so an item's position is its slot index. The
// number beside the text is the state: 0 without a disk archive object, 1 no name, 2 named but not
// open, 3 open and writable, 4 open but not writable.
std::vector<CArchiveSet::Item> CArchiveSet::GetItems() const
{
    std::vector<Item> items;
    QelDiskArchive* disk = QelGetDiskArchive();
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        const std::string name = m_pRoot != nullptr ? m_pRoot->GetArchiveName(i) : std::string();
        const unsigned id = m_pRoot != nullptr ? m_pRoot->GetArchiveID(i) : 0;
        if (disk == nullptr) {
            items.push_back({name, 0});
        } else if (name.empty()) {
            items.push_back({"unused", 1});
        } else if (id == 0 || !disk->IsOpen(id)) {
            items.push_back({name, 2});
        } else {
            uint32_t entries = 0, bytes = 0;
            disk->GetArchiveInfo(id, &entries, &bytes);
            items.push_back({TavFormat("%s (%d)", name.c_str(), int(entries)), disk->IsWritable(id) ? 3 : 4});
        }
    }
    return items;
}

// Asks only for a name and ignores a running compile, so Clear can still refuse a slot that passes
// here.
bool CArchiveSet::CanClear(int index) const
{
    return m_pRoot != nullptr && index >= 0 && index < CDObRoot::archiveCount && !m_pRoot->GetArchiveName(index).empty();
}

bool CArchiveSet::CanEdit(int index) const
{
    QelDiskArchive* disk = QelGetDiskArchive();
    // CanClear has to come first: it establishes the root and the index range that the
    // GetArchiveID calls rely on.
    return CanClear(index) && disk != nullptr && m_pRoot->GetArchiveID(index) != 0 &&
           disk->IsOpen(m_pRoot->GetArchiveID(index));
}

// A nonzero quiet skips the question and also the reopening at the end: the document's archives
// then stay closed, after success and failure alike, and reopening is left to the caller.
enumOK CArchiveSet::Clear(int index, int quiet)
{
    if (!Usable(index))
        return TAV_FAILURE;
    // The archive's file as everything else finds it (its complete name).
    const std::string file = m_pRoot->GetCompleteArchiveName(index);
    if (file.empty())
        return TAV_FAILURE;
    if (!quiet && TavMessageBox(TavFormat("Are you sure you want to clear (empty) the archive '%s'?", file.c_str()),
                                TavButtons::YesNo, TavIcon::Question) != TavAnswer::Yes)
        return TAV_FAILURE;
    // Closing waits until the question is answered, so a refusal leaves the open archives
    // untouched.
    CDObDocument* doc = m_pRoot->GetDocument();
    if (doc != nullptr)
        doc->CloseDiskArchives();
    TavSetMessage("Clearing...\n");
    // The empty archive as a link of no resources writes it, through a
    // temporary file: a failure leaves the old archive as it was.
    enumOK result = TAV_FAILURE;
    std::string error;
    if (!CArchiveLinkInfo::IsReplaceable(file))
        ReportError(TavFormat("   Error: '%s' is not an archive file - it is not overwritten\n", file.c_str()));
    else if (QelCreateEmptyDiskArchive(file, &error) != TAV_SUCCESS)
        ReportError(
            TavFormat("Error: archive %d '%s' cannot be cleared: %s\n", index + 1, file.c_str(), error.c_str()));
    else
        result = TAV_SUCCESS;
    if (result == TAV_SUCCESS)
        TavSetMessage("...done.\n");
    // Runs after a failure too, because the archives were closed in either case.
    if (!quiet && doc != nullptr)
        doc->ReopenDiskArchives();
    return result;
}

enumOK CArchiveSet::Compress(int index)
{
    if (!Usable(index))
        return TAV_FAILURE;
    auto* page = new CDlgCompressionOptions;
    page->m_OutputDirectory = m_pRoot->m_TargetDir;
    page->m_OutputFilename = m_pRoot->GetArchiveName(index);
    CTavPropertySheet sheet;
    sheet.caption = "Compression Options";
    sheet.pages.push_back(page);
    const bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    // The sheet only borrows the page through a raw pointer. Taking it over here frees it on a
    // cancel as well, and keeps it alive while its fields are passed on below.
    std::unique_ptr<CDlgCompressionOptions> back(page);
    if (!ok)
        return TAV_FAILURE;
    return CompressTo(index, back->m_OutputDirectory, back->m_OutputFilename);
}


// Deletes each directory entry whose ID the project root cannot retrieve. A cancel keeps the
// removals made so far and does not count as a failure; an entry that could not be deleted does.
enumOK CArchiveSet::RemoveUnused(int index)
{
    if (!Usable(index))
        return TAV_FAILURE;
    const std::string damaged = DamagedArchiveMessage(m_pRoot->GetCompleteArchiveName(index));
    if (!damaged.empty()) {
        ReportError(damaged + "\n");
        return TAV_FAILURE;
    }
    QelDiskArchive* disk = QelGetDiskArchive();
    const unsigned id = m_pRoot->GetArchiveID(index);
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (disk == nullptr || id == 0 || disk->GetDirectory(id, &entries, &count) != TAV_SUCCESS) {
        TavMessageBox("Cannot access directory of disk archive", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    // From here on the archive is locked, so the loop below leaves by break and not by return,
    // which would skip the Unlock.
    if (disk->Lock(id) != TAV_SUCCESS) {
        TavMessageBox("Could not lock the archive file", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    TavAppendMessage(TavFormat("Scanning %d entries for unknown resources...\n", int(count)));
    std::unique_ptr<CTavProgressWindow> progress =
        TavGetUserInterface().CreateProgressWindow("Removing unused resources...");
    // The entry count at the start, kept because count shrinks with each removal. With 200
    // entries, position 50 shows 25 percent however many are already gone.
    const uint32_t total = count;
    uint32_t position = 0;
    bool failed = false;  // an entry that stayed: the command failed
    // Only an entry that stays advances i. If the second of three entries is deleted at i = 1, the
    // third moves to index 1 and count drops to 2, so the same i examines it next. Position counts
    // every round.
    for (uint32_t i = 0; i < count; ++position) {
        progress->SetPosition(total > 0 ? int(uint64_t(position) * 100 / total) : 100);
        // Pending messages are handled at positions 15, 31, 47 and so on, which keeps the window
        // responsive without doing it for every entry.
        if (position % 16 == 15)
            TavProcessMessages();
        if (progress->IsCancelPressed())
            break;
        // A copy, since DeleteBlock changes the directory behind the pointer and the ID is still
        // needed for the error text.
        const QelDiskArchiveDirEntry e = entries[i];
        if (m_pRoot->RetrieveResource(e.m_ID) != nullptr) {
            ++i;
            continue;
        }
        TavAppendMessage(TavFormat("  Removing resource %d (%s byte at offset %s)\n", int(e.m_ID),
                                   GroupThousands(e.m_Length).c_str(), GroupThousands(e.m_Offset).c_str()));
        if (disk->DeleteBlock(e.m_ID, id) != TAV_SUCCESS) {
            ReportError(TavFormat("    Error: unable to remove resource %d.\n", int(e.m_ID)));
            failed = true;
            // Steps over the entry that could not be removed; otherwise the loop would try it
            // again without end.
            ++i;
        }
        // The directory changed: its entries may have moved.
        if (disk->GetDirectory(id, &entries, &count) != TAV_SUCCESS)
            break;
    }
    if (disk->Unlock(id) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    TavAppendMessage("...done.\n");
    return failed ? TAV_FAILURE : TAV_SUCCESS;
}

// Fills the page in stages and returns what is known so far: a bad index gives a default page, an
// archive that is not open gives folder, name, one-based number and a size of 0.000.
CDlgArchiveProperties CArchiveSet::GetProperties(int index) const
{
    CDlgArchiveProperties page;
    if (m_pRoot == nullptr || index < 0 || index >= CDObRoot::archiveCount)
        return page;
    page.m_Directory = m_pRoot->m_TargetDir;
    page.m_Filename = m_pRoot->GetArchiveName(index);
    page.m_Index = index + 1;
    page.m_Size = TavFormat("%.3lf", 0.0);
    QelDiskArchive* disk = QelGetDiskArchive();
    const unsigned id = m_pRoot->GetArchiveID(index);
    if (disk == nullptr || id == 0 || !disk->IsOpen(id))
        return page;
    page.m_Intern = id;
    uint32_t entries = 0, bytes = 0;
    disk->GetArchiveInfo(id, &entries, &bytes);
    page.m_Entries = entries;
    const QelDiskArchiveDirEntry* dir = nullptr;
    uint32_t count = 0;
    // First and last are taken in directory order, with no search for the smallest or largest ID.
    // The count test keeps dir[count - 1] from wrapping around on an empty directory.
    if (disk->GetDirectory(id, &dir, &count) == TAV_SUCCESS && count > 0) {
        page.m_FirstID = dir[0].m_ID;
        page.m_LastID = dir[count - 1].m_ID;
    }
    // Megabytes of 1,000,000 bytes: 2,500,000 bytes show as 2.500.
    page.m_Size = TavFormat("%.3lf", double(bytes) / 1000000.0);
    page.m_Version = disk->GetVersion(id);
    // Whole-number division drops the fraction, so 1000 bytes in 3 entries give 333; the test
    // avoids dividing by zero.
    if (entries > 0)
        page.m_BytesPerEntry = TavFormat("%d", int(bytes / entries));
    return page;
}

// Display only: nothing is read back from the page after the sheet closes. Unlike GetProperties,
// it refuses while a compile runs.
void CArchiveSet::Properties(int index)
{
    if (m_pRoot == nullptr || index < 0 || index >= CDObRoot::archiveCount || IsBusy())
        return;
    auto* page = new CDlgArchiveProperties(GetProperties(index));
    CTavPropertySheet sheet;
    sheet.caption = "Archive Properties";
    sheet.pages.push_back(page);
    TavGetUserInterface().RunPropertySheet(sheet);
    delete page;
}
