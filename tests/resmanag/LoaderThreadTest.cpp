/*
 * Exercises the resource manager's loader thread and its locking against the counting fake source.
 * The first test follows one manager from a synchronous request through an asynchronous one to
 * shutdown, checking when the thread exists. The second lets four threads request and release the
 * same resources, then checks the data, the internal structure and the user counts.
 */
#include "FakeSource.h"
#include "TavFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ResourceManagerThreads, AsyncRequestWakesTheLoaderAndShutdownJoinsIt)
{
    QelManualClock clock;
    CFakeSource source;
    source.resources = {{5, "five"}};
    QelResourceManager manager(clock.AsClock());
    ASSERT_EQ(manager.Initialise(), TAV_SUCCESS);
    manager.SetSource(&source);
    EXPECT_FALSE(manager.HasLoaderThread()) << "no thread before the first asynchronous request";
    EXPECT_NE(manager.GetResource(5, 5000), nullptr);
    EXPECT_FALSE(manager.HasLoaderThread()) << "a synchronous request starts none";
    manager.ReleaseResource(5);
    EXPECT_EQ(manager.GetResourceAsync(5, 5000), TAV_SUCCESS);
    ASSERT_TRUE(manager.HasLoaderThread());
    // The thread acknowledges (3) without loading; a synchronous request loads.
    for (int i = 0; i < 100000 && manager.GetThreadCommand() != 3; ++i)
        std::this_thread::yield();
    EXPECT_EQ(manager.GetThreadCommand(), 3);
    // The one load comes from the synchronous request above.
    EXPECT_EQ(source.loads, 1) << "the asynchronous request loads nothing";
    EXPECT_NE(manager.GetResource(5, 5000), nullptr);
    manager.Shutdown();
    EXPECT_FALSE(manager.HasLoaderThread());
    EXPECT_EQ(manager.GetThreadCommand(), 3);
    // The request still reports success after shutdown, so the return value does not tell whether
    // a thread runs.
    EXPECT_EQ(manager.GetResourceAsync(5, 5000), TAV_SUCCESS);
    EXPECT_FALSE(manager.HasLoaderThread()) << "a shut-down manager starts no thread";
}

TEST(ResourceManagerThreads, ConcurrentRequestsAndReleasesKeepTheBucketsValid)
{
    QelManualClock clock;
    CFakeSource source;
    for (uint32_t id = 1; id <= 64; ++id)
        source.resources[id] = TavFormat("r%u", id);
    QelResourceManager manager(clock.AsClock());
    manager.Initialise();
    manager.SetSource(&source);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Since 7 and 64 share no factor, each thread visits all 64 IDs, in an order
                // shifted from the others'.
                uint32_t id = static_cast<uint32_t>((round * 7 + t) % 64 + 1);
                void* data = manager.GetResource(id, QEL_CACHETIME_LOCK);
                if (!data || static_cast<const char*>(data) != TavFormat("r%u", id))
                    ++wrong;
                manager.GetResourceAsync(id, 100);
                manager.ReleaseResource(id);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(manager.IsValid());
    for (uint32_t id = 1; id <= 64; ++id)
        EXPECT_EQ(manager.GetUserCount(id), 0);
    manager.Shutdown();
}

}  // namespace
