// The engine's in-memory cache of resources read from the disk archives.
// Callers ask by 32-bit resource ID and say how long the data may stay cached;
// the manager locates and loads the resource, keeps it, counts its users and
// frees it when its keep time has run out or its last user has released it.
// 32 buckets (ID modulo 32), each a flat array sorted by ID; a flat index from
// ID to the entry's place in its bucket spares the binary search of most
// requests.
#pragma once

#include "Diskarch/QelDiskArchive.h"
#include "QelCommon/QelClock.h"
#include "TavTypes.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// How long a requested resource stays cached; any other value n keeps it for at
// least n milliseconds after the request.
enum enumQelCacheTime : uint32_t {
    QEL_CACHETIME_FOREVER = 0,  // until the manager is flushed
    QEL_CACHETIME_DETACH = 1,   // the caller takes the data and frees it (delete[])
    QEL_CACHETIME_LOCK = 2,     // one more user; kept until the last one releases it
    QEL_CACHETIME_QUERY = 3,    // only when already loaded; never loads, never creates an entry
};

inline constexpr uint32_t QEL_RESOURCE_DEFAULT_KEEP = 8192;   // the manager's one-argument request
inline constexpr uint32_t QEL_RESOURCE_FAILURE_KEEP = 8192;   // how long a failed lookup is remembered
inline constexpr uint32_t QEL_KEEPUNTIL_NEVER = 0xFFFFFFFFu;

// Where the resources come from: the disk archive chain, or a test's fake.
class QelResourceSource {
public:
    virtual ~QelResourceSource() = default;
    // Fills the handle of the resource; failure when the archives lack it.
    virtual enumOK Locate(uint32_t id, QelDiskArchiveHandle* handle) = 0;
    // The located resource's bytes (new[], the caller's), with handle->m_BlockSize
    // set to their length; none on failure.
    virtual uint8_t* Load(QelDiskArchiveHandle* handle) = 0;
};

struct QelResourceEntry {
    uint32_t ID = 0;
    QelDiskArchiveHandle Handle;  // m_DirEntryIndex QEL_DISKARCHIVE_SEEKERROR: not located
    uint32_t LastAccess = 0;
    uint32_t KeepUntil = 0;
    uint8_t* pData = nullptr;
    int UserCount = 0;
    int Size = 0;
};

class QelResourceManager;

class QelResourceBucket {
public:
    static constexpr int GROWTH = 8;
    static constexpr int SHRINK_SLACK = 32;  // a shrunk array keeps at least this many spare slots

    std::vector<QelResourceEntry> m_pEntries;  // sorted by ID
    int m_SlotCount = GROWTH;
    int64_t m_LoadedBytes = 0;

    int Search(uint32_t id, bool* found) const;
    QelResourceEntry& Insert(int index, uint32_t id);
    void Remove(int index);
    void Shrink();
    void Recount();
    bool IsValid(int bucketIndex) const;
    void Destroy();
};

class QelResourceManager : private QelDiskArchiveManager {
public:
    static constexpr int BUCKET_COUNT = 32;

    explicit QelResourceManager(QelClock clock = QelSystemTime);
    ~QelResourceManager() override;
    QelResourceManager(const QelResourceManager&) = delete;
    QelResourceManager& operator=(const QelResourceManager&) = delete;

    enumOK Initialise();
    enumOK Shutdown();
    bool IsInitialised() const { return m_Initialised; }

    // Registers with the archive (none: detaches), which then tells the manager
    // when its contents change.
    enumOK SetDiskArchive(QelDiskArchive* archive);
    void DetachFromArchive() { SetDiskArchive(nullptr); }
    QelDiskArchive* GetDiskArchive() const { return m_pDiskArchive; }
    // Another source of resources (tests); the manager does not own it.
    void SetSource(QelResourceSource* source);

    void* GetResource(uint32_t id, uint32_t cacheTime);
    void* GetResource(uint32_t id) { return GetResource(id, QEL_RESOURCE_DEFAULT_KEEP); }
    void ReleaseResource(uint32_t id);
    // Replaces the loaded data (new[]; the manager owns it from now on).
    enumOK ResubstituteResource(uint32_t id, void* data, int size = -1);
    enumOK GetResourceAsync(uint32_t id, uint32_t cacheTime);

    enumOK PurgeExpired();
    enumOK ForgetLocations();
    enumOK ReleaseIdleEntries();
    bool IsValid();

    // Frees a block the manager handed out (a detached resource).
    static void ReleasePointer(void* pointer);

    // Statistics.
    int GetEntryCount();
    int GetSlotTotal();
    int64_t GetCacheSize();
    int GetUserCount(uint32_t id);
    // The entry's copy (for inspection), or false when there is none.
    bool GetEntry(uint32_t id, QelResourceEntry* entry);
    // The loader thread starts with the first asynchronous request after
    // Initialise, not before: a command that makes none starts no thread.
    bool HasLoaderThread();
    int GetThreadCommand();

    // For tests: how often the loader thread was woken.
    int GetThreadWakeCount();

private:
    void DiskArchiveChanged(QelDiskArchive& archive, uint32_t archiveID) override;
    void DiskArchiveDetached(QelDiskArchive& archive) override;
    // Under m_ThreadLock: starts the loader thread when it is allowed and not
    // running; false when there is none.
    bool StartLoaderLocked();
    bool Usable(const char* what, uint32_t id) { return m_Initialised || ReportUnusable(what, id); }
    bool ReportUnusable(const char* what, uint32_t id);
    // Usable, and the ID is one a resource can have (0 is none: an entry of
    // ID 0 would break the buckets' order).
    bool UsableID(const char* what, uint32_t id) { return Usable(what, id) && (id != 0 || ReportZeroID(what)); }
    static bool ReportZeroID(const char* what);
    // Runs work on the entry array of each bucket that has entries, then shrinks
    // and recounts those buckets and the totals; work takes removed IDs out of
    // the index (ForgetIndex).
    template <class Work>
    void RunPass(Work work);
    void LoaderThread();
    void StopThread();
    void DestroyBuckets();
    uint32_t Now() const { return m_SystemClock ? QelSystemTimeInline() : m_Clock(); }

    // Unlocked bodies of the public operations (the caller holds m_Lock).
    void SetDiskArchiveLocked(QelDiskArchive* archive);
    enumOK ForgetLocationsLocked();
    bool IsValidLocked() const;

    // The entry of the ID in its bucket: *found, and its index (or the insertion
    // index). Tries the place the ID has when the bucket's IDs are dense from its
    // first one, then the index; the bucket's binary search decides.
    int Find(const QelResourceBucket& bucket, uint32_t id, bool* found);
    void RememberIndex(uint32_t id, int index);
    void ForgetIndex(uint32_t id);
    static int IndexBitsFor(int entries);
    void RebuildIndex();

    // One slot of the index: the ID (0: empty) and its entry's index in the
    // bucket when last seen. Entries move when others are inserted before them
    // or removed, so a slot is only a hint: Find checks the entry's ID.
    struct IndexSlot {
        uint32_t ID;
        uint32_t Index;
    };
    static constexpr int INDEX_PROBES = 4;       // slots tried from an ID's home slot
    static constexpr int INDEX_MIN_BITS = 6;
    std::vector<IndexSlot> m_Index;             // 2^bits slots + INDEX_PROBES - 1
    int m_IndexBits = 0;
    uint32_t m_BucketsInUse = 0;  // bit b: bucket b may have entries or spare slots to shrink

    QelClock m_Clock;
    bool m_SystemClock = false;  // m_Clock is QelSystemTime: its clock is read inline
    std::mutex m_Lock;  // not recursive: public operations never call each other under it
    std::vector<QelResourceBucket> m_pBuckets;
    bool m_Initialised = false;
    int m_EntryCount = 0;
    int m_SlotTotal = 0;
    int64_t m_CacheSize = 0;
    QelDiskArchive* m_pDiskArchive = nullptr;
    QelResourceSource* m_pSource = nullptr;
    class CArchiveSource;
    std::unique_ptr<CArchiveSource> m_pArchiveSource;

    std::thread m_ThreadHandle;  // m_ThreadLock guards its start and its stop
    std::mutex m_ThreadLock;
    bool m_LoaderAllowed = false;  // between Initialise and Shutdown
    std::condition_variable m_hThreadSignal;
    bool m_Signalled = false;
    int m_ThreadCommand = 0;  // 0 idle, 1 quit, 2 load request, 3 acknowledged
    int m_WakeCount = 0;
    std::vector<uint32_t> m_pLoadStack;
};

// The process's one resource manager (created and destroyed with the project).
extern QelResourceManager* global_pResourceManager;
QelResourceManager* QelGetResourceManager();
