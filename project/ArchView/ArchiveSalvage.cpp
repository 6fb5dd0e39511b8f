// The salvage of a damaged archive: what can be read of it, copied into a new
// archive, and the list of what could not.
#include "ArchView/ArchiveMaintenance.h"

#include "ArchView/ArchViewInternal.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchiveCheck.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "Linker/ArchiveResource.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavSafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

using namespace archview;

namespace {

// Reads exactly length bytes or returns false; the buffer may then be partly filled. pread may
// deliver less than asked, so the loop continues from where it stopped, in steps of at most 1 GiB.
// An interrupted call is repeated, and a result of 0 means the end of the file.
bool ReadAt(int fd, void* data, uint64_t length, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, size_t(std::min<uint64_t>(length, 1u << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Names an entry in the loss report, for example "ID 7 (120 bytes at 64)".
std::string Entry(const QelDiskArchiveDirEntry& e)
{
    return TavFormat("ID %u (%u bytes at %u)", e.m_ID, e.m_Length, e.m_Offset);
}

}  // namespace

// Works in three stages: check the input, collect the readable entries in memory, then write them
// as a new archive. result is filled along the way, so its problems and lost entries are available
// even when false is returned, while m_Kept is set only on success.
bool SalvageArchive(const std::string& input, const std::string& output, CArchiveSalvage* result, std::string* error)
{
    *result = CArchiveSalvage();
    if (TavIsSameFile(output, input)) {
        *error = TavFormat("cannot write '%s': it is the archive '%s' itself", output.c_str(), input.c_str());
        return false;
    }
    QelDiskArchiveLayout layout;
    const std::vector<QelDiskArchiveProblem> problems = QelCheckDiskArchiveFile(input, &layout);
    for (const QelDiskArchiveProblem& p : problems)
        result->m_Problems.push_back(p.m_Text);
    // The place and size of the directory come from the header, so nothing can be recovered
    // without a sound one. Damage elsewhere only costs single entries.
    if (!layout.m_HeaderRead || QelCheckDiskArchiveHeader(layout.m_Header) != QelDiskArchiveHeaderCheck::Sound) {
        *error = TavFormat("'%s' cannot be salvaged: %s", input.c_str(),
                           problems.empty() ? "no archive header" : problems.front().m_Text.c_str());
        return false;
    }
    if (!CArchiveLinkInfo::IsReplaceable(output)) {
        *error = TavFormat("'%s' is not an archive file - it is not overwritten", output.c_str());
        return false;
    }
    // O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO without a writer.
    CTavFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) {
        *error = TavFormat("cannot read '%s': %s", input.c_str(), ErrnoText().c_str());
        return false;
    }

    // Why each lost entry is lost: the first problem that names it.
    std::map<uint32_t, std::string> lost;
    // Keyed by the position in the directory, not by the ID, since an ID may occur twice. emplace
    // does not replace an existing key, so the first problem listed for an entry is the one
    // reported.
    for (const QelDiskArchiveProblem& p : problems)
        for (uint32_t index : p.m_LostEntries)
            lost.emplace(index, p.m_Text);
    const std::vector<QelDiskArchiveDirEntry>& dir = layout.m_Directory;
    struct Kept {
        uint32_t id;
        std::vector<uint8_t> data;
    };
    // All kept blocks stay in memory until they are written, so the need for memory grows with the
    // size of the archive.
    std::vector<Kept> kept;
    for (uint32_t i = 0; i < dir.size(); ++i) {
        const QelDiskArchiveDirEntry& e = dir[i];
        if (e.m_ID == 0 && e.m_Offset == 0 && e.m_Length == 0)
            continue;  // an unused slot, no entry
        if (auto it = lost.find(i); it != lost.end() || e.m_Length == 0) {
            result->m_Lost.push_back(TavFormat("entry %u, %s: %s", i, Entry(e).c_str(),
                                               it != lost.end() ? it->second.c_str() : "it has no data"));
            continue;
        }
        std::vector<uint8_t> data(e.m_Length);
        if (!ReadAt(in.Get(), data.data(), data.size(), e.m_Offset)) {
            result->m_Lost.push_back(TavFormat("entry %u, %s: cannot be read: %s", i, Entry(e).c_str(),
                                               errno != 0 ? ErrnoText().c_str() : "end of file"));
            continue;
        }
        if (QelCompressionCodec::IsCompressed(data.data(), data.size())) {
            QelCompressionCodec codec(15, 8);
            // Expanded only as a test: the result is dropped and the stored, still compressed
            // bytes are what is kept.
            std::unique_ptr<uint8_t[]> expanded(codec.Decompress(data.data(), data.size()));
            if (!expanded) {
                result->m_Lost.push_back(
                    TavFormat("entry %u, %s: its compressed data cannot be expanded", i, Entry(e).c_str()));
                continue;
            }
        }
        kept.push_back({e.m_ID, std::move(data)});
    }
    // The engine finds entries by binary search: sorted by ID (an ID twice
    // was lost above, so every ID is there once).
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.id < b.id; });

    // Blocks from behind the header on, then the directory; no spare slots
    // and no free-block list, as a compressed archive has.
    CTavSafeFile out(output);
    out.RemoveDeadTemporaries();
    if (!out.Open(error)) {
        *error = TavFormat("cannot write '%s': %s", output.c_str(), error->c_str());
        return false;
    }
    uint8_t header[QEL_DISKARCHIVE_HEADER_SIZE] = {};
    // A header of zeros holds the place, because the directory's offset and the total size are
    // known only after the blocks are written.
    bool written = std::fwrite(header, 1, sizeof header, out.File()) == sizeof header;
    uint64_t position = QEL_DISKARCHIVE_HEADER_SIZE;
    std::vector<uint8_t> dirBytes(kept.size() * QEL_DISKARCHIVE_DIRENTRY_SIZE);
    for (size_t k = 0; k < kept.size() && written; ++k) {
        const Kept& entry = kept[k];
        // The size of the whole directory is included, so the later casts of position and total
        // size to 32 bits lose nothing. At position 4,294,967,000, a block of 200 bytes with a
        // directory of 160 would end at 4,294,967,360, above the limit of 4,294,967,295, and is
        // refused.
        if (position + entry.data.size() + dirBytes.size() > UINT32_MAX) {
            *error = TavFormat("cannot write '%s': the archive would exceed 4 GB", output.c_str());
            out.Discard();
            return false;
        }
        written = std::fwrite(entry.data.data(), 1, entry.data.size(), out.File()) == entry.data.size();
        // The offset is the position before this block is added: the first block starts right
        // behind the header, and a second one after 100 bytes of data starts 100 further on.
        QelEncodeDirEntry({entry.id, uint32_t(position), uint32_t(entry.data.size())},
                          &dirBytes[k * QEL_DISKARCHIVE_DIRENTRY_SIZE]);
        position += entry.data.size();
    }
    if (written && !dirBytes.empty())
        written = std::fwrite(dirBytes.data(), 1, dirBytes.size(), out.File()) == dirBytes.size();
    QelDiskArchiveHeader fields;
    fields.m_DirEntryCount = uint32_t(kept.size());
    // An archive without entries has no directory, so its offset is 0 and not the end of the
    // header.
    fields.m_DirOffset = kept.empty() ? 0 : uint32_t(position);
    fields.m_DirSlots = uint32_t(kept.size());
    fields.m_TotalSize = uint32_t(position + dirBytes.size());
    fields.m_StartupResourceID = layout.m_Header.m_StartupResourceID;
    QelEncodeDiskArchiveHeader(fields, header);
    // Goes back to replace the zeros with the finished header, before the file is committed.
    if (written)
        written = std::fseek(out.File(), 0, SEEK_SET) == 0 &&
                  std::fwrite(header, 1, sizeof header, out.File()) == sizeof header;
    std::string reason;
    // Commit runs only when every write succeeded. After a failed write, reason is still empty and
    // the system's error text is used, taken before Discard can change errno.
    if (!written || !out.Commit(&reason)) {
        *error =
            TavFormat("cannot write '%s': %s", output.c_str(), !reason.empty() ? reason.c_str() : ErrnoText().c_str());
        out.Discard();
        return false;
    }
    result->m_Kept = uint32_t(kept.size());
    return true;
}
