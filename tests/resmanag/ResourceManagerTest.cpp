/*
 * Checks the resource cache against a fake source that counts how often it is searched and read,
 * with a clock that the tests move by hand. A request names an ID and a keep time; the tests
 * follow the entry from there through expiry, locks, replacement, detaching and removal, and
 * compare the reported errors word for word. Time stands still between calls to Advance, so keep
 * times can be tested to the millisecond. The last test replaces the fake source with a real disk
 * archive.
 */
#include "FakeSource.h"

#include "QelCommon/QelErrorChannel.h"
#include "TavFormat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

namespace {

// The clock and the source are declared before the manager, which uses both: members are built in
// this order and destroyed in reverse, so the two outlive it. The clock starts at 100000, which
// makes a keep time of 5000 end at 105000.
class ResourceManager : public ::testing::Test {
protected:
    ResourceManager() : manager(clock.AsClock())
    {
        source.resources = {{5, "five"}, {37, "thirty-seven"}, {69, "sixty-nine"}, {1000, "a thousand"}};
        manager.Initialise();
        manager.SetSource(&source);
    }
    std::string Text(void* data) { return data ? static_cast<const char*>(data) : "<none>"; }
    uint32_t KeepUntil(uint32_t id)
    {
        QelResourceEntry entry;
        EXPECT_TRUE(manager.GetEntry(id, &entry));
        return entry.KeepUntil;
    }

    QelManualClock clock{100000};
    CFakeSource source;
    QelResourceManager manager;
    QelErrorCapture errors;
};

TEST_F(ResourceManager, SharedBucketStaysSortedAndCachedGetsDoNotReload)
{
    // The IDs leave the same remainder, 5, when divided by 32, and so share a bucket. They are
    // requested out of order to make the bucket sort them.
    for (uint32_t id : {69u, 5u, 37u})
        EXPECT_NE(manager.GetResource(id, QEL_CACHETIME_FOREVER), nullptr);
    EXPECT_EQ(Text(manager.GetResource(37, QEL_CACHETIME_FOREVER)), "thirty-seven");
    EXPECT_EQ(source.loads, 3);
    EXPECT_EQ(manager.GetEntryCount(), 3);
    EXPECT_EQ(manager.GetCacheSize(), 4 + 12 + 10);
    // 32 buckets with 8 slots each, the size before a bucket has to grow.
    EXPECT_EQ(manager.GetSlotTotal(), 256);
    EXPECT_TRUE(manager.IsValid());
    // All three sit in bucket 5; a purge keeps what is kept forever.
    clock.Advance(1000000);
    manager.PurgeExpired();
    EXPECT_EQ(manager.GetEntryCount(), 3);
    EXPECT_EQ(source.loads, 3);
}

TEST_F(ResourceManager, QueryNeverLoadsNorCreates)
{
    EXPECT_EQ(manager.GetResource(5, QEL_CACHETIME_QUERY), nullptr);
    EXPECT_EQ(manager.GetEntryCount(), 0);
    // Neither a search nor a read may have happened; the sum is zero just when both counters are.
    EXPECT_EQ(source.locates + source.loads, 0);
    manager.GetResource(5, 5000);
    EXPECT_EQ(Text(manager.GetResource(5, QEL_CACHETIME_QUERY)), "five");
    EXPECT_EQ(source.loads, 1);
}

TEST_F(ResourceManager, FailuresAreRememberedFor8192Milliseconds)
{
    EXPECT_EQ(manager.GetResource(77, 5000), nullptr);
    EXPECT_EQ(source.locates, 1);
    EXPECT_EQ(manager.GetEntryCount(), 1);  // the failure stays as an entry
    clock.Advance(8191);
    EXPECT_EQ(manager.GetResource(77, 5000), nullptr);
    EXPECT_EQ(source.locates, 1);  // not asked again, and the memory is renewed
    // The second request, at 108191, renewed the memory up to 116383. This step lands exactly
    // there, and a request at that moment asks the source again.
    clock.Advance(8192);
    EXPECT_EQ(manager.GetResource(77, 5000), nullptr);
    EXPECT_EQ(source.locates, 2);
    source.resources[77] = "late";
    clock.Advance(8192);
    EXPECT_EQ(Text(manager.GetResource(77, 5000)), "late");
}

TEST_F(ResourceManager, KeepTimesFollowTheLastRequestAndWrapToForever)
{
    manager.GetResource(5, 5000);
    EXPECT_EQ(KeepUntil(5), 105000u);
    clock.Advance(10);
    manager.GetResource(5, 20000);
    EXPECT_EQ(KeepUntil(5), 120010u);
    manager.GetResource(5, 4000);
    EXPECT_EQ(KeepUntil(5), 104010u);  // the last request decides
    // The sum does not fit in 32 bits and would come out as a time long past, so that the data
    // would expire at once. It becomes "never" instead.
    manager.GetResource(5, 0xFFFFFFF0u);
    EXPECT_EQ(KeepUntil(5), QEL_KEEPUNTIL_NEVER);  // now + n wrapped
    manager.GetResource(37);
    EXPECT_EQ(KeepUntil(37), 100010u + QEL_RESOURCE_DEFAULT_KEEP);

    // Expired data is freed by a purge; the located entry stays for 8192 ms.
    // At exactly its keep time either is still kept.
    manager.GetResource(5, 4000);
    QelResourceEntry entry;
    // The clock now stands at 104010, the keep time itself, and the purge spares the data. At
    // 105010 it frees the data and gives the entry until 113202; at that very time the entry is
    // still there, and at 114010 it is gone.
    clock.Advance(4000);
    manager.PurgeExpired();
    ASSERT_TRUE(manager.GetEntry(5, &entry));
    EXPECT_EQ(Text(entry.pData), "five");
    clock.Advance(1000);
    manager.PurgeExpired();
    ASSERT_TRUE(manager.GetEntry(5, &entry));
    EXPECT_EQ(entry.pData, nullptr);
    EXPECT_EQ(entry.KeepUntil, 105010u + 8192u);
    EXPECT_EQ(manager.GetCacheSize(), static_cast<int64_t>(source.resources[37].size()));
    clock.Advance(8192);
    manager.PurgeExpired();
    EXPECT_TRUE(manager.GetEntry(5, &entry));
    clock.Advance(808);
    manager.PurgeExpired();
    EXPECT_FALSE(manager.GetEntry(5, &entry));
}

TEST_F(ResourceManager, LocksCountUsersAndReleasesAreChecked)
{
    EXPECT_NE(manager.GetResource(5, QEL_CACHETIME_LOCK), nullptr);
    EXPECT_NE(manager.GetResource(5, QEL_CACHETIME_LOCK), nullptr);
    EXPECT_EQ(manager.GetUserCount(5), 2);
    manager.ReleaseResource(5);
    manager.ReleaseResource(5);
    EXPECT_EQ(errors.Text(), "");
    QelResourceEntry entry;
    ASSERT_TRUE(manager.GetEntry(5, &entry));
    EXPECT_EQ(entry.pData, nullptr);  // the last user's release frees the data
    // The entry still exists without data or users, so this is a release too many. An ID with no
    // entry, such as 4242, gets a different message.
    manager.ReleaseResource(5);
    EXPECT_EQ(errors.Text(), "Resource ID $5 (5) was released too often\n");
    errors.Clear();
    manager.ReleaseResource(4242);
    EXPECT_EQ(errors.Text(), "Resource ID $1092 (4242) was released but is not loaded\n");
}

TEST_F(ResourceManager, ResubstitutionOnlyWhenUnlocked)
{
    // An array on the stack is fine here, since a refused block is not taken over; the manager
    // would otherwise have to free it.
    uint8_t early[1] = {0};  // a refused block stays the caller's
    EXPECT_EQ(manager.ResubstituteResource(5, early), TAV_FAILURE);
    EXPECT_EQ(errors.Text(), "Cannot substitute resource ID $5 (5) before it is loaded\n");
    errors.Clear();
    manager.GetResource(5, QEL_CACHETIME_LOCK);
    // Refused while the resource is locked, the block still belongs to the test and is used again
    // below. After the successful call it belongs to the manager and must not be freed here.
    auto* replacement = new uint8_t[4]{'n', 'e', 'w', 0};
    EXPECT_EQ(manager.ResubstituteResource(5, replacement, 4), TAV_FAILURE);
    EXPECT_EQ(errors.Text(), "Cannot resubstitute resource $5 (5) while it is locked\n");
    EXPECT_EQ(Text(manager.GetResource(5, QEL_CACHETIME_QUERY)), "five");
    manager.ReleaseResource(5);
    // The release of the last user freed the data, so it is loaded again before it can be
    // replaced.
    manager.GetResource(5, QEL_CACHETIME_FOREVER);
    EXPECT_EQ(manager.ResubstituteResource(5, replacement, 4), TAV_SUCCESS);
    EXPECT_EQ(Text(manager.GetResource(5, QEL_CACHETIME_QUERY)), "new");
}

TEST_F(ResourceManager, DetachedDataIsTheCallersAndReloads)
{
    void* mine = manager.GetResource(5, QEL_CACHETIME_DETACH);
    ASSERT_NE(mine, nullptr);
    // Detaching takes the data out of the cache without a copy, so the next request has to read
    // the source again. The first block is released after the comparison, because a freed address
    // could be handed out a second time.
    EXPECT_EQ(manager.GetResource(5, QEL_CACHETIME_QUERY), nullptr);
    EXPECT_EQ(manager.GetCacheSize(), 0);
    void* again = manager.GetResource(5, QEL_CACHETIME_FOREVER);
    EXPECT_EQ(source.loads, 2);
    EXPECT_NE(again, mine);
    QelResourceManager::ReleasePointer(mine);

    // Locked: the caller gets a copy and the users keep theirs.
    void* locked = manager.GetResource(37, QEL_CACHETIME_LOCK);
    void* copy = manager.GetResource(37, QEL_CACHETIME_DETACH);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, locked);
    // The length is passed so that the comparison does not depend on a zero byte after the copied
    // data.
    EXPECT_EQ(std::string(static_cast<const char*>(copy), 12), "thirty-seven");
    EXPECT_EQ(manager.GetResource(37, QEL_CACHETIME_QUERY), locked);
    QelResourceManager::ReleasePointer(copy);
    QelResourceManager::ReleasePointer(nullptr);
    EXPECT_EQ(errors.Text(), "trying to release a NULL pointer!\n");
    manager.ReleaseResource(37);
}

TEST_F(ResourceManager, ForgetAndReleaseIdleKeepOnlyLockedData)
{
    manager.GetResource(5, QEL_CACHETIME_LOCK);
    manager.GetResource(37, QEL_CACHETIME_FOREVER);
    manager.GetResource(77, 5000);  // a failure
    manager.ForgetLocations();
    // Forgetting the locations drops the failure and even the data kept forever. The locked entry
    // stays because a user still holds its pointer, but its archive position is cleared.
    EXPECT_EQ(manager.GetEntryCount(), 1);
    QelResourceEntry entry;
    ASSERT_TRUE(manager.GetEntry(5, &entry));
    EXPECT_NE(entry.pData, nullptr);
    EXPECT_EQ(entry.Handle.m_DirEntryIndex, QEL_DISKARCHIVE_SEEKERROR);
    manager.ReleaseResource(5);  // not located any more: the entry goes
    EXPECT_EQ(manager.GetEntryCount(), 0);

    manager.GetResource(5, QEL_CACHETIME_LOCK);
    manager.GetResource(37, QEL_CACHETIME_FOREVER);
    // Also drops data kept forever, but here the user count of the locked entry is checked to be
    // untouched.
    manager.ReleaseIdleEntries();
    EXPECT_EQ(manager.GetEntryCount(), 1);
    EXPECT_EQ(manager.GetUserCount(5), 1);
    manager.ReleaseResource(5);
}

TEST_F(ResourceManager, PurgeShrinksBucketArrays)
{
    // 80 IDs in bucket 0 grow its array to 80 slots.
    for (uint32_t i = 1; i <= 80; ++i)
        source.resources[i * 32] = std::string(1, 'x');
    for (uint32_t i = 1; i <= 80; ++i)
        manager.GetResource(i * 32, i <= 10 ? QEL_CACHETIME_FOREVER : 10u);
    // The other 31 buckets keep their first 8 slots.
    EXPECT_EQ(manager.GetSlotTotal(), 31 * 8 + 80);
    clock.Advance(100);
    // The expired data is freed now, while the entries have until 108292, 8192 ms after this
    // purge. The next one runs at 110100 and removes them.
    manager.PurgeExpired();  // frees 70 data blocks; the entries stay
    EXPECT_EQ(manager.GetEntryCount(), 80);
    clock.Advance(10000);
    manager.PurgeExpired();  // removes them: 10 entries, target max(20, 42)
    EXPECT_EQ(manager.GetEntryCount(), 10);
    EXPECT_EQ(manager.GetSlotTotal(), 31 * 8 + 42);
    EXPECT_EQ(manager.GetCacheSize(), 10);
}

TEST_F(ResourceManager, EntriesThatMoveInTheirBucketAreFoundByTheirID)
{
    // Dense runs, sparse IDs and IDs inserted in front of others (so that entries
    // move in their arrays), more of them than the smallest index holds.
    std::vector<uint32_t> ids;
    // Counting down puts each new ID in front of those already in the bucket, so the entries
    // behind it have to move.
    for (uint32_t k = 40; k > 0; --k)
        ids.push_back(k * 32 + 7);  // bucket 7, inserted from the back
    for (uint32_t k = 1; k <= 60; ++k)
        ids.push_back(k * 97 + 100003);  // scattered over the buckets
    // The added 512000 is a multiple of 32, which keeps these IDs in bucket 7. The odd k leave
    // gaps that are filled later in the test.
    for (uint32_t k = 1; k <= 40; k += 2)
        ids.push_back(k * 32 + 7 + 16 * 32 * 1000);  // bucket 7 again, sparse
    for (uint32_t id : ids)
        source.resources[id] = TavFormat("r%u", id);
    // Each ID is locked once, which keeps its data through ForgetLocations below and makes the
    // count of users checkable.
    for (uint32_t id : ids)
        ASSERT_EQ(Text(manager.GetResource(id, QEL_CACHETIME_LOCK)), TavFormat("r%u", id));
    for (uint32_t id : ids)
        ASSERT_EQ(Text(manager.GetResource(id, QEL_CACHETIME_QUERY)), TavFormat("r%u", id));

    // Not located any more, every third one goes with its last user: the rest
    // close up over it.
    manager.ForgetLocations();
    std::set<uint32_t> gone;
    // Of the 120 IDs this removes 40 and leaves 80. As the locations are forgotten, releasing the
    // one user removes the whole entry and not just its data.
    for (size_t i = 0; i < ids.size(); i += 3) {
        manager.ReleaseResource(ids[i]);
        gone.insert(ids[i]);
    }
    EXPECT_EQ(manager.GetEntryCount(), static_cast<int>(ids.size() - gone.size()));
    for (uint32_t id : ids) {
        const std::string expected = gone.count(id) ? "<none>" : TavFormat("r%u", id);
        EXPECT_EQ(Text(manager.GetResource(id, QEL_CACHETIME_QUERY)), expected) << id;
        EXPECT_EQ(manager.GetUserCount(id), gone.count(id) ? 0 : 1) << id;
    }
    // New entries between the old ones, then a pass that removes the idle ones.
    for (uint32_t k = 2; k <= 40; k += 2)
        source.resources[k * 32 + 7 + 16 * 32 * 1000] = "between";
    // Again from the back, so that the new entries push in between and ahead of the locked ones.
    for (uint32_t k = 40; k >= 2; k -= 2)
        EXPECT_EQ(Text(manager.GetResource(k * 32 + 7 + 16 * 32 * 1000, 5000)), "between");
    for (uint32_t id : ids) {
        if (!gone.count(id)) {
            EXPECT_EQ(Text(manager.GetResource(id, QEL_CACHETIME_QUERY)), TavFormat("r%u", id)) << id;
        }
    }
    // The 20 new entries have no users and go, although their 5000 ms are not over; the locked
    // ones must still be found after the arrays close up again.
    manager.ReleaseIdleEntries();
    EXPECT_EQ(manager.GetEntryCount(), static_cast<int>(ids.size() - gone.size()));
    EXPECT_EQ(manager.GetResource(2 * 32 + 7 + 16 * 32 * 1000, QEL_CACHETIME_QUERY), nullptr);
    for (uint32_t id : ids) {
        if (!gone.count(id)) {
            EXPECT_EQ(Text(manager.GetResource(id, QEL_CACHETIME_QUERY)), TavFormat("r%u", id)) << id;
            manager.ReleaseResource(id);
        }
    }
    EXPECT_TRUE(manager.IsValid());
    EXPECT_EQ(errors.Text(), "");
}

TEST_F(ResourceManager, AfterShutdownRequestsAreReportedNoOps)
{
    // The lock is left open on purpose: Shutdown has to report the user that remains.
    manager.GetResource(5, QEL_CACHETIME_LOCK);
    manager.Shutdown();
    EXPECT_NE(errors.Text().find("Resource $5 still has 1 users at QelResourceBucket destructor\n"), std::string::npos);
    errors.Clear();
    EXPECT_EQ(manager.GetResource(5, QEL_CACHETIME_FOREVER), nullptr);
    manager.ReleaseResource(5);
    EXPECT_EQ(manager.ResubstituteResource(5, nullptr), TAV_FAILURE);
    EXPECT_EQ(errors.Text(),
              "QelResourceManager is not initialised: request of resource ID $5 (5) ignored\n"
              "QelResourceManager is not initialised: release of resource ID $5 (5) ignored\n"
              "QelResourceManager is not initialised: resubstitution of resource ID $5 (5) ignored\n");
    // Shutdown leaves the manager in a state from which it can be initialised again.
    EXPECT_EQ(manager.Initialise(), TAV_SUCCESS);  // it can start again
}

TEST_F(ResourceManager, IDZeroIsRefusedAndLeavesTheCacheValid)
{
    // The source does have an ID 0, so the null results come from the refusal and not from a
    // failed search.
    source.resources[0] = "zero";
    manager.GetResource(5, 1000);
    EXPECT_EQ(manager.GetResource(0, 5000), nullptr);
    EXPECT_EQ(manager.GetResource(0, QEL_CACHETIME_LOCK), nullptr);
    manager.ReleaseResource(0);
    EXPECT_EQ(manager.ResubstituteResource(0, nullptr), TAV_FAILURE);
    // Unlike the other refused calls that return a status, the asynchronous request reports
    // success, and the message is the sign that it was ignored.
    EXPECT_EQ(manager.GetResourceAsync(0, 5000), TAV_SUCCESS);
    EXPECT_EQ(source.locates, 1);  // only ID 5 was looked for
    EXPECT_EQ(manager.GetEntryCount(), 1);
    EXPECT_EQ(errors.Text(), "QelResourceManager: resource ID 0 is not a valid ID: request ignored\n"
                             "QelResourceManager: resource ID 0 is not a valid ID: request ignored\n"
                             "QelResourceManager: resource ID 0 is not a valid ID: release ignored\n"
                             "QelResourceManager: resource ID 0 is not a valid ID: resubstitution ignored\n"
                             "QelResourceManager: resource ID 0 is not a valid ID: asynchronous request ignored\n");
    // The passes over the buckets still find them in order.
    EXPECT_TRUE(manager.IsValid());
    // The keep time of ID 5 has not run out, so the purge leaves it, and ReleaseIdleEntries is
    // what brings the count to 0.
    EXPECT_EQ(manager.PurgeExpired(), TAV_SUCCESS);
    EXPECT_EQ(manager.ReleaseIdleEntries(), TAV_SUCCESS);
    EXPECT_EQ(manager.GetEntryCount(), 0);
}

TEST(ResourceManagerArchive, ReadsFromADiskArchiveAndForgetsOnChange)
{
    auto path = std::filesystem::temp_directory_path() / ("rz_resmanag_" + std::to_string(getpid()) + ".wad");
    std::string error;
    ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
    {
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
        ASSERT_EQ(archive.Lock(), TAV_SUCCESS);
        // Eight bytes take in the terminating zero, which the string comparisons below rely on.
        ASSERT_EQ(archive.UpdateBlock(1000, "payload", 8), TAV_SUCCESS);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
        archive.Unlock();  // a locked archive is not read
        QelManualClock clock;
        // Declared after the archive and the clock, so it is destroyed before them.
        QelResourceManager manager(clock.AsClock());
        manager.Initialise();
        manager.SetDiskArchive(&archive);
        void* data = manager.GetResource(1000, QEL_CACHETIME_FOREVER);
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(static_cast<const char*>(data), "payload");
        EXPECT_EQ(manager.GetEntryCount(), 1);
        ASSERT_EQ(archive.Lock(), TAV_SUCCESS);
        ASSERT_EQ(archive.UpdateBlock(1000, "changed", 8), TAV_SUCCESS);
        // Writing back makes the manager drop its entry, even one kept forever, as no user has it
        // locked. The pointer in data is invalid from here on; the new contents are requested
        // afresh once the archive is unlocked.
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);  // tells the manager
        EXPECT_EQ(manager.GetEntryCount(), 0);
        archive.Unlock();
        EXPECT_STREQ(static_cast<const char*>(manager.GetResource(1000, QEL_CACHETIME_FOREVER)), "changed");
        manager.Shutdown();
    }
    // The inner block has ended, so the archive object is destroyed before its file is deleted.
    std::filesystem::remove(path);
}

}  // namespace
