// The incremental link of a subtree: used when a selected object is compiled
// and linked. Every file below writes its binary into its archive when the
// archive lacks it, when the binary is not older than the archive file, or
// when the compile context asks for a rebuild.
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/LinkHeader.h"
#include "Linker/ArchiveResource.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DOb.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <memory>
#include <sys/stat.h>

namespace {

// Used when the node has no root or the root has no document, so the walk can ask IsCompiling and
// call ReopenDiskArchives without testing for null.
CDObDocument g_NoSubtreeDocument;

// The state of one top-level run (the linker is used from the
// user-interface thread only).
struct SubtreeLinkState {
    int files = 0;
    // These arrays count archives from 0, while the link settings count from 1, hence the index -
    // 1 wherever a file uses them.
    bool known[CDObRoot::archiveCount] = {};
    // Set once the link marker of an archive has been written in this run, so that it is written a
    // single time.
    bool written[CDObRoot::archiveCount] = {};
    // The archive file's time as it was before the run, handed to the marker; the array below
    // holds the time binaries are compared with.
    timespec fileTime[CDObRoot::archiveCount] = {};
    timespec time[CDObRoot::archiveCount] = {};
};
SubtreeLinkState g_Subtree;

}  // namespace

// Links the children first and then the node itself. The outermost call alone, marked by topLevel,
// resets the shared state, holds back disk writes and reopens the archives; the recursive calls
// pass 0 and use what it set up. A file that fails is counted in info, and the return value stays
// TAV_SUCCESS.
enumOK CDOb::LinkIncremental(CCompileInfo& info, int topLevel)
{
    CDObRoot* root = GetRoot();
    CDObDocument& doc =
        root != nullptr && root->GetDocument() != nullptr ? *root->GetDocument() : g_NoSubtreeDocument;
    QelDiskArchive* disk = QelGetDiskArchive();
    if (topLevel) {
        if (disk != nullptr)
            disk->SetWriteBackSuspended(1, 0);
        g_Subtree = SubtreeLinkState();
        for (int i = 0; root != nullptr && i < CDObRoot::archiveCount; ++i) {
            std::string name = root->GetCompleteArchiveName(i);
            if (name.empty())
                continue;
            // The times are read before the first block is written, so the files of this run are
            // compared with the archives as they stood at its start.
            CArchiveLinkTime time;
            if (ReadArchiveLinkTime(name, &time)) {
                g_Subtree.known[i] = true;
                g_Subtree.fileTime[i] = time.m_FileTime;
                g_Subtree.time[i] = time.m_CompareTime;
            } else {
                TavAppendMessage(TavFormat("archive file %d ('%s') does not exist\n", i, name.c_str()));
            }
        }
    }

    info.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children) {
        // Any answer other than 1 ends the loop, but Ascend and the closing steps of the top-level
        // call below still run, so write-back does not stay suspended.
        if (doc.IsCompiling() != 1)
            break;
        child->LinkIncremental(info, 0);
        // Gives the user interface a turn between two children, since the link runs on its thread.
        TavProcessMessages();
    }
    info.Ascend();

    if (IsFile() && root != nullptr && disk != nullptr)

    {
        const std::string path = LinkBinaryPath(this);
        const std::string& idName = GetIDName();
        const char* name = idName.c_str();
        struct stat st;
        // A missing or empty binary is reported and passed over without being counted as a
        // failure.
        if (::stat(path.c_str(), &st) != 0) {
            TavAppendMessage(TavFormat("  %s: file '%s' does not exist - skipping\n", name, path.c_str()));
        } else if (st.st_size == 0) {
            TavAppendMessage(TavFormat("  %s: file '%s' has size zero - skipping\n", name, path.c_str()));
        } else {
            if (++g_Subtree.files % 128 == 0)
                TavAppendMessage("\n");
            const int index = m_pInfo != nullptr ? m_pInfo->GetActiveArchiveIndex(this) : -1;
            // Settings number the archives from 1 and the root from 0, so index 3 asks for
            // GetArchiveID(2). An index out of range gives 0 here and gets its own message below.
            const unsigned archiveID =
                index >= 1 && index <= CDObRoot::archiveCount ? root->GetArchiveID(index - 1) : 0;
            if (index < 0) {
                TavAppendMessage(TavFormat("\n    %s: not assigned to an archive\n", name));
            } else if (index < 1 || index > CDObRoot::archiveCount) {
                TavAppendMessage(TavFormat("\n    %s: assigned to invalid archive %d\n", name, index));
            } else if (archiveID == 0 || disk->FindArchive(archiveID) == nullptr) {
                TavAppendMessage(TavFormat("    %s: archive %d unavailable\n", name, index));
            } else if (const std::vector<std::string>& problems = disk->FindArchive(archiveID)->GetProblems();
                       !problems.empty()) {
                TavAppendMessage(TavFormat(
                    "\n    %s: %s\n", name,
                    DamagedArchiveMessage(root->GetCompleteArchiveName(index - 1), problems.front()).c_str()));
                // An archive with problems counts as a failure, unlike the unassigned, invalid and
                // unavailable cases above, and nothing is written to it.
                info.CountFailure();
            } else {
                int found = 0;
                disk->FindArchive(archiveID)->SearchDirectory(GetID(), &found);
                // Equal times count as newer, so a binary written in the same instant as the
                // archive is linked again rather than missed. An archive whose time could not be
                // read makes its binaries count as newer too.
                const bool newer = !g_Subtree.known[index - 1] || !IsLaterTime(g_Subtree.time[index - 1], st.st_mtim);
                if (found && !newer && !info.IsRebuild()) {
                    TavAppendMessage(".");
                } else {
                    // The progress marks are "." for a block left alone, ":" for one replaced and
                    // "+" for one that was not in the archive yet.
                    TavAppendMessage(found ? ":" : "+");
                    try {
                        CLinkedBinary binary;
                        LinkedBinaryStatus status = ReadLinkedBinary(path, &binary, [&](const CLinkedBinary& b) {
                            const CLinkHeader& header = b.m_Header;
                            if (header.m_Length <= 1)
                                throw LinkerException{TavFormat(
                                    "\n    %s: link-header indicates zero-length for '%s'\n", name, path.c_str())};
                            // The sum is formed as long long so that a very large stored length
                            // cannot overflow and slip past the test. A file longer than header
                            // and data together is accepted.
                            if (static_cast<long long>(CLinkHeader::SIZE) + header.m_Length >
                                static_cast<long long>(st.st_size))
                                throw LinkerException{TavFormat(
                                    "\n    %s: Warning: file %s has link-header size: %d, but file-status size: %d\n",
                                    name, path.c_str(), int(header.m_Length), int(st.st_size))};
                            return true;
                        });
                        if (status == LinkedBinaryStatus::cannotOpen)
                            throw LinkerException{TavFormat("\n    %s: cannot open file '%s'\n", name, path.c_str())};
                        if (status == LinkedBinaryStatus::noHeader)
                            throw LinkerException{
                                TavFormat("\n    %s: cannot read link-header from '%s'\n", name, path.c_str())};
                        if (status != LinkedBinaryStatus::ok)
                            throw LinkerException{
                                TavFormat("\n    %s: error reading data from file '%s'", name, path.c_str())};
                        const std::vector<uint8_t>& payload = binary.m_Payload;
                        if (disk->Lock(archiveID) != TAV_SUCCESS)
                            throw LinkerException{TavFormat(
                                "  %s: cannot obtain lock on QelDiskArchive %d for writing.\n", name, int(archiveID))};
                        const int compress = m_pInfo != nullptr ? m_pInfo->GetActiveCompression(this) : -1;
                        QelCompressionCodec codec(15, 8);
                        // Compression is asked for by 1 alone; 0, and -1 where no ancestor has a
                        // value, store the payload as it is.
                        const CLinkBlock block = EncodeLinkBlock(codec, payload, compress == 1);
                        const uint8_t* data = block.m_pData;
                        const size_t length = block.m_Length;
                        // The percentage is multiplied out in 64 bits before dividing: 2000 bytes
                        // packed to 500 give 50000 / 2000, shown as 25 %.
                        if (compress == 1) {
                            if (block.m_Compressed)
                                TavAppendMessage(TavFormat("    %s: compressed file to %d %% (%d byte -> %d byte).\n",
                                                           name, int(uint64_t(length) * 100 / payload.size()),
                                                           int(payload.size()), int(length)));
                            else
                                TavAppendMessage(TavFormat("    %s: unable to compress file.\n", name));
                        }
                        // Only this subtree is linked: the others' binaries
                        // must still count as newer than the archive.
                        if (!g_Subtree.written[index - 1] && g_Subtree.known[index - 1]) {
                            // The marker has to be written before the first block changes the
                            // archive, and it carries the file time saved at the start of the run.
                            WriteLinkMarker(root->GetCompleteArchiveName(index - 1), g_Subtree.fileTime[index - 1]);
                            g_Subtree.written[index - 1] = true;
                        }
                        const enumOK updated = disk->UpdateBlock(GetID(), data, uint32_t(length), archiveID);
                        // Unlocked before the result is tested, so the throw below does not leave
                        // the archive locked.
                        disk->Unlock(archiveID);
                        if (updated != TAV_SUCCESS)
                            throw LinkerException{
                                TavFormat("  %s: unable to update data block in archive %d.\n", name, index)};
                    } catch (LinkerException& e) {
                        // A failure stops this one file: its message is shown, it is counted, and
                        // the walk goes on with the next node.
                        TavAppendMessage(e.m_Message);
                        TavAppendMessage(TavFormat("   %s: link error - skipping ('%s')\n", name, path.c_str()));
                        info.CountFailure();
                    }
                }
            }
        }
    }

    if (topLevel) {
        if (disk != nullptr) {
            // Write-back is allowed again before the blocks held back during the run are written
            // out, and the archives are reopened after that.
            disk->SetWriteBackSuspended(0, 0);
            disk->WriteBack(0);
        }
        doc.ReopenDiskArchives();
    }
    return TAV_SUCCESS;
}
