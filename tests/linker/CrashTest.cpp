// Links killed at random moments. A child process runs a full or an
// incremental link and is killed; afterwards every archive must open and be
// valid, and a following incremental link must restore archives that hold
// exactly the current binaries.
#include "LinkFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

TEST_F(LinkTest, KilledLinksLeaveValidArchivesAndTheNextLinkRestoresThem)
{
    BuildProject(60);
    OpenArchives();
    ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    m_Doc.CloseDiskArchives();

    std::mt19937 random(20261220);
    int killed = 0;
    // Runs one link in a child; kills it after `delay` microseconds (or lets
    // it end when negative). Returns how long the child lived.
    auto runChild = [&](bool full, double delay) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            m_Doc.ReopenDiskArchives();
            const enumOK result = full ? FullLink(m_pRoot) : IncrementalLink(m_pRoot);
            ::_exit(result == TAV_SUCCESS ? 0 : 1);
        }
        EXPECT_GT(pid, 0);
        if (delay >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(long(delay)));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++killed;
        return Microseconds(std::chrono::steady_clock::now() - start);
    };
    // Changes a few binaries, so that the links have something to write
    // (sizes change, so blocks move and free blocks appear).
    auto changeSome = [&](int count) {
        for (int n = 0; n < count; ++n) {
            CDObFile* file = m_Files[random() % m_Files.size()];
            WriteBinary(file, MakePayload(random(), 2 + random() % 6000, random() % 2 == 0));
        }
    };

    // The shortest of a few unhurried runs: kills then land inside the link
    // even when the machine is busy.
    double fullTime = 1e300, incrementalTime = 1e300;
    for (int n = 0; n < 3; ++n) {
        changeSome(10);
        fullTime = std::min(fullTime, runChild(true, -1));
        changeSome(10);
        incrementalTime = std::min(incrementalTime, runChild(false, -1));
    }

    const int kills = 240;
    for (int i = 0; i < kills; ++i) {
        const bool full = i % 2 == 0;
        changeSome(1 + int(random() % 12));
        const double span = (full ? fullTime : incrementalTime) * 1.3;
        runChild(full, std::uniform_real_distribution<double>(0, span)(random));
        for (int a = 0; a < 3; ++a) {
            QelDiskArchive archive;
            const std::string path = m_pRoot->GetCompleteArchiveName(a);
            ASSERT_NE(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 0u) << "kill " << i << ": " << path;
            ASSERT_EQ(archive.IsValid(0), 1) << "kill " << i << ": " << path;
        }
        // The following link restores everything (checked every few kills,
        // and at the end).
        if (i % 4 == 3 || i == kills - 1) {
            OpenArchives();
            ASSERT_EQ(IncrementalLink(m_pRoot), TAV_SUCCESS);
            m_Doc.CloseDiskArchives();
            for (int a = 0; a < 3; ++a)
                CheckArchive(a, false);
            if (HasFailure())
                FAIL() << "after kill " << i;
        }
    }
    // Many children died in the middle of their link, not after it.
    EXPECT_GT(killed, kills / 4);
}
