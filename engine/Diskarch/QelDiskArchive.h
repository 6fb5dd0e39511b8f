// Disk archives (".wad"): a 44-byte "DATA" header, resource blocks, a sorted
// directory of 12-byte entries and a free-block list. One QelDiskArchive object
// handles one file; up to eight objects form a chain (archive IDs 1, 2, ...)
// and every operation that takes an archive ID either works on its own file or
// passes the call along the chain. The game engine reads these files, so the
// layout is binding byte for byte.
//
// Archive IDs: 0 means any archive for reads and searches, all archives for
// Close, Lock, Unlock and WriteBack, and this (the first) archive for the
// queries GetStartupID, GetVersion, GetDirectory, IsOpen and IsWritable.
//
// In-place changes are crash safe: before any byte of the committed file is
// overwritten its old contents go to a rollback journal beside the archive
// (the archive's name plus ".jnl"), flushed first; a completed WriteBack
// discards the journal and the next Open replays one that was left behind.
#pragma once

#include "TavTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint16_t QEL_DISKARCHIVE_HEADER_VERSION = 3;
inline constexpr int32_t QEL_DISKARCHIVE_SEEKERROR = -1;
inline constexpr uint32_t QEL_DISKARCHIVE_HEADER_SIZE = 44;
inline constexpr uint32_t QEL_DISKARCHIVE_DIRENTRY_SIZE = 12;
inline constexpr uint32_t QEL_DISKARCHIVE_FREEBLOCK_SIZE = 8;
inline constexpr uint32_t QEL_DISKARCHIVE_SPARE_SLOTS = 32;
inline constexpr int QEL_DISKARCHIVE_MAX_CHAIN = 8;

// m_FileFlags values; also the mode argument of Open.
enum : uint16_t {
    DISKARCHIVE_FLAG_UNKNOWN = 0,
    DISKARCHIVE_FLAG_READONLY = 1,
    DISKARCHIVE_FLAG_READWRITE = 2,
};

// The header as it lies in the file (little-endian on disk; this struct holds
// host values, converted on read and write).
struct QelDiskArchiveHeader {
    char m_Magic[4] = {'D', 'A', 'T', 'A'};
    uint32_t m_DirEntryCount = 0;
    uint32_t m_DirOffset = 0;
    uint32_t m_DirSlots = 0;
    uint32_t m_DirCheckSum = 0;
    uint16_t m_Version = QEL_DISKARCHIVE_HEADER_VERSION;
    uint16_t m_Flags = 0;
    uint32_t m_TotalSize = 0;
    uint32_t m_FreeBlockCount = 0;
    uint32_t m_FreeBlockSlots = 0;
    uint32_t m_FreeBlockOffset = 0;
    uint32_t m_StartupResourceID = 0;
};

struct QelDiskArchiveDirEntry {
    uint32_t m_ID;
    uint32_t m_Offset;
    uint32_t m_Length;
};

struct QelDiskArchiveFreeBlock {
    uint32_t m_Offset;
    uint32_t m_ByteSize;
};

// Where an entry lies: archive, directory index and the block's length (after
// a Load, the length of the data delivered). The fourth word is zeroed.
struct QelDiskArchiveHandle {
    uint32_t m_ArchiveID = 0;
    int32_t m_DirEntryIndex = QEL_DISKARCHIVE_SEEKERROR;
    uint32_t m_BlockSize = 0;
    uint32_t m_Reserved = 0;
};

class QelDiskArchive;

// A resource manager attached to the archives (AddManager). It is told when an
// archive it reads from writes back or closes, and must then forget every
// location and every cached byte of that archive. DiskArchiveDetached tells it
// that the archive is shutting down and must not be used any more.
class QelDiskArchiveManager {
public:
    virtual ~QelDiskArchiveManager() = default;
    virtual void DiskArchiveChanged(QelDiskArchive& archive, uint32_t archiveID) = 0;
    virtual void DiskArchiveDetached(QelDiskArchive&) {}
};

// Receives the class's debug reports (failures and traces, each text ending in
// a line feed). By default they go to the trace channel (TavTrace).
enum class QelReportLevel { Error, Warning };
using QelDiskArchiveReportFunction = std::function<void(QelReportLevel level, const std::string& text)>;

class QelDiskArchive {
public:
    QelDiskArchive();  // a closed first object of a chain (archive ID 1)
    ~QelDiskArchive();  // detaches and notifies the managers, closes the chain

    QelDiskArchive(const QelDiskArchive&) = delete;
    QelDiskArchive& operator=(const QelDiskArchive&) = delete;

    // mode DISKARCHIVE_FLAG_READONLY or DISKARCHIVE_FLAG_READWRITE (falls back to
    // read-only). Result: the archive ID, or 0 on failure.
    uint32_t Open(const std::string& path, int mode);
    // Writes back and closes the archives (0: the whole chain; objects behind
    // this one are deleted).
    enumOK Close(uint32_t archiveID = 0);

    enumOK GetHandle(uint32_t id, QelDiskArchiveHandle* handle, uint32_t archiveID = 0);
    // Binary search in this archive's directory: the entry's index with
    // *found 1, or the insertion index with *found 0; QEL_DISKARCHIVE_SEEKERROR
    // without a directory.
    int32_t SearchDirectory(uint32_t id, int* found);

    // Loaded data is allocated with new[] and is the caller's to delete[].
    uint8_t* Load(uint32_t id);
    uint8_t* Load(QelDiskArchiveHandle* handle);
    enumOK LoadPart(void* address, const QelDiskArchiveHandle* handle, uint32_t offset, uint32_t length);
    // Raw read from this archive: `length` bytes at entry `index`'s offset + `offset`.
    enumOK LoadDirect(void* address, int32_t index, uint32_t offset, uint32_t length);

    enumOK Lock(uint32_t archiveID = 0);
    enumOK Unlock(uint32_t archiveID = 0);
    int IsLocked(uint32_t archiveID = 0);

    enumOK UpdateBlock(uint32_t id, const void* data, uint32_t length, uint32_t archiveID = 0);
    enumOK DeleteBlock(uint32_t id, uint32_t archiveID = 0);
    enumOK WriteBack(uint32_t archiveID = 0);
    void SetWriteBackSuspended(int suspended, uint32_t archiveID = 0);

    uint32_t GetStartupID(uint32_t archiveID = 0);
    void SetStartupID(uint32_t id, uint32_t archiveID = 0);
    uint16_t GetVersion(uint32_t archiveID = 0);
    // The in-memory directory (valid until the next change) of an open archive.
    enumOK GetDirectory(uint32_t archiveID, const QelDiskArchiveDirEntry** entries, uint32_t* count);
    // Entry count and m_TotalSize; with archive ID 0 summed over the chain.
    void GetArchiveInfo(uint32_t archiveID, uint32_t* entries, uint32_t* bytes);
    int IsOpen(uint32_t archiveID = 0);
    int IsWritable(uint32_t archiveID = 0);

    enumOK AddManager(QelDiskArchiveManager* manager);
    enumOK RemoveManager(QelDiskArchiveManager* manager);

    // 1 when every invariant of the chain holds in memory; dump 1 also prints
    // the directories and free-block lists through the report function.
    int IsValid(int dump = 0);
    // The problems of this archive's file as found when it was opened (see
    // QelDiskArchiveCheck.h): while there are any, nothing is written to it.
    const std::vector<std::string>& GetProblems() const { return m_Problems; }

    // Read access for the command line's inspection.
    QelDiskArchive* GetPrev() const { return m_pPrev; }
    QelDiskArchive* GetNext() const { return m_pNext; }
    uint32_t GetArchiveID() const { return m_ArchiveID; }
    QelDiskArchive* FindArchive(uint32_t archiveID);  // null when not in the chain
    const std::string& GetFilename() const { return m_Filename; }
    const QelDiskArchiveHeader* GetHeader() const { return m_pHeader.get(); }  // null when closed
    const std::vector<QelDiskArchiveFreeBlock>& GetFreeBlockList() const { return m_FreeBlockList; }
    uint64_t GetFileSize() const { return m_FileSize; }
    int IsWriteBackSuspended() const { return m_WriteBackSuspended; }
    // Applies to the whole chain, also to objects created later.
    void SetReportFunction(QelDiskArchiveReportFunction report);

private:
    void Report(QelReportLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    explicit QelDiskArchive(QelDiskArchive* prev);  // the next object of a chain
    void ResetClosed();
    enumOK OpenThis(const std::string& path, int mode);
    void CloseThis();
    void NotifyManagers();
    int IsValidThis(int dump);

    enumOK AllocateBlock(uint32_t size, uint32_t* offset, uint32_t* blockSize);
    void FreeBlock(uint32_t size, uint32_t offset);
    enumOK UpdateThis(uint32_t id, const void* data, uint32_t length);
    enumOK DeleteThis(uint32_t id);
    enumOK WriteBackThis();
    // The parts of `length` bytes, meant for `offset` of the file, that differ
    // from what the file holds there (as [begin, end) within the bytes).
    struct QelByteRun {
        size_t m_Begin;
        size_t m_End;
    };
    std::vector<QelByteRun> ChangedRuns(const uint8_t* bytes, size_t length, uint64_t offset) const;
    // After a failed write-back: the file back as it was at the last
    // completed one, and read again (lock and suspension stay).
    void RevertToCommitted();
    bool RefuseDamaged();

    // Positioned I/O; writes that overlap the committed file are journaled first.
    bool WriteAt(const void* data, uint64_t length, uint64_t offset);
    bool JournalRange(uint64_t offset, uint64_t length);
    void CommitJournal();
    void CloseJournal();
    bool ReplayJournal(const std::string& path);

    QelDiskArchive* m_pPrev = nullptr;
    QelDiskArchive* m_pNext = nullptr;
    int m_File = -1;  // file descriptor, -1 when closed
    uint16_t m_FileFlags = DISKARCHIVE_FLAG_UNKNOWN;
    uint32_t m_ArchiveID = 1;
    std::string m_Filename;
    int m_HeaderDirty = 0;
    int m_WriteBackSuspended = 0;
    int m_LockCount = 0;
    std::unique_ptr<QelDiskArchiveHeader> m_pHeader;
    std::vector<QelDiskArchiveDirEntry> m_DirCache;    // the entries in use
    std::vector<QelDiskArchiveFreeBlock> m_FreeBlockList;
    uint32_t m_DirCacheSlots = 0;
    uint32_t m_FreeBlockSlots = 0;
    std::vector<QelDiskArchiveManager*> m_ManagerList;
    std::shared_ptr<QelDiskArchiveReportFunction> m_pReport;

    std::vector<std::string> m_Problems;  // of the file as opened

    uint64_t m_FileSize = 0;       // the file's real length, as known to this object
    uint64_t m_CommittedSize = 0;  // its length at the last completed write-back
    int m_Journal = -1;            // open journal of the running change, or -1
    std::string m_JournalPath;
    bool m_JournalBusy = false;    // another process was changing the file at Open
    // Reads come from a read-only shared mapping of the file as it was at Open
    // (coherent with this object's own writes); beyond it they use pread.
    const uint8_t* m_pMap = nullptr;
    uint64_t m_MapSize = 0;
};

// Writes an empty archive as the maintenance "clear" leaves it: the header,
// 32 empty directory slots and nothing else (428 bytes), through a temporary
// file and a rename. Failure: TAV_FAILURE with the reason in *error.
enumOK QelCreateEmptyDiskArchive(const std::string& path, std::string* error);

// The journal's and the file's data are flushed to the disk (fdatasync) at
// the points the crash safety rests on: the journal before any in-place write,
// the file before its journal is discarded. A test installs its own function
// to watch that order; an empty one restores fdatasync. Not for use while
// another thread writes an archive.
void QelSetDiskArchiveSync(std::function<void(int fd)> sync);

// Test seam for a full disk: when set, each write to an archive file first
// asks how many of its bytes fit (from the offset given); fewer are written
// and the write fails with ENOSPC.
using QelDiskArchiveSpaceFunction = uint64_t (*)(uint64_t offset, uint64_t length);
extern QelDiskArchiveSpaceFunction global_pDiskArchiveSpace;

// The process's one archive chain (created and destroyed by the project document).
extern QelDiskArchive* global_pDiskArchive;
QelDiskArchive* QelGetDiskArchive();
