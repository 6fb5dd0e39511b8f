/*
 * Caches resources by ID: it loads them on demand through one source (a disk archive or a caller's
 * own) and frees them by lock count, deadline or an explicit pass. The ID modulo BUCKET_COUNT
 * picks a bucket sorted by ID; a hash index of hints shortens the search and is checked against
 * the bucket before use. m_Lock guards the cache, the source and the index, m_ThreadLock the
 * loader thread's command and queue. Initialise must come before requests and before a disk
 * archive is attached; Shutdown empties everything, after which Initialise works again.
 */
#include "ResManag/QelResourceManager.h"

#include "QelCommon/QelErrorChannel.h"
#include "TavTrace.h"

#include <algorithm>
#include <bit>
#include <cstring>

QelResourceManager* global_pResourceManager = nullptr;

QelResourceManager* QelGetResourceManager()
{
    return global_pResourceManager;
}

// ---------------------------------------------------------------------------
// The disk archive as a source

class QelResourceManager::CArchiveSource : public QelResourceSource {
public:
    explicit CArchiveSource(QelDiskArchive* archive) : m_pArchive(archive) {}
    enumOK Locate(uint32_t id, QelDiskArchiveHandle* handle) override
    {
        // Success alone is not enough: a handle without a directory entry counts as not found, so
        // GetResource does not go on to load it.
        if (m_pArchive->GetHandle(id, handle, 0) != TAV_SUCCESS || handle->m_DirEntryIndex == QEL_DISKARCHIVE_SEEKERROR)
            return TAV_FAILURE;
        return TAV_SUCCESS;
    }
    uint8_t* Load(QelDiskArchiveHandle* handle) override { return m_pArchive->Load(handle); }

private:
    QelDiskArchive* m_pArchive;
};

// ---------------------------------------------------------------------------
// Buckets

int QelResourceBucket::Search(uint32_t id, bool* found) const
{
    // If the ID is missing, the result is the position where Insert keeps the order, possibly the
    // end: with IDs 32 and 96, a search for 64 gives 1 and found is false.
    auto it = std::lower_bound(m_pEntries.begin(), m_pEntries.end(), id,
                               [](const QelResourceEntry& e, uint32_t v) { return e.ID < v; });
    *found = it != m_pEntries.end() && it->ID == id;
    return static_cast<int>(it - m_pEntries.begin());
}

QelResourceEntry& QelResourceBucket::Insert(int index, uint32_t id)
{
    // Room grows in steps of GROWTH, so that most insertions do not reallocate. The reference
    // returned holds only until the next insertion or removal in this bucket.
    if (static_cast<int>(m_pEntries.size()) >= m_SlotCount)
        m_SlotCount += GROWTH;
    m_pEntries.reserve(static_cast<size_t>(m_SlotCount));
    QelResourceEntry entry;
    entry.ID = id;
    return *m_pEntries.insert(m_pEntries.begin() + index, entry);
}

void QelResourceBucket::Remove(int index)
{
    m_pEntries.erase(m_pEntries.begin() + index);
}

void QelResourceBucket::Shrink()
{
    int count = static_cast<int>(m_pEntries.size());
    // Leaves room for twice the entries or for SHRINK_SLACK spare ones, whichever is more. A new
    // vector is swapped in because erasing from a vector does not lower its capacity.
    int target = std::max(2 * count, count + SHRINK_SLACK);
    if (m_SlotCount >= target) {
        m_SlotCount = target;
        std::vector<QelResourceEntry> copy;
        copy.reserve(static_cast<size_t>(target));
        copy.assign(m_pEntries.begin(), m_pEntries.end());
        m_pEntries.swap(copy);
    }
}

void QelResourceBucket::Recount()
{
    // Size stays in an entry after its data is freed, so only entries that hold data may be
    // summed.
    m_LoadedBytes = 0;
    for (const auto& e : m_pEntries)
        if (e.pData)
            m_LoadedBytes += e.Size;
}

bool QelResourceBucket::IsValid(int) const
{
    // Starting at 0 and testing with <= also catches ID 0 and duplicates: IDs 32, 64, 64 fail at
    // slot 2.
    uint32_t previous = 0;
    for (size_t i = 0; i < m_pEntries.size(); ++i) {
        if (m_pEntries[i].ID <= previous) {
            QelReportErrorF("QelResourceBucket slot %d has ID %d and is not correctly sorted (previous ID: %d)\n",
                            static_cast<int>(i), static_cast<int>(m_pEntries[i].ID), static_cast<int>(previous));
            return false;
        }
        previous = m_pEntries[i].ID;
    }
    return true;
}

void QelResourceBucket::Destroy()
{
    for (auto& e : m_pEntries) {
        // Remaining users are reported, but the data is freed all the same; their pointers end
        // here.
        if (e.UserCount > 0)
            QelReportErrorF("Resource $%0X still has %d users at QelResourceBucket destructor\n", e.ID, e.UserCount);
        delete[] e.pData;
        e.pData = nullptr;
    }
    m_pEntries.clear();
    m_LoadedBytes = 0;
}

// ---------------------------------------------------------------------------
// The index from ID to bucket entry

namespace {

// Fibonacci hashing: consecutive IDs land on evenly spread slots.
inline size_t IndexHome(uint32_t id, int bits)
{
    // The product wraps to 32 bits and its top bits become the slot: ID 1 with 10 bits gives
    // 2654435769 >> 22 = 632. bits must not be 0, as a shift by 32 is undefined; callers test
    // m_IndexBits first.
    return static_cast<size_t>((id * 2654435769u) >> (32 - bits));
}

}  // namespace

// Tries an arithmetic guess, then the hash index, then the binary search. The first two count only
// if the entry they point at really has the ID, so an outdated hint costs time but cannot yield a
// wrong entry. A successful binary search refreshes the hint. For a missing ID the result is the
// insertion position from Search. The caller holds m_Lock.
inline int QelResourceManager::Find(const QelResourceBucket& bucket, uint32_t id, bool* found)
{
    const std::vector<QelResourceEntry>& entries = bucket.m_pEntries;
    if (!entries.empty()) {
        // Dense IDs: the k-th entry holds the first ID + 32 k.
        const uint32_t guess = (id - entries.front().ID) / BUCKET_COUNT;
        // In a bucket with IDs 5, 37, 69, ID 69 gives (69 - 5) / 32 = 2. For an ID below the first
        // the unsigned difference wraps, and these tests reject the guess.
        if (guess < entries.size() && entries[guess].ID == id) {
            *found = true;
            return static_cast<int>(guess);
        }
    }
    if (m_IndexBits != 0) {
        const IndexSlot* slot = &m_Index[IndexHome(id, m_IndexBits)];
        for (int k = 0; k < INDEX_PROBES; ++k) {
            // An empty slot does not end the probe, because ForgetIndex can leave a hole in front
            // of a match.
            if (slot[k].ID != id)
                continue;
            const uint32_t index = slot[k].Index;
            if (index < entries.size() && entries[index].ID == id) {
                *found = true;
                return static_cast<int>(index);
            }
            break;  // the entry has moved or gone
        }
    }
    const int index = bucket.Search(id, found);
    if (*found)
        RememberIndex(id, index);
    return index;
}

void QelResourceManager::RememberIndex(uint32_t id, int index)
{
    // ID 0 marks an empty slot and so can never be stored.
    if (m_IndexBits == 0 || id == 0)
        return;
    IndexSlot* slot = &m_Index[IndexHome(id, m_IndexBits)];
    IndexSlot* target = nullptr;
    for (int k = 0; k < INDEX_PROBES; ++k) {
        // The scan goes on past an empty slot, so that an ID stored further along is updated and
        // not entered a second time.
        if (slot[k].ID == id) {
            target = &slot[k];
            break;
        }
        if (!target && slot[k].ID == 0)
            target = &slot[k];
    }
    if (!target)
        target = slot;  // all taken: the home slot's ID goes back to the binary search
    *target = IndexSlot{id, static_cast<uint32_t>(index)};
}

void QelResourceManager::ForgetIndex(uint32_t id)
{
    if (m_IndexBits == 0)
        return;
    IndexSlot* slot = &m_Index[IndexHome(id, m_IndexBits)];
    for (int k = 0; k < INDEX_PROBES; ++k)
        if (slot[k].ID == id)
            slot[k] = IndexSlot{0, 0};
}

int QelResourceManager::IndexBitsFor(int entries)
{
    // At most half the slots in use.
    int bits = INDEX_MIN_BITS;
    // 600 entries need 1200 slots, hence 11 bits (2048), unless INDEX_MIN_BITS is already higher.
    while ((size_t(1) << bits) < 2 * static_cast<size_t>(entries))
        ++bits;
    return bits;
}

void QelResourceManager::RebuildIndex()
{
    // Run when an insertion fills more than half the slots, or when a pass leaves the index at
    // least four times as large as needed; the gap between the two keeps it from being resized
    // back and forth.
    const int bits = IndexBitsFor(m_EntryCount);
    // The extra INDEX_PROBES - 1 slots let a probe that starts at the last home slot run on
    // without wrapping or leaving the vector.
    const size_t size = (size_t(1) << bits) + INDEX_PROBES - 1;
    if (m_Index.size() == size)
        std::fill(m_Index.begin(), m_Index.end(), IndexSlot{0, 0});
    else
        std::vector<IndexSlot>(size, IndexSlot{0, 0}).swap(m_Index);
    m_IndexBits = bits;
    // Clearing the lowest set bit each round visits just the buckets in use: mask 10100 in binary
    // gives bucket 2, then 4.
    for (uint32_t mask = m_BucketsInUse; mask != 0; mask &= mask - 1) {
        const QelResourceBucket& bucket = m_pBuckets[static_cast<size_t>(std::countr_zero(mask))];
        for (size_t i = 0; i < bucket.m_pEntries.size(); ++i)
            RememberIndex(bucket.m_pEntries[i].ID, static_cast<int>(i));
    }
}

// ---------------------------------------------------------------------------
// Life cycle

QelResourceManager::QelResourceManager(QelClock clock) : m_Clock(std::move(clock))
{
    // target returns null unless the function holds exactly a plain function pointer, so a test's
    // lambda leaves the flag false. It reads m_Clock because the parameter has already been moved
    // from.
    auto* function = m_Clock.target<uint32_t (*)()>();
    m_SystemClock = function && *function == &QelSystemTime;
}

QelResourceManager::~QelResourceManager()
{
    if (m_Initialised)
        Shutdown();
    else if (m_pDiskArchive)
        SetDiskArchive(nullptr);
}

enumOK QelResourceManager::Initialise()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Refuses a second call, and also an archive attached beforehand.
    if (m_Initialised || m_pDiskArchive || m_EntryCount != 0 || m_CacheSize != 0)
        return TAV_FAILURE;
    m_pBuckets.assign(BUCKET_COUNT, QelResourceBucket());
    m_EntryCount = 0;
    m_SlotTotal = BUCKET_COUNT * QelResourceBucket::GROWTH;
    m_CacheSize = 0;
    m_BucketsInUse = 0;
    RebuildIndex();
    {
        // Here m_ThreadLock is taken while m_Lock is held; code that needs both must keep this
        // order to avoid a deadlock.
        std::lock_guard<std::mutex> threadGuard(m_ThreadLock);
        m_ThreadCommand = 0;
        m_Signalled = false;
        m_LoaderAllowed = true;
    }
    m_Initialised = true;
    return TAV_SUCCESS;
}

bool QelResourceManager::StartLoaderLocked()
{
    // The caller holds m_ThreadLock. The thread is created by the first asynchronous request only;
    // it then blocks on that lock until the caller has queued its work.
    if (m_ThreadHandle.joinable())
        return true;
    if (!m_LoaderAllowed)
        return false;
    try {
        m_ThreadHandle = std::thread(&QelResourceManager::LoaderThread, this);
    } catch (const std::exception&) {
        // Reported once: the requests go on without a thread.
        m_LoaderAllowed = false;
        QelReportError("Unable to create QelResourceManager asynchronous loading thread\n");
        return false;
    }
    return true;
}

bool QelResourceManager::HasLoaderThread()
{
    std::lock_guard<std::mutex> guard(m_ThreadLock);
    return m_ThreadHandle.joinable();
}

void QelResourceManager::StopThread()
{
    std::thread loader;
    {
        std::lock_guard<std::mutex> guard(m_ThreadLock);
        // Cleared under the lock together with moving the handle out, so that a later
        // GetResourceAsync can neither start a new thread nor overwrite the stop command.
        m_LoaderAllowed = false;
        if (!m_ThreadHandle.joinable())
            return;
        m_ThreadCommand = 1;
        m_Signalled = true;
        loader = std::move(m_ThreadHandle);
    }
    m_hThreadSignal.notify_one();
    // Joined without holding m_ThreadLock, which the thread needs to wake up and read the command.
    loader.join();  // the thread acknowledges with 3 and ends
}

void QelResourceManager::LoaderThread()
{
    std::unique_lock<std::mutex> lock(m_ThreadLock);
    for (;;) {
        // The flag makes a signal sent before the wait count and ignores spurious wake-ups.
        // Signals do not add up: three requests made before the thread wakes give one wake, which
        // handles the whole queue. The lock is held except while waiting.
        m_hThreadSignal.wait(lock, [this] { return m_Signalled; });
        m_Signalled = false;  // an auto-reset event
        ++m_WakeCount;
        if (m_ThreadCommand == 1) {
            m_ThreadCommand = 3;
            return;
        }
        if (m_ThreadCommand == 2) {
            // The request queue is a placeholder: the next synchronous request loads.
            m_pLoadStack.clear();
            m_ThreadCommand = 3;
        }
    }
}

void QelResourceManager::DestroyBuckets()
{
    // The caller holds m_Lock. With the buckets gone no ID can be looked up, so m_Initialised must
    // be cleared under the same lock. The counters return to 0 because Initialise checks them.
    for (auto& bucket : m_pBuckets)
        bucket.Destroy();
    m_pBuckets.clear();
    m_BucketsInUse = 0;
    m_Index.clear();
    m_IndexBits = 0;
    m_EntryCount = 0;
    m_SlotTotal = 0;
    m_CacheSize = 0;
}

enumOK QelResourceManager::Shutdown()
{
    // Called before m_Lock is taken here, since it locks that mutex itself and the mutex is not
    // recursive.
    SetDiskArchive(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        DestroyBuckets();
        m_pSource = nullptr;
        m_Initialised = false;
    }
    StopThread();
    std::lock_guard<std::mutex> guard(m_ThreadLock);
    // The stop command may have replaced a queue command the thread had not seen yet, so IDs can
    // be left over.
    m_pLoadStack.clear();
    return TAV_SUCCESS;
}

enumOK QelResourceManager::SetDiskArchive(QelDiskArchive* archive)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    SetDiskArchiveLocked(archive);
    return TAV_SUCCESS;
}

void QelResourceManager::SetDiskArchiveLocked(QelDiskArchive* archive)
{
    // The caller holds m_Lock. The manager unregisters from the old archive before registering
    // with the new one, so at most one archive sends it notices.
    if (m_pDiskArchive)
        m_pDiskArchive->RemoveManager(this);
    m_pDiskArchive = archive;
    m_pArchiveSource.reset();
    m_pSource = nullptr;
    if (archive) {
        m_pArchiveSource = std::make_unique<CArchiveSource>(archive);
        m_pSource = m_pArchiveSource.get();
        archive->AddManager(this);
    }
}

void QelResourceManager::SetSource(QelResourceSource* source)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Detaching the archive also clears m_pSource, so the new source is stored afterwards. The
    // manager does not delete it; the caller keeps it alive while it is set.
    if (m_pDiskArchive)
        SetDiskArchiveLocked(nullptr);
    m_pSource = source;
}

void QelResourceManager::DiskArchiveChanged(QelDiskArchive&, uint32_t)
{
    // Takes m_Lock, so the archive must not send this notice from a call made under that lock.
    // Whatever changed, all locations are dropped.
    ForgetLocations();
}

void QelResourceManager::DiskArchiveDetached(QelDiskArchive& archive)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // A notice from an archive that has since been replaced leaves the current one alone.
    if (m_pDiskArchive == &archive) {
        // The archive is going: its locations are worthless, and it must not be
        // called again (not even to unregister).
        m_pDiskArchive = nullptr;
        m_pArchiveSource.reset();
        m_pSource = nullptr;
        ForgetLocationsLocked();
    }
}

bool QelResourceManager::ReportUnusable(const char* what, uint32_t id)
{
    QelReportErrorF("QelResourceManager is not initialised: %s of resource ID $%X (%d) ignored\n", what, id,
                    static_cast<int>(id));
    // The fixed result lets a check report and refuse in one expression.
    return false;
}

bool QelResourceManager::ReportZeroID(const char* what)
{
    QelReportErrorF("QelResourceManager: resource ID 0 is not a valid ID: %s ignored\n", what);
    return false;
}

// ---------------------------------------------------------------------------
// Requests

void* QelResourceManager::GetResource(uint32_t id, uint32_t cacheTime)
{
    // Finds or creates the entry, loads its data if there is none, then lets cacheTime decide how
    // long the data stays and who owns it. The lock is held during loading, so other requests wait
    // meanwhile. The entry pointer stays good because nothing else is inserted into the bucket
    // before the return.
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!UsableID("request", id))
        return nullptr;
    QelResourceBucket& bucket = m_pBuckets[id % BUCKET_COUNT];
    uint32_t now = Now();
    bool found = false;
    int index = Find(bucket, id, &found);
    QelResourceEntry* entry = nullptr;

    // A failure is remembered in the entry: its location is forgotten and KeepUntil becomes the
    // time before which no new attempt is made.
    auto fail = [&]() -> void* {
        entry->Handle.m_DirEntryIndex = QEL_DISKARCHIVE_SEEKERROR;
        entry->KeepUntil = now + QEL_RESOURCE_FAILURE_KEEP;
        return nullptr;
    };
    auto load = [&]() -> bool {
        // A location already known is used again, so data freed by a purge or a release comes back
        // without another Locate.
        if (entry->Handle.m_DirEntryIndex == QEL_DISKARCHIVE_SEEKERROR) {
            if (!m_pSource || m_pSource->Locate(id, &entry->Handle) != TAV_SUCCESS)
                return false;
        }
        if (!m_pSource)
            return false;
        uint8_t* data = m_pSource->Load(&entry->Handle);
        if (!data)
            return false;
        entry->pData = data;
        entry->Size = static_cast<int>(entry->Handle.m_BlockSize);
        bucket.m_LoadedBytes += entry->Size;
        m_CacheSize += entry->Size;
        return true;
    };

    if (found) {
        entry = &bucket.m_pEntries[static_cast<size_t>(index)];
        entry->LastAccess = now;
        if (!entry->pData) {
            // A query neither loads nor creates an entry; it returns only data that is already
            // there.
            if (cacheTime == QEL_CACHETIME_QUERY)
                return nullptr;
            if (entry->Handle.m_DirEntryIndex == QEL_DISKARCHIVE_SEEKERROR && now < entry->KeepUntil) {
                // Each refused request moves the time on, so the next attempt comes only after
                // QEL_RESOURCE_FAILURE_KEEP without a request.
                entry->KeepUntil = now + QEL_RESOURCE_FAILURE_KEEP;  // a recent failure is not retried
                return nullptr;
            }
            if (!load())
                return fail();
        }
    } else {
        if (cacheTime == QEL_CACHETIME_QUERY)
            return nullptr;
        int slotsBefore = bucket.m_SlotCount;
        entry = &bucket.Insert(index, id);
        // RunPass, IsValidLocked and RebuildIndex visit only marked buckets, so the bit must be
        // set as soon as the bucket has an entry.
        m_BucketsInUse |= 1u << (id % BUCKET_COUNT);
        ++m_EntryCount;
        m_SlotTotal += bucket.m_SlotCount - slotsBefore;
        // The new entry is already in its bucket, so a rebuild covers it too. The entries it
        // pushed back keep outdated hints, which Find corrects when they are next asked for.
        if (2 * static_cast<size_t>(m_EntryCount) > (size_t(1) << m_IndexBits))
            RebuildIndex();
        else
            RememberIndex(id, index);
        entry->LastAccess = now;
        // On failure the new entry stays without data, so that the next request meets the retry
        // delay instead of the source.
        if (!load())
            return fail();
    }

    switch (cacheTime) {
    case QEL_CACHETIME_FOREVER:
        entry->KeepUntil = QEL_KEEPUNTIL_NEVER;
        return entry->pData;
    case QEL_CACHETIME_DETACH: {
        if (entry->UserCount > 0) {
            // The design forbids this by assertion only; handing out the locked
            // block would free it under its users. The caller gets its own copy.
            auto* copy = new uint8_t[static_cast<size_t>(std::max(entry->Size, 1))];
            std::memcpy(copy, entry->pData, static_cast<size_t>(entry->Size));
            return copy;
        }
        // Ownership passes to the caller, who frees the block with ReleasePointer. The entry keeps
        // its location, and the next request loads a fresh block.
        uint8_t* data = entry->pData;
        entry->pData = nullptr;
        bucket.m_LoadedBytes -= entry->Size;
        m_CacheSize -= entry->Size;
        return data;
    }
    case QEL_CACHETIME_LOCK:
        // Each lock needs one ReleaseResource. KeepUntil is left alone, as the passes skip entries
        // that have users.
        ++entry->UserCount;
        return entry->pData;
    case QEL_CACHETIME_QUERY:
        return entry->pData;
    default: {
        // The newest request sets the deadline, even if it is shorter than before. A sum that
        // wraps means no expiry: at 4294967000 a cache time of 500 gives 204, which is below now.
        uint32_t until = now + cacheTime;
        entry->KeepUntil = until < now ? QEL_KEEPUNTIL_NEVER : until;
        return entry->pData;
    }
    }
}

void QelResourceManager::ReleaseResource(uint32_t id)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!UsableID("release", id))
        return;
    QelResourceBucket& bucket = m_pBuckets[id % BUCKET_COUNT];
    bool found = false;
    int index = Find(bucket, id, &found);
    if (!found) {
        QelReportErrorF("Resource ID $%X (%d) was released but is not loaded\n", id, static_cast<int>(id));
        return;
    }
    QelResourceEntry& entry = bucket.m_pEntries[static_cast<size_t>(index)];
    if (entry.UserCount == 0) {
        QelReportErrorF("Resource ID $%X (%d) was released too often\n", id, static_cast<int>(id));
        return;
    }
    // The last release frees the data at once, whatever KeepUntil says, so pointers from unlocked
    // requests for the same ID end with it. With two locks, the first release only lowers the
    // count to 1.
    if (--entry.UserCount == 0) {
        if (entry.pData) {
            bucket.m_LoadedBytes -= entry.Size;
            m_CacheSize -= entry.Size;
        }
        delete[] entry.pData;
        entry.pData = nullptr;
        // An entry without a location has nothing left worth keeping. After Remove the reference
        // entry no longer denotes this resource.
        if (entry.Handle.m_DirEntryIndex == QEL_DISKARCHIVE_SEEKERROR) {
            bucket.Remove(index);
            ForgetIndex(id);
            --m_EntryCount;
        }
    }
}

enumOK QelResourceManager::ResubstituteResource(uint32_t id, void* data, int size)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!UsableID("resubstitution", id))
        return TAV_FAILURE;
    QelResourceBucket& bucket = m_pBuckets[id % BUCKET_COUNT];
    bool found = false;
    int index = Find(bucket, id, &found);
    if (!found) {
        QelReportErrorF("Cannot substitute resource ID $%X (%d) before it is loaded\n", id, static_cast<int>(id));
        return TAV_FAILURE;
    }
    QelResourceEntry& entry = bucket.m_pEntries[static_cast<size_t>(index)];
    // Locked data cannot be exchanged, because its users hold pointers to it. On this and the
    // other failures the data stays with the caller.
    if (entry.UserCount != 0) {
        QelReportErrorF("Cannot resubstitute resource $%X (%d) while it is locked\n", id, static_cast<int>(id));
        return TAV_FAILURE;
    }
    if (entry.pData) {
        bucket.m_LoadedBytes -= entry.Size;
        m_CacheSize -= entry.Size;
    }
    delete[] entry.pData;
    // The cache now owns the block and frees it with delete[], so it must come from new uint8_t[].
    // A negative size keeps the old one. Replacing 100 bytes by 40 lowers both totals by 60.
    entry.pData = static_cast<uint8_t*>(data);
    if (size >= 0)
        entry.Size = size;
    if (entry.pData) {
        bucket.m_LoadedBytes += entry.Size;
        m_CacheSize += entry.Size;
    }
    return TAV_SUCCESS;
}

enumOK QelResourceManager::GetResourceAsync(uint32_t id, uint32_t cacheTime)
{
    TavTrace("QelResourceManager::GetResourceAsync(ID $%X, cache time %u)\n", id, cacheTime);
    if (id == 0) {
        ReportZeroID("asynchronous request");  // nothing is queued; the result is 0 as for every request
        return TAV_SUCCESS;
    }
    {
        // Only m_ThreadLock is taken, so the caller does not wait for a load running under m_Lock.
        std::lock_guard<std::mutex> guard(m_ThreadLock);
        if (!StartLoaderLocked())
            return TAV_SUCCESS;
        m_pLoadStack.push_back(id);
        m_ThreadCommand = 2;
        m_Signalled = true;
    }
    m_hThreadSignal.notify_one();
    return TAV_SUCCESS;
}

// ---------------------------------------------------------------------------
// Passes over all buckets

template <class Work>
void QelResourceManager::RunPass(Work work)
{
    // Buckets outside m_BucketsInUse are empty and recounted: nothing to do.
    for (uint32_t mask = m_BucketsInUse; mask != 0; mask &= mask - 1) {
        const int b = std::countr_zero(mask);
        QelResourceBucket& bucket = m_pBuckets[static_cast<size_t>(b)];
        // The bucket's whole share leaves the totals before the work and its new share is added
        // afterwards, so the work may free data and erase entries without accounting: 100 entries,
        // 10 of them here and 3 erased, go to 90 and then 97. The caller holds m_Lock.
        m_EntryCount -= static_cast<int>(bucket.m_pEntries.size());
        m_SlotTotal -= bucket.m_SlotCount;
        m_CacheSize -= bucket.m_LoadedBytes;
        work(bucket.m_pEntries);
        bucket.Shrink();
        bucket.Recount();
        m_EntryCount += static_cast<int>(bucket.m_pEntries.size());
        m_SlotTotal += bucket.m_SlotCount;
        m_CacheSize += bucket.m_LoadedBytes;
        if (bucket.m_pEntries.empty() && bucket.m_SlotCount <= QelResourceBucket::SHRINK_SLACK)
            m_BucketsInUse &= ~(1u << b);  // a later shrink would leave it as it is
    }
    // The IDs removed have left the index; entries that moved are found again by
    // the binary search. An index far too large for what is left is rebuilt.
    if (IndexBitsFor(m_EntryCount) + 2 <= m_IndexBits)
        RebuildIndex();
}

enumOK QelResourceManager::PurgeExpired()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!Usable("purge", 0))
        return TAV_FAILURE;
    uint32_t now = Now();
    RunPass([this, now](std::vector<QelResourceEntry>& entries) {
        std::erase_if(entries, [this, now](QelResourceEntry& e) {
            // Expiry has two stages: the first pass after the deadline frees the data but keeps
            // the location for another QEL_RESOURCE_FAILURE_KEEP, and a pass after that removes
            // the entry. The test is strict: a deadline of 5000 is not yet over at 5000.
            if (e.KeepUntil < now && e.UserCount == 0) {
                if (!e.pData) {
                    ForgetIndex(e.ID);
                    return true;
                }
                delete[] e.pData;
                e.pData = nullptr;
                e.KeepUntil = now + QEL_RESOURCE_FAILURE_KEEP;
            }
            return false;
        });
    });
    return IsValidLocked() ? TAV_SUCCESS : TAV_FAILURE;
}

enumOK QelResourceManager::ForgetLocations()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return ForgetLocationsLocked();
}

enumOK QelResourceManager::ForgetLocationsLocked()
{
    // Without buckets there is nothing to forget, so a notice that arrives then counts as success.
    if (!m_Initialised)
        return TAV_SUCCESS;
    RunPass([this](std::vector<QelResourceEntry>& entries) {
        std::erase_if(entries, [this](QelResourceEntry& e) {
            // Users still hold pointers to this data, so it stays; only the location goes, and the
            // deadline of 0 marks the entry as expired for a purge once it is unlocked.
            if (e.UserCount > 0) {
                e.KeepUntil = 0;
                e.Handle = QelDiskArchiveHandle();
                return false;
            }
            delete[] e.pData;
            ForgetIndex(e.ID);
            return true;
        });
    });
    return IsValidLocked() ? TAV_SUCCESS : TAV_FAILURE;
}

enumOK QelResourceManager::ReleaseIdleEntries()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!Usable("release of idle entries", 0))
        return TAV_FAILURE;
    RunPass([this](std::vector<QelResourceEntry>& entries) {
        std::erase_if(entries, [this](QelResourceEntry& e) {
            // Deadlines do not matter here: unlocked entries go even if they were requested with
            // QEL_CACHETIME_FOREVER. Locked ones keep their location, unlike in
            // ForgetLocationsLocked.
            if (e.UserCount != 0)
                return false;
            delete[] e.pData;
            ForgetIndex(e.ID);
            return true;
        });
    });
    return IsValidLocked() ? TAV_SUCCESS : TAV_FAILURE;
}

bool QelResourceManager::IsValid()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return IsValidLocked();
}

bool QelResourceManager::IsValidLocked() const
{
    bool ok = true;
    // Goes on after a bad bucket, so that each one gets its own report.
    for (uint32_t mask = m_BucketsInUse; mask != 0; mask &= mask - 1) {
        const int b = std::countr_zero(mask);
        if (!m_pBuckets[static_cast<size_t>(b)].m_pEntries.empty() && !m_pBuckets[static_cast<size_t>(b)].IsValid(b))
            ok = false;
    }
    return ok;
}

void QelResourceManager::ReleasePointer(void* pointer)
{
    if (!pointer) {
        QelReportError("trying to release a NULL pointer!\n");
        return;
    }
    // Meant for blocks handed out by QEL_CACHETIME_DETACH, which the cache has given up; hence no
    // lock. A pointer the cache still holds would be freed twice.
    delete[] static_cast<uint8_t*>(pointer);
}

int QelResourceManager::GetEntryCount()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_EntryCount;
}

int QelResourceManager::GetSlotTotal()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Counts the room set aside in the buckets, not the entries in it.
    return m_SlotTotal;
}

int64_t QelResourceManager::GetCacheSize()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Counts loaded bytes only; detached blocks have left the total.
    return m_CacheSize;
}

bool QelResourceManager::GetEntry(uint32_t id, QelResourceEntry* entry)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Initialised)
        return false;
    const QelResourceBucket& bucket = m_pBuckets[id % BUCKET_COUNT];
    bool found = false;
    int index = Find(bucket, id, &found);
    // The copy's pData still belongs to the cache and may be freed once the lock is released. If
    // the ID is missing, *entry is left untouched.
    if (found)
        *entry = bucket.m_pEntries[static_cast<size_t>(index)];
    return found;
}

int QelResourceManager::GetUserCount(uint32_t id)
{
    QelResourceEntry entry;
    // 0 means either unlocked or unknown.
    return GetEntry(id, &entry) ? entry.UserCount : 0;
}

int QelResourceManager::GetThreadCommand()
{
    std::lock_guard<std::mutex> guard(m_ThreadLock);
    // 0 is the state after Initialise, 1 asks the thread to stop, 2 to handle the queue, and 3 is
    // its acknowledgement of either.
    return m_ThreadCommand;
}

int QelResourceManager::GetThreadWakeCount()
{
    std::lock_guard<std::mutex> guard(m_ThreadLock);
    return m_WakeCount;
}
