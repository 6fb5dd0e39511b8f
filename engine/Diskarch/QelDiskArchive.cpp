/*
 * Keeps numbered resources as blocks in archive files and finds, loads, replaces and deletes them.
 * Archive objects form a chain through m_pPrev and m_pNext, and look-ups and changes pass along it
 * until an object holds the ID or has the wanted archive ID. An open object keeps the header, a
 * directory sorted by ID and a free-block list sorted by size in memory; OpenThis fills them,
 * updates and deletions change them, WriteBackThis stores them. Changes need Lock first, while
 * loads need the lock released. Committed bytes are journalled and flushed before being
 * overwritten, so the next OpenThis can roll back an interrupted change.
 */
#include "Diskarch/QelDiskArchive.h"

#include "Compress/QelCompressionCodec.h"
#include "Diskarch/DiskarchInternal.h"
#include "Diskarch/QelDiskArchiveCheck.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "TavEndian.h"
#include "TavFormat.h"
#include "TavSafeFile.h"
#include "TavTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds a plain pointer without ownership. The destructor sets it back to null when the object it
// points at goes away, so QelGetDiskArchive does not hand out a deleted object.
QelDiskArchive* global_pDiskArchive = nullptr;
// Null means that writes go straight to PwriteAll. Otherwise WriteArchiveFile asks it, before each
// write, how many of the bytes at that offset still fit.
QelDiskArchiveSpaceFunction global_pDiskArchiveSpace = nullptr;

QelDiskArchive* QelGetDiskArchive()
{
    return global_pDiskArchive;
}

namespace qeldiskarch {

// Full positioned reads and writes; false on error or end of file (errno 0).
bool PreadAll(int fd, void* data, uint64_t length, uint64_t offset)
{
    // One pread may return fewer bytes than asked, so the loop advances by what came and asks
    // again. Requests are capped at 1 GB, below the limit of a single call. End of file is
    // reported with errno 0, which ErrorText turns into its own message; a length of 0 succeeds
    // without a read.
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::pread(fd, p, size_t(std::min<uint64_t>(length, 1u << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        p += n;
        length -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Works like PreadAll, but a write that makes no progress counts as a full disk, so that errno
// holds a usable reason whenever the result is false.
bool PwriteAll(int fd, const void* data, uint64_t length, uint64_t offset)
{
    auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::pwrite(fd, p, size_t(std::min<uint64_t>(length, 1u << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        length -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// A write to the archive file itself (through the full-disk seam).
bool WriteArchiveFile(int fd, const void* data, uint64_t length, uint64_t offset)
{
    // When only part fits, that part is still written, as a disk filling up would do. With 100
    // bytes to write and room for 40, 40 bytes land in the file and the call fails, so callers
    // have to cope with a half-written range. errno is set last because PwriteAll may have changed
    // it.
    if (global_pDiskArchiveSpace != nullptr) {
        const uint64_t fits = std::min(length, global_pDiskArchiveSpace(offset, length));
        if (fits < length) {
            if (fits > 0)
                PwriteAll(fd, data, fits, offset);
            errno = ENOSPC;
            return false;
        }
    }
    return PwriteAll(fd, data, length, offset);
}

// Reads errno as it stands, so it has to be called before another library call changes the value.
// PreadAll's errno of 0 is what selects the end-of-file text.
const char* ErrorText()
{
    return errno == 0 ? "unexpected end of file" : std::strerror(errno);
}

std::string SystemPath(const std::string& path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The hook is a static inside the function, built on first use, so it also exists when another
// file's static initialiser asks for it. Returning a reference lets QelSetDiskArchiveSync replace
// it in place.
std::function<void(int fd)>& SyncHook()
{
    static std::function<void(int fd)> hook;
    return hook;
}

void SyncData(int fd)
{
    if (SyncHook())
        SyncHook()(fd);
    else
        ::fdatasync(fd);
}

}  // namespace qeldiskarch

using namespace qeldiskarch;

namespace {

// Names are compared first, ignoring case and the kind of slash, so "Data\A.x" and "data/a.x"
// count as one archive without touching the disk. The second test catches different names of one
// file, such as links; if it cannot be carried out, for instance because a file is missing, the
// paths count as different.
bool SamePath(const std::string& a, const std::string& b)
{
    std::string sa = SystemPath(a), sb = SystemPath(b);
    if (strcasecmp(sa.c_str(), sb.c_str()) == 0)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(sa, sb, ec) && !ec;
}

// How far m_TotalSize may lie beyond the end of a sound file (see Open).
constexpr uint64_t kTailSlack = QEL_DISKARCHIVE_SPARE_SLOTS * QEL_DISKARCHIVE_DIRENTRY_SIZE + 256 + 16;

}  // namespace

// An empty function takes the hook out again, and SyncData goes back to fdatasync.
void QelSetDiskArchiveSync(std::function<void(int fd)> sync)
{
    SyncHook() = std::move(sync);
}

// The report function sits behind a shared pointer which every object added to the chain copies.
// SetReportFunction replaces the function inside it, so calling it on one object changes the
// reports of the whole chain.
QelDiskArchive::QelDiskArchive() : m_pReport(std::make_shared<QelDiskArchiveReportFunction>()) {}

// Takes the next archive ID and a copy of the manager list from the object before it. It does not
// set prev->m_pNext; Open does that with the pointer it gets from new.
QelDiskArchive::QelDiskArchive(QelDiskArchive* prev)
    : m_pPrev(prev), m_ArchiveID(prev->m_ArchiveID + 1), m_ManagerList(prev->m_ManagerList),
      m_pReport(prev->m_pReport)
{
}

// Close(0) comes first: it deletes the objects behind this one and writes back pending changes
// while the managers are still listed and can be notified.
QelDiskArchive::~QelDiskArchive()
{
    Close(0);
    // Managers are attached to the chain: only the end of its first object
    // (the process's disk archive shutting down) detaches them.
    std::vector<QelDiskArchiveManager*> managers;
    // The list is emptied before the callbacks run, so a manager that calls RemoveManager from
    // DiskArchiveDetached does not alter the vector being walked.
    managers.swap(m_ManagerList);
    if (m_pPrev == nullptr)
        for (QelDiskArchiveManager* manager : managers)
            manager->DiskArchiveDetached(*this);
    if (m_pPrev != nullptr)
        m_pPrev->m_pNext = m_pNext;
    if (m_pNext != nullptr)
        m_pNext->m_pPrev = m_pPrev;
    if (global_pDiskArchive == this)
        global_pDiskArchive = nullptr;
}

void QelDiskArchive::SetReportFunction(QelDiskArchiveReportFunction report)
{
    *m_pReport = std::move(report);
}

// The text is formatted once and then goes either to the installed report function or to the
// trace. The trace gets it through "%s", so a percent sign in a file name is not read as a format.
void QelDiskArchive::Report(QelReportLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = TavFormatV(format, args);
    va_end(args);
    if (*m_pReport)
        (*m_pReport)(level, text);
    else
        TavTrace("%s", text.c_str());
}

// Goes back to the head of the chain first, so an archive is found from whichever object the call
// is made on. The handle of a failed GetHandle carries archive ID 0 and so does not lead to an
// archive here.
QelDiskArchive* QelDiskArchive::FindArchive(uint32_t archiveID)
{
    QelDiskArchive* first = this;
    while (first->m_pPrev != nullptr)
        first = first->m_pPrev;
    for (QelDiskArchive* a = first; a != nullptr; a = a->m_pNext)
        if (a->m_ArchiveID == archiveID)
            return a;
    return nullptr;
}

// Puts the object into the state that IsValidThis expects of a closed archive. It neither closes
// the descriptor nor unmaps the file, so callers do both beforehand. Archive ID, chain links and
// managers stay, which lets a later Open reuse the object in its place.
void QelDiskArchive::ResetClosed()
{
    m_File = -1;
    m_FileFlags = DISKARCHIVE_FLAG_UNKNOWN;
    m_Filename.clear();
    m_HeaderDirty = 0;
    m_WriteBackSuspended = 0;
    m_LockCount = 0;
    m_pHeader.reset();
    m_DirCache.clear();
    m_DirCache.shrink_to_fit();
    m_FreeBlockList.clear();
    m_FreeBlockList.shrink_to_fit();
    m_DirCacheSlots = 0;
    m_FreeBlockSlots = 0;
    m_Problems.clear();
    m_FileSize = 0;
    m_CommittedSize = 0;
}

// Walks the list itself and not a copy, so a manager must not add or remove managers from within
// DiskArchiveChanged.
void QelDiskArchive::NotifyManagers()
{
    for (QelDiskArchiveManager* manager : m_ManagerList)
        manager->DiskArchiveChanged(*this, m_ArchiveID);
}

// ---------------------------------------------------------------------------
// Open and close

uint32_t QelDiskArchive::Open(const std::string& path, int mode)
{
    if (path.empty())
        return 0;
    if (m_LockCount != 0) {
        Report(QelReportLevel::Error, "!\"QelDiskArchive::Open() called while the archive is locked\"\n");
        return 0;
    }
    // The same file is never opened twice, wherever it is in the chain.
    for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext)
        if (a->m_File >= 0 && SamePath(path, a->m_Filename))
            return a->m_ArchiveID;
    // The first closed object on the way takes the file. With archives 1, 2 and 3 open, closing 2
    // leaves its object in the chain, and the next Open gives the new file archive ID 2.
    if (m_File < 0)
        return OpenThis(path, mode) == TAV_SUCCESS ? m_ArchiveID : 0;

    // Remembers whether this call added the object. Only then is it deleted when opening fails; a
    // closed object that was there before keeps its place, so the IDs behind it stay as they are.
    bool created = false;
    if (m_pNext == nullptr) {
        if (m_ArchiveID >= uint32_t(QEL_DISKARCHIVE_MAX_CHAIN)) {
            Report(QelReportLevel::Error, "cannot open '%s': no more than %d archives can be open\n", path.c_str(),
                   QEL_DISKARCHIVE_MAX_CHAIN);
            return 0;
        }
        // The new object has to be linked before Open runs on it, since its destructor reaches
        // back through m_pPrev to clear this pointer.
        m_pNext = new QelDiskArchive(this);
        created = true;
    }
    uint32_t id = m_pNext->Open(path, mode);
    if (id == 0 && created) {
        delete m_pNext;  // unlinks itself
    }
    return id;
}

// Reads and checks everything into local variables and moves them into the members at the end, so
// a refused file leaves the object closed. Damage that still allows reading is repaired in memory
// or warned about; what would make offsets or counts meaningless is refused.
enumOK QelDiskArchive::OpenThis(const std::string& path, int mode)
{
    int flags;
    if (mode == DISKARCHIVE_FLAG_READONLY) {
        flags = O_RDONLY;
    } else if (mode == DISKARCHIVE_FLAG_READWRITE) {
        flags = O_RDWR;
    } else {
        Report(QelReportLevel::Error, "invalid flags in QelDiskArchive::Open()\n");
        return TAV_FAILURE;
    }
    const std::string systemPath = SystemPath(path);
    // The journal is dealt with before the archive is opened, because rolling back may change its
    // size, header and directory, all of which are read below.
    m_JournalBusy = false;
    if (!ReplayJournal(path))
        return TAV_FAILURE;

    // Non-blocking, so that a named pipe in place of an archive is refused
    // below instead of waiting for a writer.
    int fd = ::open(systemPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    // An archive that cannot be opened for writing is opened read-only instead, and Open still
    // succeeds. Callers that mean to change it have to ask IsWritable. If the second attempt fails
    // as well, its error is the one reported.
    if (fd < 0 && mode == DISKARCHIVE_FLAG_READWRITE) {
        mode = DISKARCHIVE_FLAG_READONLY;
        fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd < 0) {
        Report(QelReportLevel::Error, "unable to open archive '%s': %s\n", path.c_str(), std::strerror(errno));
        return TAV_FAILURE;
    }
    struct stat st;
    // Cleared so that the two failures can be told apart: a failing fstat sets errno, while a
    // directory or device leaves it 0 and is reported as EISDIR.
    errno = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = errno != 0 ? errno : EISDIR;
        Report(QelReportLevel::Error, "unable to open archive '%s': %s\n", path.c_str(), std::strerror(code));
        ::close(fd);
        return TAV_FAILURE;
    }
    const uint64_t fileSize = uint64_t(st.st_size);

    // Closes the descriptor and resets the object, but releases no mapping. It can therefore be
    // used only up to the point where the file is mapped.
    auto fail = [&]() {
        ::close(fd);
        ResetClosed();
        return TAV_FAILURE;
    };

    uint8_t raw[QEL_DISKARCHIVE_HEADER_SIZE];
    if (!PreadAll(fd, raw, sizeof raw, 0)) {
        Report(QelReportLevel::Error, "Error reading archive header: %s\n", ErrorText());
        return fail();
    }
    auto header = std::make_unique<QelDiskArchiveHeader>();
    QelDecodeDiskArchiveHeader(raw, *header);
    QelDiskArchiveHeader& h = *header;
    const QelDiskArchiveHeaderCheck check = QelCheckDiskArchiveHeader(h);
    if (check == QelDiskArchiveHeaderCheck::NotAnArchive) {
        Report(QelReportLevel::Error, "Unknown disk archive file format (%c%c%c%c)\n", h.m_Magic[0], h.m_Magic[1],
               h.m_Magic[2], h.m_Magic[3]);
        return fail();
    }
    if (check == QelDiskArchiveHeaderCheck::WrongVersion) {
        Report(QelReportLevel::Error,
               "Archive file %s has invalid version %d (current: %d). Please relink the archive file with a new "
               "version of the Rizuzida tool.\n",
               path.c_str(), h.m_Version, QEL_DISKARCHIVE_HEADER_VERSION);
        return fail();
    }
    if (check == QelDiskArchiveHeaderCheck::BadCheckSum) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid directory checksum\n", path.c_str());
        return fail();
    }
    // The total size is rebuilt from the directory area when the stored one ends before it. With
    // the directory at 44 and 32 slots of 12 bytes the result is 44 + 384 = 428.
    if (h.m_TotalSize < h.m_DirOffset || h.m_TotalSize < QEL_DISKARCHIVE_HEADER_SIZE) {
        Report(QelReportLevel::Warning, "QelDiskArchive file %s has invalid 'total size' entry in header, trying anyway\n",
               path.c_str());
        // Blocks are appended behind m_TotalSize, so it must never lie inside
        // the header (a header of zeros after the magic would otherwise have
        // its first block written over the header).
        uint64_t total = std::max<uint64_t>(uint64_t(h.m_DirOffset) + uint64_t(h.m_DirSlots) * 12,
                                            QEL_DISKARCHIVE_HEADER_SIZE);
        if (total > UINT32_MAX) {
            Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid 'dir entry count' in header\n",
                   path.c_str());
            return fail();
        }
        h.m_TotalSize = uint32_t(total);
    }
    // Blocks are appended behind m_TotalSize: one far beyond the real end of
    // the file would have the next block written gigabytes out. Only the
    // unused slots of the directory or free-list area appended last lie
    // beyond the end (at most the 32 spare directory slots or the 256 spare
    // bytes of a free list, and the unused bytes between blocks).
    if (uint64_t(h.m_TotalSize) > fileSize + kTailSlack) {
        Report(QelReportLevel::Warning, "QelDiskArchive file %s has invalid 'total size' entry in header, trying anyway\n",
               path.c_str());
        // A total within the slack is accepted as it is. For a file of 1000 bytes the slack of 384
        // + 256 + 16 = 656 allows up to 1656; a stored total of 2000 is replaced by 1000, the real
        // size.
        h.m_TotalSize = uint32_t(std::max<uint64_t>(std::min<uint64_t>(fileSize, UINT32_MAX), QEL_DISKARCHIVE_HEADER_SIZE));
    }
    // The directory is rewritten in place: its area must begin inside the file
    // (with entries to read, reading them tells).
    if (h.m_DirSlots != 0 && h.m_DirEntryCount == 0 && h.m_DirOffset > fileSize) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has its directory beyond the end of the file\n",
               path.c_str());
        return fail();
    }
    // The counts say how many slots are in use, so they cannot exceed the slots themselves;
    // WriteBackThis relies on this when it decides whether an area still has room.
    if (h.m_DirSlots < h.m_DirEntryCount) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid 'dir entry count' in header\n", path.c_str());
        return fail();
    }
    if (h.m_FreeBlockSlots < h.m_FreeBlockCount) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid 'free-block count' in header\n",
               path.c_str());
        return fail();
    }
    if (h.m_FreeBlockOffset != 0 && h.m_FreeBlockSlots == 0) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid 'free-block slotcount' in header\n",
               path.c_str());
        return fail();
    }
    if (h.m_FreeBlockSlots != 0 && h.m_FreeBlockOffset == 0) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid 'free-block list offset' in header\n",
               path.c_str());
        return fail();
    }

    // Directory. Counts and offsets come from the file: nothing is allocated
    // or read beyond what the file really holds.
    std::vector<QelDiskArchiveDirEntry> dir;
    uint32_t dirSlots;
    if (h.m_DirSlots == 0) {
        if (h.m_DirOffset != 0) {
            Report(QelReportLevel::Error, "QelDiskArchive file %s has a directory offset but no directory slots\n",
                   path.c_str());
            return fail();
        }
        // Gives the cache room in memory only. The header keeps 0 slots, so the first write-back
        // with an entry finds count > m_DirSlots and allocates a directory area.
        dirSlots = QEL_DISKARCHIVE_SPARE_SLOTS;
    } else {
        if (h.m_DirOffset < QEL_DISKARCHIVE_HEADER_SIZE) {
            Report(QelReportLevel::Error, "QelDiskArchive file %s has invalid directory offset %u\n", path.c_str(),
                   h.m_DirOffset);
            return fail();
        }
        dirSlots = h.m_DirSlots;
        // Counts the whole entries that fit between the directory offset and the end of the file.
        // In a file of 1000 bytes with the directory at 44 that is 956 / 12 = 79; if the header
        // claims 100, 79 are read and 21 are reported missing.
        const uint64_t available =
            fileSize > h.m_DirOffset ? (fileSize - h.m_DirOffset) / QEL_DISKARCHIVE_DIRENTRY_SIZE : 0;
        const uint32_t wanted = h.m_DirEntryCount;
        const uint32_t count = uint32_t(std::min<uint64_t>(wanted, available));
        // An empty directory (as a cleared archive has) is no read error.
        if (wanted > 0) {
            std::vector<uint8_t> bytes;
            bool ok = count > 0;
            if (ok) {
                bytes.resize(size_t(count) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
                ok = PreadAll(fd, bytes.data(), bytes.size(), h.m_DirOffset);
            }
            if (!ok) {
                Report(QelReportLevel::Error, "Error reading directory of '%s': %s (%d items read)\n", path.c_str(),
                       ErrorText(), 0);
                return fail();
            }
            if (count < wanted)
                Report(QelReportLevel::Warning, "Warning: using truncated directory of '%s' (%d items missing)\n",
                       path.c_str(), int(wanted - count));
            dir.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = bytes.data() + size_t(i) * QEL_DISKARCHIVE_DIRENTRY_SIZE;
                dir[i] = QelDecodeDirEntry(p);
            }
            // The first entry with both offset and length zero ends the directory, and whatever
            // follows it is dropped too: a zero entry at index 5 of 8 leaves entries 0 to 4.
            for (uint32_t i = 0; i < count; ++i) {
                if (dir[i].m_Offset == 0 && dir[i].m_Length == 0) {
                    Report(QelReportLevel::Warning,
                           "archive directory contains invalid entry at %d -> truncated -> maybe OK\n", int(i));
                    dir.resize(i);
                    break;
                }
            }
        }
    }
    h.m_DirEntryCount = uint32_t(dir.size());

    // Free-block list (not needed read-only).
    std::vector<QelDiskArchiveFreeBlock> freeList;
    uint32_t freeSlots = 0;
    // A free list said to lie beyond the file (and so empty) is dropped like
    // one that is not read: its area would be written out there.
    if (mode == DISKARCHIVE_FLAG_READONLY || h.m_FreeBlockSlots == 0 || h.m_FreeBlockOffset == 0 ||
        h.m_FreeBlockOffset > fileSize) {
        // Clearing all three fields makes the list look absent rather than empty with an area of
        // its own. A later write-back then allocates a new area once there are blocks to record.
        h.m_FreeBlockCount = h.m_FreeBlockSlots = h.m_FreeBlockOffset = 0;
    } else {
        freeSlots = h.m_FreeBlockSlots;
        const uint64_t end = uint64_t(h.m_FreeBlockOffset) + uint64_t(h.m_FreeBlockCount) * 8;
        if (h.m_FreeBlockCount > 0) {
            std::vector<uint8_t> bytes;
            if (end > fileSize) {
                // No read has been tried here, so errno is set to 0 to make ErrorText report an
                // unexpected end of file instead of some older error.
                errno = 0;
                Report(QelReportLevel::Error, "cannot read free-block list of '%s': %s\n", path.c_str(), ErrorText());
                return fail();
            }
            bytes.resize(size_t(h.m_FreeBlockCount) * 8);
            if (!PreadAll(fd, bytes.data(), bytes.size(), h.m_FreeBlockOffset)) {
                Report(QelReportLevel::Error, "cannot read free-block list of '%s': %s\n", path.c_str(), ErrorText());
                return fail();
            }
            for (uint32_t i = 0; i < h.m_FreeBlockCount; ++i) {
                const uint8_t* p = bytes.data() + size_t(i) * 8;
                QelDiskArchiveFreeBlock block = QelDecodeFreeBlock(p);
                // A free block is written into later: one that would overlap
                // the header or run past 4 GB is dropped, not trusted.
                if (block.m_Offset < QEL_DISKARCHIVE_HEADER_SIZE || block.m_ByteSize == 0 ||
                    uint64_t(block.m_Offset) + block.m_ByteSize > std::max<uint64_t>(fileSize, h.m_TotalSize)) {
                    Report(QelReportLevel::Warning, "QelDiskArchive file %s: dropping invalid free block at %u (%u byte)\n",
                           path.c_str(), block.m_Offset, block.m_ByteSize);
                    continue;
                }
                freeList.push_back(block);
            }
            // AllocateBlock stops at the first block that is too large and FreeBlock inserts by
            // binary search, so both need the list in ascending size. Blocks of equal size keep
            // the order they have in the file.
            std::stable_sort(freeList.begin(), freeList.end(),
                             [](const auto& a, const auto& b) { return a.m_ByteSize < b.m_ByteSize; });
        }
        h.m_FreeBlockCount = uint32_t(freeList.size());
    }

    // A file that another process is changing may shrink again when that
    // change is rolled back: it is read with pread only.
    if (!m_JournalBusy && fileSize > 0 && fileSize <= SIZE_MAX) {
        // A failed mapping is no error: m_MapSize then stays 0 and reads go through pread.
        // MAP_SHARED is needed because ChangedRuns compares against the mapping and has to see
        // what this object has written with pwrite.
        void* map = ::mmap(nullptr, size_t(fileSize), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            m_pMap = static_cast<const uint8_t*>(map);
            m_MapSize = fileSize;
        }
    }

    // What the file itself holds, before anything above was repaired in
    // memory: a damaged archive is read as far as it goes, never written.
    // The header and directory just read come again from the mapping, not
    // with a second read of the file.
    QelDiskArchiveLayout layout;
    // The reader answers from the mapping where the whole range lies inside it. Testing offset
    // against m_MapSize first keeps the subtraction after it from wrapping below zero.
    QelReadDiskArchiveLayout(
        [this, fd](void* data, uint64_t length, uint64_t offset) {
            if (m_pMap != nullptr && offset <= m_MapSize && length <= m_MapSize - offset) {
                std::memcpy(data, m_pMap + offset, size_t(length));
                return true;
            }
            return PreadAll(fd, data, length, offset);
        },
        fileSize, &layout);
    // A non-empty list does not stop the opening. It makes RefuseDamaged turn down updates,
    // deletions and write-backs, while loads go on working.
    std::vector<std::string> problems;
    for (const QelDiskArchiveProblem& problem : QelFindDiskArchiveProblems(layout))
        problems.push_back(problem.m_Text);
    m_File = fd;
    m_FileFlags = uint16_t(mode);
    m_Filename = path;
    m_HeaderDirty = 0;
    m_WriteBackSuspended = 0;
    m_LockCount = 0;
    m_pHeader = std::move(header);
    m_DirCache = std::move(dir);
    // The slot count is at least the number of entries, the rule that UpdateThis keeps and
    // IsValidThis checks.
    m_DirCacheSlots = std::max<uint32_t>(dirSlots, uint32_t(m_DirCache.size()));
    m_FreeBlockList = std::move(freeList);
    m_FreeBlockSlots = freeSlots;
    m_FileSize = fileSize;
    // Marks where the content worth restoring ends. Writes that begin below it go through the
    // journal, while bytes appended behind it can simply be cut off again.
    m_CommittedSize = fileSize;
    m_JournalPath = JournalPathOf(path);
    m_Problems = std::move(problems);
    return TAV_SUCCESS;
}

// A named archive is closed but its object stays in the chain. ID 0 closes this object and deletes
// those behind it; objects before it are left alone.
enumOK QelDiskArchive::Close(uint32_t archiveID)
{
    if (archiveID != 0) {
        QelDiskArchive* a = FindArchive(archiveID);
        if (a == nullptr)
            return TAV_FAILURE;
        a->CloseThis();
        return TAV_SUCCESS;
    }
    // The destructor of the deleted object sets this m_pNext to its own successor, which is what
    // ends the loop. Holding the pointer in a local variable across the delete would leave it
    // dangling.
    while (m_pNext != nullptr)
        delete m_pNext;  // closes itself and unlinks
    CloseThis();
    return TAV_SUCCESS;
}

void QelDiskArchive::CloseThis()
{
    if (m_File < 0) {
        ResetClosed();
        return;
    }
    // Pending changes are written back even while write-back is suspended.
    m_WriteBackSuspended = 0;
    // A failed write-back may already have closed this object or opened the file anew through
    // RevertToCommitted, so the steps below use the members as they are now and not values saved
    // earlier.
    if (m_HeaderDirty)
        WriteBackThis();
    // A write-back that failed leaves its journal: the next Open rolls back.
    CloseJournal();
    if (m_pMap != nullptr)
        ::munmap(const_cast<uint8_t*>(m_pMap), size_t(m_MapSize));
    m_pMap = nullptr;
    m_MapSize = 0;
    ::close(m_File);
    // Reset before the notification, so that managers asking about the archive from the callback
    // find it closed.
    ResetClosed();
    NotifyManagers();
}

// ---------------------------------------------------------------------------
// Look-up and reading

int32_t QelDiskArchive::SearchDirectory(uint32_t id, int* found)
{
    // Binary search over entries in ascending ID order. On a miss the result is the position where
    // the ID would have to be inserted, and *found alone tells the two apart. With IDs 10, 20, 30,
    // searching 20 gives 1 with found set, 25 gives 2 and 40 gives 3, both without it. UpdateThis
    // inserts at that position and so keeps the order.
    if (found)
        *found = 0;
    if (!m_pHeader) {
        Report(QelReportLevel::Error, "cannot search in QelDiskArchive without a cache: not implemented\n");
        return QEL_DISKARCHIVE_SEEKERROR;
    }
    size_t lo = 0, hi = m_DirCache.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        uint32_t midID = m_DirCache[mid].m_ID;
        if (midID == id) {
            if (found)
                *found = 1;
            return int32_t(mid);
        }
        if (midID < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int32_t(lo);
}

// With archive ID 0 the first archive from here on that holds the ID wins, so an earlier archive
// hides the same ID in a later one. A handle is an index into the directory, not a pointer: adding
// or deleting an entry in that archive can make it stand for another resource.
enumOK QelDiskArchive::GetHandle(uint32_t id, QelDiskArchiveHandle* handle, uint32_t archiveID)
{
    if (handle == nullptr)
        return TAV_FAILURE;
    if (archiveID != 0 && archiveID != m_ArchiveID) {
        if (m_pNext != nullptr)
            return m_pNext->GetHandle(id, handle, archiveID);
        *handle = QelDiskArchiveHandle{0, 0, 0, 0};
        return TAV_FAILURE;
    }
    int found = 0;
    int32_t index = SearchDirectory(id, &found);
    if (found) {
        *handle = QelDiskArchiveHandle{m_ArchiveID, index, m_DirCache[size_t(index)].m_Length, 0};
        return TAV_SUCCESS;
    }
    if (archiveID == 0 && m_pNext != nullptr)
        return m_pNext->GetHandle(id, handle, 0);
    *handle = QelDiskArchiveHandle{0, index, 0, 0};
    // The warning comes only when the search ends at archive 1, that is with a single archive or
    // when archive 1 was named. Suspended write-back silences it, so bulk work can probe for IDs
    // that are still missing.
    QelDiskArchive* first = FindArchive(1);
    if (m_ArchiveID == 1 && first != nullptr && !first->m_WriteBackSuspended)
        Report(QelReportLevel::Warning, "QelDiskArchive::SearchDirectory() requested ID $%X (%d) not found\n", id,
               int(id));
    return TAV_FAILURE;
}

// Looks the ID up from this object onward and leaves the reading to the overload below. The size
// in the handle is lost here, so a caller that needs the length has to use GetHandle and the other
// Load.
uint8_t* QelDiskArchive::Load(uint32_t id)
{
    if (id == 0) {
        Report(QelReportLevel::Error, "trying to load resource with ID zero\n");
        return nullptr;
    }
    QelDiskArchiveHandle handle;
    if (GetHandle(id, &handle, 0) != TAV_SUCCESS)
        return nullptr;
    return Load(&handle);
}

// Returns a new[] buffer that the caller has to delete[], or null. m_BlockSize in the handle
// becomes the size of the returned data: for a compressed entry that is the expanded size, not the
// length GetHandle put there.
uint8_t* QelDiskArchive::Load(QelDiskArchiveHandle* handle)
{
    QelDiskArchive* a = handle != nullptr ? FindArchive(handle->m_ArchiveID) : nullptr;
    if (a == nullptr || a->m_File < 0 || handle->m_DirEntryIndex < 0 ||
        size_t(handle->m_DirEntryIndex) >= a->m_DirCache.size()) {
        Report(QelReportLevel::Error, "attempt to load from QelDiskArchive using invalid handle\n");
        return nullptr;
    }
    const QelDiskArchiveDirEntry entry = a->m_DirCache[size_t(handle->m_DirEntryIndex)];
    if (entry.m_Length == 0) {
        a->Report(QelReportLevel::Error, "QelDiskArchive::Load(): request to load block with length zero\n");
        return nullptr;
    }
    // The length comes from the file: it must lie inside the file before it
    // sizes an allocation.
    if (uint64_t(entry.m_Offset) + entry.m_Length > a->m_FileSize) {
        a->Report(QelReportLevel::Error, "QelDiskArchive::Load(): entry ID %u of '%s' lies beyond the end of the file\n",
                  entry.m_ID, a->m_Filename.c_str());
        return nullptr;
    }
    // The non-throwing form turns lack of memory for a large entry into a null result, like the
    // other failures here.
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[entry.m_Length]);
    if (!raw)
        return nullptr;
    if (a->LoadDirect(raw.get(), handle->m_DirEntryIndex, 0, entry.m_Length) != TAV_SUCCESS)
        return nullptr;
    // The stored bytes decide whether an entry is compressed; the directory does not record it.
    // The packed buffer stays with the smart pointer and is freed on return, whether or not
    // expanding succeeds.
    if (QelCompressionCodec::IsCompressed(raw.get(), entry.m_Length)) {
        QelCompressionCodec codec(15, 8);
        uint8_t* data = codec.Decompress(raw.get(), entry.m_Length);
        if (data == nullptr) {
            a->Report(QelReportLevel::Error, "Unable to decompress entry %d (archive %d, %d byte)\n", int(entry.m_ID),
                      int(a->m_ArchiveID), int(entry.m_Length));
            return nullptr;
        }
        handle->m_BlockSize = QelCompressionCodec::GetUncompressedSize(raw.get());
        return data;
    }
    handle->m_BlockSize = entry.m_Length;
    return raw.release();
}

// Copies a stretch of an uncompressed entry into the caller's memory, which must hold length
// bytes. The range is added up in 64 bits, so a large offset plus length cannot wrap round and
// pass the test. A length of 0 fails in LoadDirect.
enumOK QelDiskArchive::LoadPart(void* address, const QelDiskArchiveHandle* handle, uint32_t offset, uint32_t length)
{
    if (address == nullptr) {
        Report(QelReportLevel::Error, "Trying to load from archive to memory location NULL\n");
        return TAV_FAILURE;
    }
    QelDiskArchive* a = handle != nullptr ? FindArchive(handle->m_ArchiveID) : nullptr;
    if (a == nullptr || a->m_File < 0 || handle->m_DirEntryIndex < 0 ||
        size_t(handle->m_DirEntryIndex) >= a->m_DirCache.size()) {
        Report(QelReportLevel::Error, "attempt to load from QelDiskArchive using invalid handle\n");
        return TAV_FAILURE;
    }
    const QelDiskArchiveDirEntry& entry = a->m_DirCache[size_t(handle->m_DirEntryIndex)];
    if (uint64_t(offset) + length > entry.m_Length)
        return TAV_FAILURE;
    // A compressed entry must be loaded whole: the magic is tested at the start
    // of the entry, whichever part is asked for.
    uint8_t magic[4];
    if (entry.m_Length >= 4) {
        if (a->LoadDirect(magic, handle->m_DirEntryIndex, 0, 4) != TAV_SUCCESS)
            return TAV_FAILURE;
        if (QelCompressionCodec::IsCompressed(magic, 4))
            return TAV_FAILURE;
    }
    return a->LoadDirect(address, handle->m_DirEntryIndex, offset, length);
}

// Reads stored bytes without expanding them and does not compare the range with the entry's
// length; Load and LoadPart have done that before. A locked archive is refused, so loading fails
// between Lock and Unlock.
enumOK QelDiskArchive::LoadDirect(void* address, int32_t index, uint32_t offset, uint32_t length)
{
    if (index == QEL_DISKARCHIVE_SEEKERROR) {
        Report(QelReportLevel::Error, "QelDiskArchive::Load(): request to load Index QEL_DISKARCHIVE_SEEKERROR.\n");
        return TAV_FAILURE;
    }
    if (length == 0) {
        Report(QelReportLevel::Error, "QelDiskArchive::Load(): request to load block with length zero\n");
        return TAV_FAILURE;
    }
    if (address == nullptr || m_File < 0 || index < 0 || size_t(index) >= m_DirCache.size())
        return TAV_FAILURE;
    if (m_LockCount != 0)
        return TAV_FAILURE;
    const uint64_t at = uint64_t(m_DirCache[size_t(index)].m_Offset) + offset;
    // Without a mapping m_MapSize is 0, and as length is at least 1 the test fails and m_pMap is
    // not touched. Blocks appended since the file was mapped lie behind m_MapSize and are read
    // with pread.
    if (at + length <= m_MapSize) {
        std::memcpy(address, m_pMap + at, length);
        return TAV_SUCCESS;
    }
    if (!PreadAll(m_File, address, length, at)) {
        Report(QelReportLevel::Error, "QelDiskArchive could not load data (%s)\n", ErrorText());
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lock

enumOK QelDiskArchive::Lock(uint32_t archiveID)
{
    // The lock is a flag of this object, not a count and not a lock on the file. With ID 0 the
    // archives from here on all end up locked, even when the result is a failure because one of
    // them was locked before. UpdateBlock and DeleteBlock require it; Open and LoadDirect refuse
    // while it is set.
    if (archiveID == 0) {
        enumOK result = TAV_SUCCESS;
        for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext) {
            if (a->m_LockCount != 0)
                result = TAV_FAILURE;
            a->m_LockCount = 1;
        }
        return result;
    }
    QelDiskArchive* a = FindArchive(archiveID);
    if (a == nullptr || a->m_LockCount != 0)
        return TAV_FAILURE;
    a->m_LockCount = 1;
    return TAV_SUCCESS;
}

// Mirrors Lock: with ID 0 the archives from here on all end up unlocked, and failure tells that at
// least one was not locked. Nothing is written back here.
enumOK QelDiskArchive::Unlock(uint32_t archiveID)
{
    if (archiveID == 0) {
        enumOK result = TAV_SUCCESS;
        for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext) {
            if (a->m_LockCount == 0)
                result = TAV_FAILURE;
            a->m_LockCount = 0;
        }
        return result;
    }
    QelDiskArchive* a = FindArchive(archiveID);
    if (a == nullptr || a->m_LockCount == 0)
        return TAV_FAILURE;
    a->m_LockCount = 0;
    return TAV_SUCCESS;
}

int QelDiskArchive::IsLocked(uint32_t archiveID)
{
    // ID 0 asks about this object alone, unlike in Lock and Unlock, where it means the chain from
    // here on.
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    return a != nullptr && a->m_LockCount != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Blocks

enumOK QelDiskArchive::AllocateBlock(uint32_t size, uint32_t* offset, uint32_t* blockSize)
{
    // Set before the outcome is known. UpdateThis puts the old value back when the allocation
    // fails, and WriteBackThis reads the whole state again.
    m_HeaderDirty = 1;
    // Best fit within 1.5 times the request, so that small resources do not
    // consume large holes.
    const uint64_t limit = uint64_t(size) + size / 2;
    // The list ascends by size, so the first block that is large enough is also the smallest, and
    // the first one above the limit ends the search. For 100 bytes the limit is 150: a hole of 150
    // is taken, one of 151 is not. The block is handed out whole, and *blockSize tells its real
    // size.
    for (size_t i = 0; i < m_FreeBlockList.size(); ++i) {
        const QelDiskArchiveFreeBlock block = m_FreeBlockList[i];
        if (block.m_ByteSize < size)
            continue;
        if (block.m_ByteSize > limit)
            break;
        m_FreeBlockList.erase(m_FreeBlockList.begin() + std::ptrdiff_t(i));
        m_pHeader->m_FreeBlockCount = uint32_t(m_FreeBlockList.size());
        *offset = block.m_Offset;
        *blockSize = block.m_ByteSize;
        return TAV_SUCCESS;
    }
    // Append; each appended block leaves one unused byte before it.
    const uint64_t start = uint64_t(m_pHeader->m_TotalSize) + 1;
    // With a total size of 1000, a block of 100 bytes starts at 1001 and ends at 1100, and the new
    // total is 1102. The sum is made in 64 bits so that passing 4 GB is noticed and not wrapped.
    const uint64_t total = start + size + 1;
    if (total > UINT32_MAX) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s is full (4 GB)\n", m_Filename.c_str());
        return TAV_FAILURE;
    }
    m_pHeader->m_TotalSize = uint32_t(total);
    *offset = uint32_t(start);
    *blockSize = size;
    return TAV_SUCCESS;
}

// Changes the list in memory only; the bytes in the file stay as they are until a later block
// takes the place. Adjacent free blocks are not merged.
void QelDiskArchive::FreeBlock(uint32_t size, uint32_t offset)
{
    m_HeaderDirty = 1;
    // A block of a damaged directory may lie anywhere: only what lies inside
    // the file behind the header is ever reused.
    if (offset < QEL_DISKARCHIVE_HEADER_SIZE || size == 0 ||
        uint64_t(offset) + size > std::max<uint64_t>(m_FileSize, m_pHeader->m_TotalSize)) {
        Report(QelReportLevel::Warning, "QelDiskArchive file %s: not reusing invalid block at %u (%u byte)\n",
               m_Filename.c_str(), offset, size);
        return;
    }
    // This is the slot count of the list in memory. The area in the file is enlarged by
    // WriteBackThis, which compares the list with the header's own count.
    if (m_FreeBlockList.size() >= m_FreeBlockSlots)
        m_FreeBlockSlots += QEL_DISKARCHIVE_SPARE_SLOTS;
    // Finds the first block not smaller than this one and inserts before it, which keeps the
    // ascending order AllocateBlock depends on. Among equal sizes the block freed last is used
    // first.
    auto at = std::lower_bound(m_FreeBlockList.begin(), m_FreeBlockList.end(), size,
                               [](const QelDiskArchiveFreeBlock& b, uint32_t s) { return b.m_ByteSize < s; });
    m_FreeBlockList.insert(at, QelDiskArchiveFreeBlock{offset, size});
    m_pHeader->m_FreeBlockCount = uint32_t(m_FreeBlockList.size());
}

// Each archive the call reaches has to be locked, this one included, even if the ID turns out to
// be in a later one.
enumOK QelDiskArchive::UpdateBlock(uint32_t id, const void* data, uint32_t length, uint32_t archiveID)
{
    if (archiveID != 0 && archiveID != m_ArchiveID)
        return m_pNext != nullptr ? m_pNext->UpdateBlock(id, data, length, archiveID) : TAV_FAILURE;
    if (m_LockCount == 0 || m_File < 0 || !m_pHeader || id == 0 || data == nullptr || length == 0)
        return TAV_FAILURE;
    int found = 0;
    SearchDirectory(id, &found);
    // An ID not held here is offered to the later archives before it is added here. With archives
    // 1 and 2 and a new ID, archive 2 takes it; if 2 is read-only or not locked, it goes into
    // archive 1.
    if (!found && archiveID == 0 && m_pNext != nullptr &&
        m_pNext->UpdateBlock(id, data, length, 0) == TAV_SUCCESS)
        return TAV_SUCCESS;
    return UpdateThis(id, data, length);
}

// The guard in front of each path that writes. It reports the first problem OpenThis found in the
// file as it was on disk; repairs made in memory do not lift the refusal.
bool QelDiskArchive::RefuseDamaged()
{
    if (m_Problems.empty())
        return false;
    Report(QelReportLevel::Error, "QelDiskArchive file %s is damaged (%s): it is not changed\n", m_Filename.c_str(),
           m_Problems.front().c_str());
    return true;
}

// Adds or replaces an entry in three steps: find room, write the data, then record the new place
// and write back. A failure in the first two is undone in memory by restore, one in the last by
// RevertToCommitted. While write-back is suspended, success means that the data is in the file but
// the directory is still only in memory.
enumOK QelDiskArchive::UpdateThis(uint32_t id, const void* data, uint32_t length)
{
    if (m_FileFlags != DISKARCHIVE_FLAG_READWRITE || RefuseDamaged())
        return TAV_FAILURE;
    int found = 0;
    const int32_t index = SearchDirectory(id, &found);
    if (index < 0)
        return TAV_FAILURE;

    // What a failed write must restore: the directory entry, the free list
    // and the header (else the entry would point at a released block).
    const QelDiskArchiveHeader savedHeader = *m_pHeader;
    // The whole list is copied because FreeBlock and AllocateBlock may both change it, one
    // inserting and the other removing.
    const std::vector<QelDiskArchiveFreeBlock> savedFree = m_FreeBlockList;
    const uint32_t savedFreeSlots = m_FreeBlockSlots, savedDirSlots = m_DirCacheSlots;
    const int savedDirty = m_HeaderDirty;
    QelDiskArchiveDirEntry savedEntry{};

    if (!found) {
        if (m_DirCache.size() >= m_DirCacheSlots)
            m_DirCacheSlots += QEL_DISKARCHIVE_SPARE_SLOTS;
        // Inserting at the position SearchDirectory returned keeps the IDs ascending. Offset and
        // length 1 hold the place until the data has been written.
        m_DirCache.insert(m_DirCache.begin() + index, QelDiskArchiveDirEntry{id, 1, 1});
        m_pHeader->m_DirEntryCount = uint32_t(m_DirCache.size());
    } else {
        savedEntry = m_DirCache[size_t(index)];
    }
    // Taken after the insertion, which may move the vector's storage. FreeBlock and AllocateBlock
    // leave m_DirCache alone, so the reference holds until the write-back.
    QelDiskArchiveDirEntry& entry = m_DirCache[size_t(index)];

    // Undoes the change in memory only. It erases or reassigns the entry, so after it has run the
    // reference above must not be used.
    auto restore = [&]() {
        if (!found)
            m_DirCache.erase(m_DirCache.begin() + index);
        else
            m_DirCache[size_t(index)] = savedEntry;
        *m_pHeader = savedHeader;
        m_FreeBlockList = savedFree;
        m_FreeBlockSlots = savedFreeSlots;
        m_DirCacheSlots = savedDirSlots;
        m_HeaderDirty = savedDirty;
        return TAV_FAILURE;
    };

    uint32_t offset = entry.m_Offset;
    // Data of the same length overwrites its old place. Otherwise the old block is freed first, so
    // that it can serve the new data: one of 100 bytes may take 80 bytes (limit 120), but not 50
    // (limit 75). Overwriting it can be undone because WriteAt journals it first.
    if (!found || entry.m_Length != length) {
        if (found)
            FreeBlock(entry.m_Length, entry.m_Offset);
        uint32_t blockSize = 0;
        if (AllocateBlock(length, &offset, &blockSize) != TAV_SUCCESS)
            return restore();
    }
    if (!WriteAt(data, length, offset)) {
        Report(QelReportLevel::Error, "Cannot write to '%s': %s\n", m_Filename.c_str(), std::strerror(errno));
        // What the failed write appended behind the end is given back: the
        // file is as long as before (nothing else lies there).
        struct stat st;
        if (::fstat(m_File, &st) == 0 && uint64_t(st.st_size) > m_FileSize)
            (void)::ftruncate(m_File, off_t(m_FileSize));
        return restore();
    }
    // The entry points at the new place only once the data is there, so a failed write does not
    // leave it describing half-written bytes.
    entry.m_Offset = offset;
    entry.m_Length = length;
    m_HeaderDirty = 1;
    return WriteBackThis();
}

// With archive ID 0 only the first archive from here on that holds the ID loses it; the same ID in
// a later archive stays and is then the one GetHandle finds.
enumOK QelDiskArchive::DeleteBlock(uint32_t id, uint32_t archiveID)
{
    if (archiveID != 0 && archiveID != m_ArchiveID)
        return m_pNext != nullptr ? m_pNext->DeleteBlock(id, archiveID) : TAV_FAILURE;
    if (m_LockCount == 0) {
        Report(QelReportLevel::Error, "!\"Invalid lock count in DeleteBlock()\"\n");
        return TAV_FAILURE;
    }
    if (id == 0)
        return TAV_FAILURE;
    int found = 0;
    // A closed archive has no header, and SearchDirectory would report that as an error. It counts
    // as not holding the ID, and the search goes on along the chain.
    if (m_pHeader)
        SearchDirectory(id, &found);
    if (!found) {
        if (archiveID == 0 && m_pNext != nullptr)
            return m_pNext->DeleteBlock(id, 0);
        return TAV_FAILURE;
    }
    return DeleteThis(id);
}

// Only the directory and the free list change; the data stays in the file until its block is
// reused. If the write-back fails, the archive is read again from the file and the entry is back.
enumOK QelDiskArchive::DeleteThis(uint32_t id)
{
    if (m_File < 0 || m_FileFlags != DISKARCHIVE_FLAG_READWRITE || RefuseDamaged())
        return TAV_FAILURE;
    int found = 0;
    const int32_t index = SearchDirectory(id, &found);
    if (!found)
        return TAV_FAILURE;
    const QelDiskArchiveDirEntry entry = m_DirCache[size_t(index)];
    FreeBlock(entry.m_Length, entry.m_Offset);
    m_DirCache.erase(m_DirCache.begin() + index);
    m_pHeader->m_DirEntryCount = uint32_t(m_DirCache.size());
    m_HeaderDirty = 1;
    return WriteBackThis();
}

// ---------------------------------------------------------------------------
// Write-back

void QelDiskArchive::SetWriteBackSuspended(int suspended, uint32_t archiveID)
{
    // Starts at this object, so archives before it keep their setting. Lifting the suspension
    // writes nothing by itself: the pending changes wait for WriteBack, the next update or
    // deletion, or Close.
    for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext)
        if (archiveID == 0 || a->m_ArchiveID == archiveID)
            a->m_WriteBackSuspended = suspended ? 1 : 0;
}

// A failing archive does not keep the others from being written. An ID not found from this object
// onward is a failure, whereas an archive with nothing to write or with write-back suspended
// counts as a success.
enumOK QelDiskArchive::WriteBack(uint32_t archiveID)
{
    enumOK result = TAV_SUCCESS;
    bool seen = archiveID == 0;
    for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext) {
        if (archiveID != 0 && a->m_ArchiveID != archiveID)
            continue;
        seen = true;
        if (a->WriteBackThis() != TAV_SUCCESS)
            result = TAV_FAILURE;
    }
    return seen ? result : TAV_FAILURE;
}

enumOK QelDiskArchive::WriteBackThis()
{
    // Suspension gives success and leaves m_HeaderDirty set, so several changes can be collected
    // and stored by a single write-back later.
    if (m_File < 0 || !m_pHeader || !m_HeaderDirty || m_WriteBackSuspended)
        return TAV_SUCCESS;
    if (m_FileFlags != DISKARCHIVE_FLAG_READWRITE)
        return TAV_SUCCESS;  // nothing can be written; the header stays dirty
    if (RefuseDamaged())
        return TAV_FAILURE;
    NotifyManagers();
    // A failure leaves neither the file nor this object half changed: the
    // file is rolled back to its last completed write-back and read again.
    auto fail = [this]() {
        RevertToCommitted();
        return TAV_FAILURE;
    };
    QelDiskArchiveHeader& h = *m_pHeader;
    const uint32_t count = uint32_t(m_DirCache.size());
    h.m_DirEntryCount = count;

    // Directory area.
    if (count > h.m_DirSlots) {
        // The old area becomes an ordinary free block. It is smaller than the new request, so it
        // cannot be picked again for the directory, but the free-block list below may move into
        // it.
        if (h.m_DirOffset != 0 && h.m_DirSlots != 0)
            FreeBlock(h.m_DirSlots * QEL_DISKARCHIVE_DIRENTRY_SIZE, h.m_DirOffset);
        h.m_DirOffset = 0;
        h.m_DirSlots = 0;
        uint32_t offset = 0, blockSize = 0;
        // Leaves room for 32 more entries, so the directory does not move with each addition. With
        // 33 entries the request is 33 * 12 + 384 = 780 bytes, which is 65 slots.
        const uint64_t want = uint64_t(count) * QEL_DISKARCHIVE_DIRENTRY_SIZE +
                              QEL_DISKARCHIVE_SPARE_SLOTS * QEL_DISKARCHIVE_DIRENTRY_SIZE;
        if (want > UINT32_MAX || AllocateBlock(uint32_t(want), &offset, &blockSize) != TAV_SUCCESS) {
            Report(QelReportLevel::Error, "Cannot enlarge directory of %s\n", m_Filename.c_str());
            return fail();
        }
        h.m_DirOffset = offset;
        // Counts slots from the block received, which may be a hole larger than the request: one
        // of 1000 bytes taken for 780 gives 83 slots.
        h.m_DirSlots = blockSize / QEL_DISKARCHIVE_DIRENTRY_SIZE;
        m_DirCacheSlots = std::max(m_DirCacheSlots, h.m_DirSlots);
    }

    // Free-block list area.
    if (m_FreeBlockList.empty()) {
        // An empty list needs no area. The old one is only forgotten, since handing it to
        // FreeBlock would make the list non-empty again.
        h.m_FreeBlockOffset = 0;
        h.m_FreeBlockCount = 0;
        h.m_FreeBlockSlots = 0;
        m_FreeBlockSlots = 0;
    } else if (h.m_FreeBlockSlots < m_FreeBlockList.size() + 1) {
        // The list's own old area goes into the list it stores. This has to happen before the new
        // size is worked out below, so that the added entry is counted.
        if (h.m_FreeBlockOffset != 0 && h.m_FreeBlockSlots != 0)
            FreeBlock(h.m_FreeBlockSlots * QEL_DISKARCHIVE_FREEBLOCK_SIZE, h.m_FreeBlockOffset);
        h.m_FreeBlockOffset = 0;
        h.m_FreeBlockSlots = 0;
        uint32_t offset = 0, blockSize = 0;
        // With 10 blocks this asks for 80 + 256 = 336 bytes, or 42 slots. If the allocation takes
        // a hole, the list gets one shorter and still fits. The area is kept until the list needs
        // more than 41 entries, as the test above wants one slot to spare.
        const uint64_t want = uint64_t(m_FreeBlockList.size()) * QEL_DISKARCHIVE_FREEBLOCK_SIZE + 256;
        if (want > UINT32_MAX || AllocateBlock(uint32_t(want), &offset, &blockSize) != TAV_SUCCESS) {
            Report(QelReportLevel::Error, "Cannot enlarge free-block list of %s\n", m_Filename.c_str());
            return fail();
        }
        h.m_FreeBlockOffset = offset;
        h.m_FreeBlockSlots = blockSize / QEL_DISKARCHIVE_FREEBLOCK_SIZE;
        m_FreeBlockSlots = std::max<uint32_t>(h.m_FreeBlockSlots, uint32_t(m_FreeBlockList.size()));
    }
    // Set after both areas are placed, because each of them may have added or removed free blocks.
    h.m_FreeBlockCount = uint32_t(m_FreeBlockList.size());

    // All three areas are encoded completely before the file is touched. The directory and the
    // list have reached their final form here, so nothing below may allocate or free a block.
    std::vector<uint8_t> dirBytes(size_t(count) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
    for (uint32_t i = 0; i < count; ++i) {
        QelEncodeDirEntry(m_DirCache[i], dirBytes.data() + size_t(i) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
    }
    std::vector<uint8_t> freeBytes(m_FreeBlockList.size() * QEL_DISKARCHIVE_FREEBLOCK_SIZE);
    for (size_t i = 0; i < m_FreeBlockList.size(); ++i)
        QelEncodeFreeBlock(m_FreeBlockList[i], freeBytes.data() + i * QEL_DISKARCHIVE_FREEBLOCK_SIZE);
    uint8_t headerBytes[QEL_DISKARCHIVE_HEADER_SIZE];
    QelEncodeDiskArchiveHeader(h, headerBytes);

    // Only what differs from the file is written: an incremental link that
    // updates one entry rewrites a few bytes of the directory, not all of it.
    const std::vector<QelByteRun> dirRuns = ChangedRuns(dirBytes.data(), dirBytes.size(), h.m_DirOffset);
    // For an empty list the offset is 0 and there are no bytes; ChangedRuns then returns no runs,
    // so nothing is written over the header.
    const std::vector<QelByteRun> freeRuns = ChangedRuns(freeBytes.data(), freeBytes.size(), h.m_FreeBlockOffset);
    auto journalRuns = [this](const std::vector<QelByteRun>& runs, uint64_t base) {
        for (const QelByteRun& run : runs)
            if (!JournalRange(base + run.m_Begin, run.m_End - run.m_Begin))
                return false;
        return true;
    };
    // The old contents of all three areas go to the journal in one flush.
    if (!journalRuns(dirRuns, h.m_DirOffset) || !journalRuns(freeRuns, h.m_FreeBlockOffset) ||
        !JournalRange(0, sizeof headerBytes)) {
        Report(QelReportLevel::Error, "Cannot write back header of %s: %s\n", m_Filename.c_str(),
               std::strerror(errno));
        return fail();
    }
    // This has to come before the first write below. If the machine stops in between, the old
    // bytes must already be on disk, or a half-written directory could not be undone.
    if (m_Journal >= 0)
        SyncData(m_Journal);
    // Raises m_FileSize with each successful write, so that the bounds used by Load and FreeBlock
    // include areas just appended.
    auto write = [this](const void* data, uint64_t length, uint64_t offset) {
        if (!WriteArchiveFile(m_File, data, length, offset))
            return false;
        m_FileSize = std::max(m_FileSize, offset + length);
        return true;
    };

    auto writeRuns = [&write](const std::vector<uint8_t>& bytes, const std::vector<QelByteRun>& runs, uint64_t base) {
        for (const QelByteRun& run : runs)
            if (!write(bytes.data() + run.m_Begin, run.m_End - run.m_Begin, base + run.m_Begin))
                return false;
        return true;
    };
    if (!writeRuns(dirBytes, dirRuns, h.m_DirOffset)) {
        Report(QelReportLevel::Error, "Cannot write back directory of %s: %s\n", m_Filename.c_str(),
               std::strerror(errno));
        return fail();
    }
    if (!writeRuns(freeBytes, freeRuns, h.m_FreeBlockOffset)) {
        Report(QelReportLevel::Error, "Cannot write back free-block list of %s: %s\n", m_Filename.c_str(),
               std::strerror(errno));
        return fail();
    }
    if (!write(headerBytes, sizeof headerBytes, 0)) {
        Report(QelReportLevel::Error, "Cannot write back header of %s: %s\n", m_Filename.c_str(),
               std::strerror(errno));
        return fail();
    }
    m_HeaderDirty = 0;
    // The archive is flushed before the journal is committed. In the reverse order a crash between
    // the two could leave new bytes that never reached the disk and no way back to the old ones.
    SyncData(m_File);
    CommitJournal();
    // Nothing lies behind the total size: what is there was appended by a
    // change that was killed before it completed, and is given back now.
    if (m_FileSize > h.m_TotalSize && ::ftruncate(m_File, off_t(h.m_TotalSize)) == 0) {
        m_FileSize = m_CommittedSize = h.m_TotalSize;
        // Bytes of a mapping that lie on pages past the end of the file cannot be read without a
        // bus error. LoadDirect and ChangedRuns trust m_MapSize, so it has to shrink with the
        // file.
        m_MapSize = std::min<uint64_t>(m_MapSize, m_FileSize);
    }
    return TAV_SUCCESS;
}

// Compares the new bytes of an area with the file and returns the stretches to write, as positions
// relative to the area's start, in ascending order and without overlap. An area equal to the file
// gives no runs.
std::vector<QelDiskArchive::QelByteRun> QelDiskArchive::ChangedRuns(const uint8_t* bytes, size_t length, uint64_t offset) const
{
    std::vector<QelByteRun> runs;
    if (length == 0)
        return runs;
    // The file's current bytes are known from the mapping as far as it
    // reaches (it follows this object's own writes); anything past it, or
    // without a mapping, is written as it is.
    const uint64_t mapped = std::min(m_MapSize, m_FileSize);
    // Number of leading bytes that can be compared. With 1000 bytes mapped, an area of 300 bytes
    // at 900 has 100 known ones; the other 200 end up in a run without comparison.
    const size_t known = m_pMap == nullptr || offset >= mapped ? 0 : size_t(std::min<uint64_t>(length, mapped - offset));
    // Runs closer than this are written as one: a page is flushed as a
    // whole anyway, and each run costs a journal record and a write.
    constexpr size_t kJoin = 512;
    const uint8_t* old = known > 0 ? m_pMap + offset : nullptr;
    size_t at = 0;
    while (at < known) {
        // The next byte that differs, in steps of whole machine words where
        // they match.
        while (at + 8 <= known && std::memcmp(bytes + at, old + at, 8) == 0)
            at += 8;
        while (at < known && bytes[at] == old[at])
            ++at;
        if (at == known)
            break;
        // A run starts at the first differing byte and grows until 512 equal bytes in a row have
        // gone by. Differences at 10 and 300 give one run from 10 up to, but not including, 301;
        // differences at 10 and 1000 give two runs of one byte each.
        size_t end = at + 1, same = 0;
        while (end < known && same < kJoin) {
            same = bytes[end] == old[end] ? same + 1 : 0;
            ++end;
        }
        // The equal bytes counted last are taken off again, so the run ends right behind its last
        // differing byte.
        end -= same;
        if (!runs.empty() && at - runs.back().m_End < kJoin)
            runs.back().m_End = end;
        else
            runs.push_back({at, end});
        at = end;
    }
    // The part that could not be compared has to be written. It joins the last run when the gap is
    // short and otherwise starts its own at the first unknown byte.
    if (known < length) {
        if (!runs.empty() && known - runs.back().m_End < kJoin)
            runs.back().m_End = length;
        else
            runs.push_back({known, length});
    }
    return runs;
}

// Goes back to the last completed write-back by reopening the file. Changes collected since then
// while write-back was suspended are lost too, and pointers or references into the directory are
// no longer valid afterwards.
void QelDiskArchive::RevertToCommitted()
{
    // Copies are needed because ResetClosed clears all of these members before OpenThis is called.
    const std::string path = m_Filename;
    const int mode = m_FileFlags, lock = m_LockCount, suspended = m_WriteBackSuspended;
    // Without a journal nothing in the committed file was overwritten; what
    // was appended is cut off. A journal stays for the opening below to roll
    // back.
    if (m_Journal < 0)
        (void)::ftruncate(m_File, off_t(m_CommittedSize));
    CloseJournal();
    if (m_pMap != nullptr)
        ::munmap(const_cast<uint8_t*>(m_pMap), size_t(m_MapSize));
    m_pMap = nullptr;
    m_MapSize = 0;
    ::close(m_File);
    ResetClosed();
    if (OpenThis(path, mode) != TAV_SUCCESS)
        Report(QelReportLevel::Error, "QelDiskArchive file %s could not be read again after a failed write\n",
               path.c_str());
    // OpenThis sets both to 0. They are restored so that the caller, who still holds the lock,
    // finds the state it set up and its Unlock does not fail.
    m_LockCount = lock;
    m_WriteBackSuspended = suspended;
    NotifyManagers();
}

// ---------------------------------------------------------------------------
// Positioned I/O and the rollback journal

bool QelDiskArchive::WriteAt(const void* data, uint64_t length, uint64_t offset)
{
    if (m_File < 0)
        return false;
    // With 1000 committed bytes, a write at 500 saves and flushes the old bytes first, while one
    // at 1001 needs no journal because cutting the file undoes it. The new data is not flushed
    // here; WriteBackThis does that once for the data and the directory together.
    if (offset < m_CommittedSize) {
        if (!JournalRange(offset, length))
            return false;
        SyncData(m_Journal);
    }
    if (!WriteArchiveFile(m_File, data, length, offset))
        return false;
    m_FileSize = std::max(m_FileSize, offset + length);
    return true;
}

// ---------------------------------------------------------------------------
// Queries

uint32_t QelDiskArchive::GetStartupID(uint32_t archiveID)
{
    // In this and the other queries on a single archive, ID 0 means the object the call is made
    // on, not the whole chain. A closed archive yields 0.
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    return a != nullptr && a->m_pHeader ? a->m_pHeader->m_StartupResourceID : 0;
}

// Changes the header in memory and marks it dirty; it reaches the file with the next write-back or
// Close. Setting the same ID again causes no write.
void QelDiskArchive::SetStartupID(uint32_t id, uint32_t archiveID)
{
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    if (a != nullptr && a->m_pHeader && a->m_pHeader->m_StartupResourceID != id) {
        a->m_pHeader->m_StartupResourceID = id;
        a->m_HeaderDirty = 1;
    }
}

uint16_t QelDiskArchive::GetVersion(uint32_t archiveID)
{
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    return a != nullptr && a->m_pHeader ? a->m_pHeader->m_Version : 0;
}

// Hands out a pointer into the cache itself, not a copy. It holds until an entry is added or
// deleted, the archive is closed or a failed write-back reads it again. Entries come in ascending
// ID order.
enumOK QelDiskArchive::GetDirectory(uint32_t archiveID, const QelDiskArchiveDirEntry** entries, uint32_t* count)
{
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    if (a == nullptr || a->m_File < 0 || !a->m_pHeader || entries == nullptr || count == nullptr)
        return TAV_FAILURE;
    *entries = a->m_DirCache.data();
    *count = uint32_t(a->m_DirCache.size());
    return TAV_SUCCESS;
}

// Adds up the open archives from this object on, or just the named one; without a match both
// results are 0. The bytes are the total sizes from the headers, so directory areas, free blocks
// and gaps are included. Either pointer may be null.
void QelDiskArchive::GetArchiveInfo(uint32_t archiveID, uint32_t* entries, uint32_t* bytes)
{
    uint32_t e = 0, b = 0;
    for (QelDiskArchive* a = this; a != nullptr; a = a->m_pNext) {
        if ((archiveID == 0 || a->m_ArchiveID == archiveID) && a->m_pHeader) {
            e += uint32_t(a->m_DirCache.size());
            b += a->m_pHeader->m_TotalSize;
        }
    }
    if (entries)
        *entries = e;
    if (bytes)
        *bytes = b;
}

int QelDiskArchive::IsOpen(uint32_t archiveID)
{
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    return a != nullptr && a->m_File >= 0 && a->m_pHeader ? 1 : 0;
}

int QelDiskArchive::IsWritable(uint32_t archiveID)
{
    QelDiskArchive* a = archiveID == 0 ? this : FindArchive(archiveID);
    // IsOpen has already ruled out a null object, so the flags can be read. An archive that fell
    // back to read-only while opening gives 0 here.
    return IsOpen(archiveID) && a->m_FileFlags == DISKARCHIVE_FLAG_READWRITE ? 1 : 0;
}

// Enters the manager in each archive of the chain; those added later copy the list in their
// constructor. Adding it twice has no effect and still succeeds. The pointers are not owned, so a
// manager has to stay alive until it is removed or detached.
enumOK QelDiskArchive::AddManager(QelDiskArchiveManager* manager)
{
    if (manager == nullptr)
        return TAV_FAILURE;
    for (QelDiskArchive* a = FindArchive(1); a != nullptr; a = a->m_pNext)
        if (std::find(a->m_ManagerList.begin(), a->m_ManagerList.end(), manager) == a->m_ManagerList.end())
            a->m_ManagerList.push_back(manager);
    return TAV_SUCCESS;
}

// Takes the manager out of every archive of the chain and succeeds if at least one of them listed
// it.
enumOK QelDiskArchive::RemoveManager(QelDiskArchiveManager* manager)
{
    bool found = false;
    for (QelDiskArchive* a = FindArchive(1); a != nullptr; a = a->m_pNext) {
        auto it = std::find(a->m_ManagerList.begin(), a->m_ManagerList.end(), manager);
        if (it != a->m_ManagerList.end()) {
            a->m_ManagerList.erase(it);
            found = true;
        }
    }
    return found ? TAV_SUCCESS : TAV_FAILURE;
}

// ---------------------------------------------------------------------------
// Validity

int QelDiskArchive::IsValid(int dump)
{
    // Checks the whole chain from archive 1, whichever object is asked. IDs must run 1, 2, 3
    // without gaps and each neighbour must point back. It goes on after a fault, so that one call
    // reports them all.
    QelDiskArchive* first = FindArchive(1);
    if (first == nullptr || first->m_pPrev != nullptr)
        return 0;
    int valid = 1;
    uint32_t expected = 1;
    for (QelDiskArchive* a = first; a != nullptr; a = a->m_pNext, ++expected) {
        if (a->m_ArchiveID != expected || (a->m_pNext != nullptr && a->m_pNext->m_pPrev != a)) {
            Report(QelReportLevel::Error, "m_ArchiveID==%u (expected %u)\n", a->m_ArchiveID, expected);
            valid = 0;
        }
        if (!a->IsValidThis(dump))
            valid = 0;
    }
    return valid;
}

int QelDiskArchive::IsValidThis(int dump)
{
    // Reports the fault and returns 0 for the caller to store in valid. The checks of an open
    // archive carry on after it; only a wrong closed state or a missing header or name ends them
    // at once.
    auto fault = [this](const char* what) {
        Report(QelReportLevel::Error, "QelDiskArchive %u is invalid: %s\n", m_ArchiveID, what);
        return 0;
    };
    if (m_File < 0) {
        if (m_pHeader || !m_Filename.empty() || !m_DirCache.empty() || !m_FreeBlockList.empty() || m_FileFlags != 0)
            return fault("closed archive holds data");
        return 1;
    }
    if (!m_pHeader || m_Filename.empty())
        return fault("open archive without header or name");
    const QelDiskArchiveHeader& h = *m_pHeader;
    int valid = 1;
    if (QelCheckDiskArchiveHeader(h) != QelDiskArchiveHeaderCheck::Sound || h.m_Flags != 0)
        valid = fault("m_Version==3, m_Flags==0, m_DirCheckSum==0");
    // Adds up the space that is certainly in use, in 64 bits so that it cannot wrap. An empty
    // archive of 428 bytes that gets a block of 100 has 44 + 100 + 384 = 528 bytes in use and a
    // total of 530; the difference is the unused bytes around the block.
    uint64_t sum = 0;
    for (size_t i = 0; i < m_DirCache.size(); ++i) {
        const QelDiskArchiveDirEntry& e = m_DirCache[i];
        // Equal neighbours are a fault as well, since the binary search would find only one of two
        // entries with the same ID.
        if (i > 0 && m_DirCache[i - 1].m_ID >= e.m_ID)
            valid = fault("directory sorted by m_ID");
        if (e.m_Offset == 0 || e.m_Length == 0)
            valid = fault("m_Offset>0 && m_Length>0");
        if (uint64_t(e.m_Offset) + e.m_Length > h.m_TotalSize)
            valid = fault("m_Offset+m_Length<=m_TotalSize");
        sum += e.m_Length;
    }
    if (QEL_DISKARCHIVE_HEADER_SIZE + sum + uint64_t(h.m_DirSlots) * QEL_DISKARCHIVE_DIRENTRY_SIZE +
            uint64_t(h.m_FreeBlockSlots) * QEL_DISKARCHIVE_FREEBLOCK_SIZE >
        h.m_TotalSize)
        valid = fault("44+lengths+m_DirSlots*12+m_FreeBlockSlots*8<=m_TotalSize");
    for (size_t i = 0; i < m_FreeBlockList.size(); ++i) {
        // Equal sizes are allowed here, unlike equal IDs in the directory.
        if (i > 0 && m_FreeBlockList[i - 1].m_ByteSize > m_FreeBlockList[i].m_ByteSize)
            valid = fault("free-block list sorted by m_ByteSize");
        if (m_FreeBlockList[i].m_Offset == 0)
            valid = fault("free block m_Offset>0");
    }
    if (h.m_FreeBlockCount > h.m_FreeBlockSlots || m_FreeBlockList.size() > m_FreeBlockSlots)
        valid = fault("m_FreeBlockCount<=m_FreeBlockSlots");
    if (m_DirCache.size() > m_DirCacheSlots || h.m_DirEntryCount > m_DirCacheSlots)
        valid = fault("m_EntryCount<=m_DirCacheSlots");
    if (dump) {
        // The dump is gathered into one text and reported in a single call, so the report function
        // receives it as a whole.
        std::string text = TavFormat("\nDump of directory cache at $%p:\n", static_cast<const void*>(m_DirCache.data()));
        for (size_t i = 0; i < m_DirCache.size(); ++i)
            text += TavFormat("   [%04d]  ID=%04d at %07d size=%6d\n", int(i), int(m_DirCache[i].m_ID),
                              int(m_DirCache[i].m_Offset), int(m_DirCache[i].m_Length));
        text += TavFormat("\nDump of free-block list at $%p:\n", static_cast<const void*>(m_FreeBlockList.data()));
        for (size_t i = 0; i < m_FreeBlockList.size(); ++i)
            text += TavFormat("   %04d:  at %07d size=%6d\n\n", int(i), int(m_FreeBlockList[i].m_Offset),
                              int(m_FreeBlockList[i].m_ByteSize));
        Report(QelReportLevel::Warning, "%s", text.c_str());
    }
    return valid;
}

// ---------------------------------------------------------------------------

enumOK QelCreateEmptyDiskArchive(const std::string& path, std::string* error)
{
    const std::filesystem::path target(SystemPath(path));
    std::error_code ec;
    // An error in making the folders is not reported here; without them, opening the file below
    // fails and supplies the message.
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    QelDiskArchiveHeader header;
    // Lays out a header followed directly by 32 empty directory slots: the directory starts at 44
    // and the file has 44 + 384 = 428 bytes. The first 32 resources can then be added without
    // moving the directory.
    header.m_DirOffset = QEL_DISKARCHIVE_HEADER_SIZE;
    header.m_DirSlots = QEL_DISKARCHIVE_SPARE_SLOTS;
    header.m_TotalSize = QEL_DISKARCHIVE_HEADER_SIZE + QEL_DISKARCHIVE_SPARE_SLOTS * QEL_DISKARCHIVE_DIRENTRY_SIZE;
    std::vector<uint8_t> bytes(header.m_TotalSize, 0);
    QelEncodeDiskArchiveHeader(header, bytes.data());
    // The path counts as replaced only after Commit; a failure before that returns without calling
    // it.
    CTavSafeFile file(target);
    if (!file.Open(error))
        return TAV_FAILURE;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.File()) != bytes.size()) {
        if (error)
            *error = std::strerror(errno);
        return TAV_FAILURE;
    }
    if (!file.Commit(error))
        return TAV_FAILURE;
    // A journal of the file just replaced belongs to another inode and would
    // be ignored; remove it anyway.
    ::unlink(JournalPathOf(path).c_str());
    return TAV_SUCCESS;
}
