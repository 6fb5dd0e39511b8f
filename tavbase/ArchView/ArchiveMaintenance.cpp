/*
 * Maintains a project's disk archives: lists their state, empties them, rewrites them without
 * gaps, removes entries the project does not know, and lets single entries be viewed, replaced,
 * extracted or deleted. The archive view works on whole files, so Clear and CompressTo close the
 * document's archives before they touch one. The editor works inside an open archive: it shows a
 * snapshot of the directory as rows, changes blocks between Lock and Unlock, and then calls
 * Refresh. Dialog methods only collect a file name and options, then pass them to a counterpart
 * that does the work without a property sheet.
 */
#include "ArchView/ArchiveMaintenance.h"

#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/ArchiveResource.h"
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

namespace {

// Text for the current errno. When it is 0, as after a short read that hit the end of the file,
// the text is that of EIO, so a failure is not reported as "Success". Callers clear errno before
// the call they test, or an older error would show up here.
std::string ErrnoText()
{
    return std::strerror(errno != 0 ? errno : EIO);
}

// Both kinds of slash count, whatever the platform, so a name typed in either style is taken as a
// path.
bool HasSeparator(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// The same file, also under another spelling of its path.
bool SameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // The error_code overload does not throw. A path that does not exist gives false, so an output
    // still to be created counts as a different file.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Closes the file on every way out of a scope, including the many early returns below. The null
// test is needed because fclose must not be given a null pointer. A copy would close the same file
// twice, so pass it by reference.
struct FileCloser {
    std::FILE* f = nullptr;
    ~FileCloser()
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

}  // namespace

// Decimal text with a comma before each group of three digits, counted from the right. For 1234567
// there are 7 digits, and 7 - i is divisible by 3 at i = 1 and i = 4, which gives "1,234,567". The
// test i > 0 keeps a comma from leading a number such as 123.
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

const char* CDlgCompressionOptions::Explanation()
{
    return "The currently selected archive will be compressed by removing all unused blocks left by the incremental "
           "linker. No resources will be removed or added, so using this function is fairly safe.";
}

// ------------------------------------------------------------ archive view

CProjectArchiveView::CProjectArchiveView(CDObRoot* root) : m_pRoot(root != nullptr ? root : TavGetProjectRoot()) {}

bool CProjectArchiveView::IsBusy() const
{
    // Without a document nothing compiles; a document says so by its flag.
    return m_pRoot != nullptr && m_pRoot->GetDocument() != nullptr && m_pRoot->GetDocument()->IsCompiling() != 0;
}

// Common precondition of the operations that change an archive: a root, a slot from 0 to
// archiveCount - 1, and no compilation running. It shows no message, so those operations fail
// silently when it is false.
bool CProjectArchiveView::Usable(int index) const
{
    return m_pRoot != nullptr && index >= 0 && index < CDObRoot::archiveCount && !IsBusy();
}

// Gives one item per slot, empty slots included, so an item's position in the list is the index
// the other methods take. The second member is a state: 0 without a disk archive object, 1 for a
// slot without a name, 2 for a named archive that is not open, 3 for open and writable, 4 for open
// but not writable.
std::vector<CProjectArchiveView::Item> CProjectArchiveView::GetItems() const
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
            // The entry count is part of the text: an archive "main.dat" with 12 entries is listed
            // as "main.dat (12)".
            uint32_t entries = 0, bytes = 0;
            disk->GetArchiveInfo(id, &entries, &bytes);
            items.push_back({TavFormat("%s (%d)", name.c_str(), int(entries)), disk->IsWritable(id) ? 3 : 4});
        }
    }
    return items;
}

// Needs only a named slot; the archive need not be open. A running compilation is not considered
// here but in Clear itself, through Usable.
bool CProjectArchiveView::CanClear(int index) const
{
    return m_pRoot != nullptr && index >= 0 && index < CDObRoot::archiveCount && !m_pRoot->GetArchiveName(index).empty();
}

// Editing goes through the open archive, so beyond a name it needs an ID and an open file.
// CanClear has to come first in the condition: it is what rules out a null root and a bad index
// before m_pRoot is used.
bool CProjectArchiveView::CanEdit(int index) const
{
    QelDiskArchive* disk = QelGetDiskArchive();
    return CanClear(index) && disk != nullptr && m_pRoot->GetArchiveID(index) != 0 &&
           disk->IsOpen(m_pRoot->GetArchiveID(index));
}

// Empties an archive by opening a link writer on its file and closing it again with nothing added
// in between. A nonzero quiet skips the question and also leaves the document's archives closed
// afterwards, so such a caller has to reopen them itself when it needs them. A "No" returns before
// anything has been closed.
enumOK CProjectArchiveView::Clear(int index, int quiet)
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
    CDObDocument* doc = m_pRoot->GetDocument();
    if (doc != nullptr)
        doc->CloseDiskArchives();
    TavSetMessage("Clearing...\n");
    CArchiveLinkInfo writer;
    writer.SetNumber(m_pRoot->GetArchiveID(index));
    writer.SetFilename(file);
    // Close runs only after a successful Open, and its result then becomes the result of the whole
    // operation.
    enumOK result = writer.Open();
    if (result == TAV_SUCCESS)
        result = writer.Close();
    TavSetMessage("...done.\n");
    if (!quiet && doc != nullptr)
        doc->ReopenDiskArchives();
    return result;
}

// Asks for the output and hands over to CompressTo. The fields start with the archive's own
// directory and name, and accepting them unchanged means compressing in place.
enumOK CProjectArchiveView::Compress(int index)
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
    // The page stays owned by this method: it is deleted here after a cancel as well as after the
    // values have been passed on.
    std::unique_ptr<CDlgCompressionOptions> back(page);
    if (!ok)
        return TAV_FAILURE;
    return CompressTo(index, back->m_OutputDirectory, back->m_OutputFilename);
}

// Copies each readable block of the archive, one directly after the other, into a temporary file,
// then writes a fresh directory and header and puts the file in the output's place. The space
// gained is whatever lay unused between the old blocks. Cancelling counts as a failure.
enumOK CProjectArchiveView::CompressTo(int index, const std::string& outputDirectory, const std::string& outputFilename)
{
    if (!Usable(index))
        return TAV_FAILURE;
    const std::string input = m_pRoot->GetCompleteArchiveName(index);
    if (input.empty())
        return TAV_FAILURE;
    // Unchanged dialog values select the archive by its complete name, even if directory plus name
    // would spell another path.
    const bool preset = outputDirectory == m_pRoot->m_TargetDir && outputFilename == m_pRoot->GetArchiveName(index);
    // A file name with a slash is used as it stands and the directory is ignored. Otherwise the
    // two are joined without adding a separator, so the directory must end in one: "/proj/" and
    // "a.dat" give "/proj/a.dat".
    std::string output = HasSeparator(outputFilename) ? outputFilename : outputDirectory + outputFilename;
    // An output that is the input itself (by any spelling or link) is
    // compressed in place: opening it for writing would empty the input
    // before it is read.
    const bool inPlace = preset || SameFile(output, input);
    if (inPlace)
        output = input;

    CDObDocument* doc = m_pRoot->GetDocument();
    if (doc != nullptr)
        doc->CloseDiskArchives();
    TavSetMessage("Compressing...\n");
    std::unique_ptr<CTavProgressWindow> progress = TavGetUserInterface().CreateProgressWindow("Working...");

    enumOK result = TAV_FAILURE;
    uint32_t inputTotal = 0;
    uint64_t outputTotal = 0;
    struct stat inputStat {};
    // Both routes write a temporary file beside the output (or its link's
    // target) under a unique name and rename it over the output only when
    // complete: a failure leaves the input and any other output as they were.
    // In place, the design's name "CLEANWAD.TMP" is the prefix.
    CTavSafeFile safeOut(output, inPlace ? std::string("CLEANWAD.TMP.") : std::string());
    // Killed compressions and links of this archive leave their temporary
    // files behind; those of processes that still run stay.
    safeOut.RemoveDeadTemporaries();
    // This object is never opened; it exists just to clean up beside the input, which may lie in
    // another directory than the output.
    CTavSafeFile(input).RemoveDeadTemporaries();
    // The work sits in a lambda called on the spot, so that each early return lands at the shared
    // cleanup below. The result stays TAV_FAILURE until the last statement sets it, and the input
    // file is closed before the document reopens its archives.
    [&]() {
        FileCloser in{std::fopen(input.c_str(), "rb")};
        if (in.f == nullptr) {
            TavAppendMessage(TavFormat("Could not open input file '%s': %s\n", input.c_str(), ErrnoText().c_str()));
            return;
        }
        std::string openError;
        std::FILE* out = safeOut.Open(&openError) ? safeOut.File() : nullptr;
        if (out == nullptr) {
            TavAppendMessage(TavFormat("Could not open output file '%s': %s\n", output.c_str(), openError.c_str()));
            return;
        }
        // The real size of the file is the limit for the directory and for every block, since the
        // sizes in the header are only claims. If fstat fails the size is 0, and any directory
        // with entries is then refused. The same stat also supplies the times restored for an
        // in-place run.
        const uint64_t inputSize = ::fstat(fileno(in.f), &inputStat) == 0 ? uint64_t(inputStat.st_size) : 0;
        uint8_t raw[QEL_DISKARCHIVE_HEADER_SIZE];
        // A read that merely meets the end of the file leaves errno alone, so clearing it first
        // lets the message tell "file too short" from a real read error.
        errno = 0;
        if (std::fread(raw, 1, sizeof raw, in.f) != sizeof raw) {
            TavAppendMessage(TavFormat("Error reading header of '%s': %s\n", input.c_str(),
                                       errno != 0 ? ErrnoText().c_str() : "file too short"));
            return;
        }
        QelDiskArchiveHeader inputHeader;
        QelDecodeDiskArchiveHeader(raw, inputHeader);
        const uint32_t entryCount = inputHeader.m_DirEntryCount;
        const uint32_t dirOffset = inputHeader.m_DirOffset;
        const uint16_t version = inputHeader.m_Version;
        const uint32_t totalSize = inputHeader.m_TotalSize;
        const uint32_t startupID = inputHeader.m_StartupResourceID;
        inputTotal = totalSize;
        const QelDiskArchiveHeaderCheck check = QelCheckDiskArchiveHeader(inputHeader);
        if (check == QelDiskArchiveHeaderCheck::NotAnArchive) {
            TavAppendMessage(TavFormat("Input file '%s' is not a disk archive\n", input.c_str()));
            return;
        }
        if (check == QelDiskArchiveHeaderCheck::WrongVersion) {
            TavAppendMessage(TavFormat("Input file '%s' has wrong version: %d instead of %d\n", input.c_str(),
                                       int(version), int(QEL_DISKARCHIVE_HEADER_VERSION)));
            return;
        }
        if (totalSize < dirOffset) {
            TavAppendMessage(TavFormat("Input file '%s' invalid DirOffset or TotalSize members: %d versus %d\n",
                                       input.c_str(), int(dirOffset), int(totalSize)));
            return;
        }
        // The count comes from the file: it is believed only as far as the
        // file really holds entries.
        std::vector<QelDiskArchiveDirEntry> dir;
        if (entryCount > 0) {
            // Calculated in 64 bits, because a large count times the entry size could wrap in 32
            // bits and pass the test. Coming before the resize, it also keeps a false count from
            // asking for far more memory than the file could justify.
            if (uint64_t(dirOffset) + uint64_t(entryCount) * QEL_DISKARCHIVE_DIRENTRY_SIZE > inputSize) {
                TavAppendMessage(TavFormat("Error reading directory of '%s': %s\n", input.c_str(), "file too short"));
                return;
            }
            try {
                dir.resize(entryCount);
            } catch (std::bad_alloc&) {
                TavAppendMessage(TavFormat("Out of memory while creating directory of '%s'\n", input.c_str()));
                return;
            }
            if (std::fseek(in.f, long(dirOffset), SEEK_SET) != 0) {
                TavAppendMessage(TavFormat("cannot seek to directory of '%s': %s\n", input.c_str(), ErrnoText().c_str()));
                return;
            }
            std::vector<uint8_t> bytes(size_t(entryCount) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
            errno = 0;
            if (std::fread(bytes.data(), 1, bytes.size(), in.f) != bytes.size()) {
                TavAppendMessage(TavFormat("Error reading directory of '%s': %s\n", input.c_str(), ErrnoText().c_str()));
                return;
            }
            for (uint32_t i = 0; i < entryCount; ++i)
                dir[i] = QelDecodeDirEntry(&bytes[i * QEL_DISKARCHIVE_DIRENTRY_SIZE]);
        }
        TavAppendMessage(TavFormat("Read directory of '%s': %d entries\n", input.c_str(), int(entryCount)));

        // Zeros hold the header's place for now. The directory's offset and the total size are
        // known only after the blocks are written, so the real header is written over this one at
        // the end.
        uint8_t header[QEL_DISKARCHIVE_HEADER_SIZE] = {};
        errno = 0;
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header) {
            TavAppendMessage(TavFormat("Error writing header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        std::vector<QelDiskArchiveDirEntry> copied;
        try {
            copied.reserve(dir.size());
        } catch (std::bad_alloc&) {
            TavAppendMessage(TavFormat("Out of memory when creating directory of '%s'\n", output.c_str()));
            return;
        }
        // The engine finds entries by binary search: the output's directory is
        // sorted by ID whatever the input's order. An ID held twice is
        // ambiguous (which of the two the engine reads depends on the order),
        // so such an archive is refused and stays as it is.
        std::vector<uint32_t> order(dir.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&dir](uint32_t a, uint32_t b) { return dir[a].m_ID < dir[b].m_ID; });
        if (!std::is_sorted(order.begin(), order.end()))
            TavAppendMessage(TavFormat("Directory of '%s' is not sorted by ID: the entries are written sorted\n",
                                       input.c_str()));
        // After the sort equal IDs are neighbours, so comparing each with the one before finds
        // every pair. ID 0 is exempt because such entries are left out of the copy anyway.
        for (size_t k = 1; k < order.size(); ++k) {
            if (dir[order[k]].m_ID == dir[order[k - 1]].m_ID && dir[order[k]].m_ID != 0) {
                TavAppendMessage(TavFormat("Directory of '%s' holds ID %d twice (entries %d and %d): not compressed\n",
                                           input.c_str(), int(dir[order[k]].m_ID), int(order[k - 1]),
                                           int(order[k])));
                return;
            }
        }
        // Offset in the output where the next block goes, starting right behind the header. With a
        // header of H bytes and blocks of 100 and 50 bytes, the blocks start at H and H + 100 and
        // the directory at H + 150. It is 64 bits wide so that passing the 32-bit limit can be
        // noticed.
        uint64_t position = QEL_DISKARCHIVE_HEADER_SIZE;
        std::vector<uint8_t> block;
        for (uint32_t k = 0; k < entryCount; ++k) {
            progress->SetPosition(int(uint64_t(k) * 100 / entryCount));
            TavProcessMessages();
            // Nothing has replaced the output yet, so stopping here costs only the temporary file.
            if (progress->IsCancelPressed())
                return;
            const uint32_t i = order[k];
            const QelDiskArchiveDirEntry& e = dir[i];
            if (e.m_ID == 0) {
                TavAppendMessage(TavFormat("Entry %d has ID 0, which no resource has: left out\n", int(i)));
                continue;
            }
            // An entry that cannot be read is reported and left out, and the loop goes on; the run
            // can then still succeed with fewer entries. Write errors are different and end the
            // run, as the output would be incomplete. The sum is formed in 64 bits so that a large
            // offset cannot wrap back into the file.
            if (uint64_t(e.m_Offset) + e.m_Length > inputSize || e.m_Length == 0) {
                TavAppendMessage(TavFormat("Error reading block %d of '%s': %s\n", int(i), input.c_str(),
                                           "block outside the file"));
                continue;
            }
            if (std::fseek(in.f, long(e.m_Offset), SEEK_SET) != 0) {
                TavAppendMessage(
                    TavFormat("cannot seek to block %d of '%s': %s\n", int(i), input.c_str(), ErrnoText().c_str()));
                continue;
            }
            block.resize(e.m_Length);
            errno = 0;
            if (std::fread(block.data(), 1, block.size(), in.f) != block.size()) {
                TavAppendMessage(
                    TavFormat("Error reading block %d of '%s': %s\n", int(i), input.c_str(), ErrnoText().c_str()));
                continue;
            }
            errno = 0;
            // Offsets are stored in 32 bits, so a block that would end beyond UINT32_MAX is not
            // written. This case leaves errno at 0, and the message then carries the text of EIO.
            if (position + block.size() > UINT32_MAX ||
                std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
                TavAppendMessage(
                    TavFormat("Error writing block %d of '%s': %s\n", int(i), output.c_str(), ErrnoText().c_str()));
                return;
            }
            // Recorded only after the block has been written, so the new directory lists nothing
            // that is absent from the output. The entries keep the sorted order of the loop.
            copied.push_back({e.m_ID, uint32_t(position), e.m_Length});
            position += block.size();
        }
        // The directory follows the last block directly, which is why position serves as its
        // offset below.
        std::vector<uint8_t> dirBytes(copied.size() * QEL_DISKARCHIVE_DIRENTRY_SIZE);
        for (size_t i = 0; i < copied.size(); ++i)
            QelEncodeDirEntry(copied[i], &dirBytes[i * QEL_DISKARCHIVE_DIRENTRY_SIZE]);
        errno = 0;
        if (!dirBytes.empty() && std::fwrite(dirBytes.data(), 1, dirBytes.size(), out) != dirBytes.size()) {
            TavAppendMessage(TavFormat("Error writing directory of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        outputTotal = position + dirBytes.size();
        QelDiskArchiveHeader outputHeader;
        outputHeader.m_DirEntryCount = uint32_t(copied.size());
        // An archive without entries has no directory: the reader wants its
        // offset 0 when there are no slots.
        outputHeader.m_DirOffset = copied.empty() ? 0 : uint32_t(position);
        // As many slots as entries: the compressed archive keeps no spare room in its directory.
        outputHeader.m_DirSlots = uint32_t(copied.size());
        outputHeader.m_TotalSize = uint32_t(outputTotal);
        outputHeader.m_StartupResourceID = startupID;
        QelEncodeDiskArchiveHeader(outputHeader, header);
        if (std::fseek(out, 0, SEEK_SET) != 0) {
            TavAppendMessage(TavFormat("cannot seek to header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        errno = 0;
        // The flush also matters for the times set below: data still in the buffer would reach the
        // file later and give it a new modification time.
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header || std::fflush(out) != 0) {
            TavAppendMessage(TavFormat("Error writing header of '%s': %s\n", output.c_str(), ErrnoText().c_str()));
            return;
        }
        // The same entries as before: in place, the archive keeps its time,
        // which the incremental linker compares binaries with. Nothing is
        // written after this.
        if (inPlace) {
            const timespec times[2] = {inputStat.st_atim, inputStat.st_mtim};
            ::futimens(fileno(out), times);
        }
        // The compressed file replaces the output in one step: a crash leaves
        // one of the two whole, never neither.
        std::string error;
        if (!safeOut.Commit(&error)) {
            TavAppendMessage(TavFormat("Error writing header of '%s': %s\n", output.c_str(), error.c_str()));
            return;
        }
        // The input figure is the total from its header, not the size of the file on disk. Totals
        // of 5000000 and 4200000 bytes print as 5.000 MB, 4.200 MB and 800.0kB removed.
        TavAppendMessage(TavFormat("\nInput:  %3.3lf MB, output: %3.3lf MB (%.1lfkB removed)\n",
                                   double(inputTotal) / 1000000.0, double(outputTotal) / 1000000.0,
                                   (double(inputTotal) - double(outputTotal)) / 1000.0));
        result = TAV_SUCCESS;
    }();

    // Reached from every exit of the lambda. The temporary file is dropped on failure, and the
    // archives are reopened in either case, since they were closed before the work began.
    if (result != TAV_SUCCESS)
        safeOut.Discard();
    progress.reset();
    if (doc != nullptr)
        doc->ReopenDiskArchives();
    return result;
}

// Deletes every entry whose ID the project cannot resolve, working in the open archive under a
// lock. It frees entries but does not rewrite the file; closing the gaps is the job of CompressTo.
enumOK CProjectArchiveView::RemoveUnused(int index)
{
    if (!Usable(index))
        return TAV_FAILURE;
    QelDiskArchive* disk = QelGetDiskArchive();
    const unsigned id = m_pRoot->GetArchiveID(index);
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (disk == nullptr || id == 0 || disk->GetDirectory(id, &entries, &count) != TAV_SUCCESS) {
        TavMessageBox("Cannot access directory of disk archive", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    if (disk->Lock(id) != TAV_SUCCESS) {
        TavMessageBox("Could not lock the archive file", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    TavAppendMessage(TavFormat("Scanning %d entries for unknown resources...\n", int(count)));
    std::unique_ptr<CTavProgressWindow> progress =
        TavGetUserInterface().CreateProgressWindow("Removing unused resources...");
    // The count shrinks with each deletion, so progress is measured against the original one.
    // Position counts the entries examined, while i is an index into the current directory. With
    // three entries of which the second is deleted, i runs 0, 1, 1 while position runs 0, 1, 2.
    const uint32_t total = count;
    uint32_t position = 0;
    for (uint32_t i = 0; i < count; ++position) {
        progress->SetPosition(total > 0 ? int(uint64_t(position) * 100 / total) : 100);
        if (position % 16 == 15)
            TavProcessMessages();
        // Leaves the loop rather than the method, so the archive is still unlocked below. Entries
        // already removed stay removed.
        if (progress->IsCancelPressed())
            break;
        // A copy, not a reference: the ID is still needed for the message after DeleteBlock, when
        // the directory may have changed under the pointer.
        const QelDiskArchiveDirEntry e = entries[i];
        if (m_pRoot->RetrieveResource(e.m_ID) != nullptr) {
            ++i;
            continue;
        }
        TavAppendMessage(TavFormat("  Removing resource %d (%s byte at offset %s)\n", int(e.m_ID),
                                   GroupThousands(e.m_Length).c_str(), GroupThousands(e.m_Offset).c_str()));
        // After a deletion i stays, because the next entry may now stand at the same index. After
        // a failed one it must advance, or the loop would try the same entry forever.
        if (disk->DeleteBlock(e.m_ID, id) != TAV_SUCCESS) {
            TavAppendMessage(TavFormat("    Error: unable to remove resource %d.\n", int(e.m_ID)));
            ++i;
        }
        // The directory changed: its entries may have moved.
        if (disk->GetDirectory(id, &entries, &count) != TAV_SUCCESS)
            break;
    }
    if (disk->Unlock(id) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    TavAppendMessage("...done.\n");
    // Success means that the scan was carried out. It is also returned after a cancel or when
    // single entries could not be removed; those appear in the messages.
    return TAV_SUCCESS;
}

// Fills the page in stages: a bad index returns it untouched, an archive that is not open gets its
// names, number and a size of "0.000", and only an open one gets the figures from its directory.
CDlgArchiveProperties CProjectArchiveView::GetProperties(int index) const
{
    CDlgArchiveProperties page;
    if (m_pRoot == nullptr || index < 0 || index >= CDObRoot::archiveCount)
        return page;
    page.m_Directory = m_pRoot->m_TargetDir;
    page.m_Filename = m_pRoot->GetArchiveName(index);
    // Shown counting from 1, while the code counts slots from 0.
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
    if (disk->GetDirectory(id, &dir, &count) == TAV_SUCCESS && count > 0) {
        // First and last by place in the directory. They are the lowest and highest ID as long as
        // the directory is sorted by ID.
        page.m_FirstID = dir[0].m_ID;
        page.m_LastID = dir[count - 1].m_ID;
    }
    page.m_Size = TavFormat("%.3lf", double(bytes) / 1000000.0);
    page.m_Version = disk->GetVersion(id);
    // Guards the division for an empty archive. The average is cut to a whole number: 1000 bytes
    // in 3 entries show as 333.
    if (entries > 0)
        page.m_BytesPerEntry = TavFormat("%d", int(bytes / entries));
    return page;
}

void CProjectArchiveView::Properties(int index)
{
    if (m_pRoot == nullptr || index < 0 || index >= CDObRoot::archiveCount || IsBusy())
        return;
    // The sheet shows a copy of the figures, and its answer is ignored because nothing on this
    // page is written back.
    auto* page = new CDlgArchiveProperties(GetProperties(index));
    CTavPropertySheet sheet;
    sheet.caption = "Archive Properties";
    sheet.pages.push_back(page);
    TavGetUserInterface().RunPropertySheet(sheet);
    delete page;
}

// ------------------------------------------------------------ archive editor

CArchiveEditor::CArchiveEditor(CDObRoot* root, int index)
    : m_pRoot(root != nullptr ? root : TavGetProjectRoot()), m_Index(index)
{
    // The rows are loaded at once, so the editor can be used right after construction. The index
    // is kept without a range check and handed to the root at each lookup.
    Refresh();
}

// Asked from the root on each call instead of being stored, so a changed ID is picked up. 0 means
// there is no archive to work on, and the methods here test for it.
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

// Counts the rows of the last Refresh, whereas GetSizeText asks the archive anew.
unsigned CArchiveEditor::GetEntryCount() const
{
    return static_cast<unsigned>(m_Rows.size());
}

std::string CArchiveEditor::GetSizeText() const
{
    uint32_t entries = 0, bytes = 0;
    QelDiskArchive* disk = QelGetDiskArchive();
    if (disk != nullptr && GetArchiveID() != 0)
        disk->GetArchiveInfo(GetArchiveID(), &entries, &bytes);
    return TavFormat("%.3lf MB", double(bytes) / 1000000.0);
}

// Rebuilds the rows from the archive's directory and applies the chosen sort again. The rows are
// emptied first, so an archive that cannot be read shows as an empty table and not as old data.
// Row numbers held by a caller may mean other entries afterwards.
void CArchiveEditor::Refresh()
{
    m_Rows.clear();
    QelDiskArchive* disk = QelGetDiskArchive();
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (disk == nullptr || GetArchiveID() == 0 || disk->GetDirectory(GetArchiveID(), &entries, &count) != TAV_SUCCESS)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // The name comes from the project, not from the archive. An entry the project does not
        // know is listed as "unknown". The root cannot be null here, as GetArchiveID would have
        // returned 0.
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

// The texts must stay in the order of GetColumnHeader. A row outside the table gives an empty
// list.
std::vector<std::string> CArchiveEditor::GetColumnTexts(size_t row) const
{
    if (row >= m_Rows.size())
        return {};
    const Row& r = m_Rows[row];
    return {TavFormat("%d", int(r.m_ID)), GroupThousands(r.m_Length), GroupThousands(r.m_Offset), r.m_IDName};
}

// Choosing the same column again reverses the direction, and a new column starts ascending. The
// name column, number 3, cannot be sorted and leaves everything as it was.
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

void CArchiveEditor::ApplySort()
{
    // A negative column means that no sort was chosen, and the rows keep the order of the
    // directory.
    if (m_SortColumn < 0)
        return;
    auto key = [this](const Row& r) {
        return m_SortColumn == 0 ? r.m_ID : m_SortColumn == 1 ? r.m_Length : r.m_Offset;
    };
    // Descending swaps the operands instead of negating the result: a negated "less" would be true
    // for equal keys, which std::stable_sort does not allow. Rows with equal keys keep their
    // previous order in both directions.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [&](const Row& a, const Row& b) {
        return m_Ascending ? key(a) < key(b) : key(b) < key(a);
    });
}

// Deletes the entry behind a row, found by its ID. The row's stored offset plays no part, so it
// does no harm if the block has moved since the last Refresh.
enumOK CArchiveEditor::Delete(size_t row)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    if (row >= m_Rows.size() || disk == nullptr)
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
    // Unlocking happens even when the deletion failed. A failure to unlock is shown but does not
    // change the result, which speaks for the deletion alone.
    if (disk->Unlock(archiveID) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    Refresh();
    return result;
}

enumOK CArchiveEditor::Update(size_t row)
{
    if (row >= m_Rows.size())
        return TAV_FAILURE;
    auto* page = new CDlgArchiveUpdate;
    // Suggests the ID padded to eight digits, the same name Extract proposes: ID 1234 gives
    // "00001234.bin". An entry can thus be extracted, changed and read back without typing a name.
    page->m_File = TavFormat("%08d.bin", int(m_Rows[row].m_ID));
    page->m_ID = m_Rows[row].m_ID;
    CTavPropertySheet sheet;
    sheet.caption = "Archive Update From File";
    sheet.pages.push_back(page);
    const bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    std::unique_ptr<CDlgArchiveUpdate> back(page);
    if (!ok)
        return TAV_FAILURE;
    return UpdateFromFile(row, back->m_File, back->m_LinkHeader);
}

// Replaces an entry's data with the contents of a file. The file is read completely before the
// archive is locked, so a missing or short file changes nothing in the archive.
enumOK CArchiveEditor::UpdateFromFile(size_t row, const std::string& file, int linkHeader)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    if (row >= m_Rows.size() || disk == nullptr)
        return TAV_FAILURE;
    // Always the ID of the row: an ID in the file's link header is not compared with it.
    const uint32_t id = m_Rows[row].m_ID;
    auto cannot = [&file](const std::string& reason) {
        TavMessageBox(TavFormat("Cannot update from %s: %s", file.c_str(), reason.c_str()), TavButtons::Ok,
                      TavIcon::Error);
        return TAV_FAILURE;
    };
    FileCloser in{std::fopen(file.c_str(), "rb")};
    struct stat st;
    if (in.f == nullptr || ::fstat(fileno(in.f), &st) != 0)
        return cannot(ErrnoText());
    std::vector<uint8_t> data;
    if (linkHeader) {
        // Tested ahead of the read so that a file too small for any header gets its own message.
        if (st.st_size < static_cast<off_t>(CLinkHeader::SIZE)) {
            TavMessageBox(TavFormat("The file %s has no link header", file.c_str()), TavButtons::Ok, TavIcon::Error);
            return TAV_FAILURE;
        }
        CLinkHeader header;
        errno = 0;
        if (!ReadLinkHeader(in.f, &header))
            return cannot(errno != 0 ? ErrnoText() : "file too short");
        // With a header, its length field decides how much is read; without one, the whole file is
        // the data.
        errno = 0;
        if (!ReadLinkPayload(in.f, header.m_Length, &data))
            return cannot(errno != 0 ? ErrnoText() : "file shorter than its link header says");
    } else {
        errno = 0;
        if (!ReadLinkPayload(in.f, static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX)), &data))
            return cannot(ErrnoText());
    }
    const unsigned archiveID = GetArchiveID();
    if (archiveID == 0 || disk->Lock(archiveID) != TAV_SUCCESS) {
        TavMessageBox("Could not lock the archive file", TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    enumOK result = TAV_SUCCESS;
    if (disk->UpdateBlock(id, data.data(), uint32_t(data.size()), archiveID) != TAV_SUCCESS) {
        TavMessageBox("Could not update the resource", TavButtons::Ok, TavIcon::Error);
        result = TAV_FAILURE;
    }
    if (disk->Unlock(archiveID) != TAV_SUCCESS)
        TavMessageBox("Could not unlock the archive file", TavButtons::Ok, TavIcon::Error);
    // Size and offset of the entry may be different now, so the table is read again, also after a
    // failure.
    Refresh();
    if (result == TAV_SUCCESS)
        TavAppendMessage(TavFormat("Updated %d bytes of data from %s\n", int(data.size()), file.c_str()));
    return result;
}

// Reads one entry's data from the archive, for View and ExtractToFile. On failure it sets the
// error text and leaves data alone; on success the error text is not touched, so callers go by the
// return value.
bool CArchiveEditor::LoadEntry(uint32_t id, std::vector<uint8_t>* data, std::string* error)
{
    QelDiskArchive* disk = QelGetDiskArchive();
    QelDiskArchiveHandle handle;
    if (disk == nullptr || GetArchiveID() == 0 || disk->GetHandle(id, &handle, GetArchiveID()) != TAV_SUCCESS) {
        *error = "Could not retrieve the item from the archive file";
        return false;
    }
    // The array returned by Load is owned here and freed on return; the caller gets a copy whose
    // length comes from the handle.
    std::unique_ptr<uint8_t[]> loaded(disk->Load(&handle));
    if (!loaded) {
        *error = "Could not load the item from the archive file";
        return false;
    }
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

// Writes an entry to a file, with a link header in front on request, in the form UpdateFromFile
// accepts with the same option. The data is loaded before the output is opened, so an entry that
// cannot be read creates no file.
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
    // The target is replaced only by Commit, which is reached only if all writes succeeded. From
    // here on ok carries the state from step to step, and error holds the text of the first step
    // that failed.
    CTavSafeFile out(file);
    bool ok = out.Open(&error);
    if (ok && linkHeader) {
        uint8_t header[CLinkHeader::SIZE];
        CLinkHeader(m_Rows[row].m_ID, int32_t(data.size()), "EXTRACTED").Store(header);
        ok = std::fwrite(header, 1, sizeof header, out.File()) == sizeof header;
        if (!ok)
            error = ErrnoText();
    }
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

// A failed load returns its error text in place of the contents, so a caller cannot tell the two
// apart by type. A row outside the table gives an empty string.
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

// Opens the project's object with this ID, not the bytes in the archive. An entry listed as
// "unknown", or a record without an object, ends in the message instead.
void CArchiveEditor::Edit(size_t row)
{
    CObjectID* record = row < m_Rows.size() && m_pRoot != nullptr ? m_pRoot->RetrieveResource(m_Rows[row].m_ID) : nullptr;
    if (record == nullptr || record->m_pObject == nullptr) {
        TavMessageBox("The resource was not found in the project.");
        return;
    }
    record->m_pObject->Edit();
}

void CArchiveEditor::Select(size_t row)
{
    CObjectID* record = row < m_Rows.size() && m_pRoot != nullptr ? m_pRoot->RetrieveResource(m_Rows[row].m_ID) : nullptr;
    if (record == nullptr || record->m_pObject == nullptr) {
        TavMessageBox("The resource was not found in the project.");
        return;
    }
    // Without a document there is no tree to select in, and the call ends without a message.
    if (m_pRoot->GetDocument() != nullptr)
        m_pRoot->GetDocument()->SelectInTree(record->m_pObject);
}

// Turns binary data into text for display: printable bytes stay, others become dots, and long
// lines are broken. At most 64000 bytes are looked at, and the text never grows longer than that
// input. Inserted line breaks use up part of this room, so the last bytes of unbroken data may not
// be shown.
std::string RenderArchiveBinary(const uint8_t* data, size_t length)
{
    const size_t taken = std::min<size_t>(length, 64000);
    std::string text;
    text.reserve(taken);
    int column = 0;
    for (size_t i = 0; i < taken && text.size() < taken; ++i) {
        const uint8_t b = data[i];
        // CR LF becomes one line break. A CR on its own, or as the last byte taken, falls through
        // and is shown as a dot.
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
        if (b >= 31 && b <= 127) {
            text += char(b);
            // A printable character counts 2 and a dot 1, and a line is broken once the sum
            // reaches 65: after 33 printable characters (66) or after 65 dots.
            column += 2;
        } else {
            text += '.';
            column += 1;
        }
        if (column >= 65 && text.size() < taken) {
            text += '\n';
            column = 0;
        }
    }
    return text;
}
