// A process that changes an archive is killed at random moments; every
// archive left behind must open, pass IsValid and hold each entry in its old
// or its new state, never a mixture.
#include "ArchiveFixture.h"
#include "CodecCorpus.h"

#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

using fixture::ArchiveTest;

namespace {

constexpr uint32_t kIds = 40;

// The payload of (id, version): its own id and version first, then bytes
// that follow from both, of a length that often repeats (in-place rewrites).
std::vector<uint8_t> Payload(uint32_t id, uint32_t version)
{
    static const uint32_t lengths[] = {100, 100, 100, 512, 512, 1234, 3000, 20};
    corpus::Random r(uint64_t(id) << 32 | version);
    const uint32_t length = lengths[r.Below(8)] + (r.Below(4) == 0 ? r.Below(700) : 0);
    std::vector<uint8_t> v(length);
    for (int i = 0; i < 4; ++i) {
        v[size_t(i)] = uint8_t(id >> (8 * i));
        v[size_t(4 + i)] = uint8_t(version >> (8 * i));
    }
    for (size_t i = 8; i < v.size(); ++i)
        v[i] = uint8_t(r.Next() >> 40);
    return v;
}

struct Message {
    uint32_t kind;  // 1 begin of a change (id, version; version 0 deletes), 2 end of a unit
    uint32_t id;
    uint32_t version;
};

[[noreturn]] void RunChild(const std::string& path, int out, uint32_t round)
{
    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel, const std::string&) {});
    if (archive.Open(path, DISKARCHIVE_FLAG_READWRITE) == 0 || archive.Lock(0) != TAV_SUCCESS)
        _exit(3);
    corpus::Random r(round * 7919u + 1);
    uint32_t version = round * 10000u + 1;
    auto send = [out](Message m) {
        if (write(out, &m, sizeof m) != ssize_t(sizeof m))
            _exit(4);
    };
    auto change = [&](uint32_t id) {
        if (r.Below(5) == 0) {
            send({1, id, 0});
            archive.DeleteBlock(id, 0);
        } else {
            const uint32_t v = version++;
            send({1, id, v});
            const std::vector<uint8_t> data = Payload(id, v);
            if (archive.UpdateBlock(id, data.data(), uint32_t(data.size()), 0) != TAV_SUCCESS)
                _exit(5);
        }
    };
    for (int unit = 0; unit < 2000; ++unit) {
        if (r.Below(4) == 0) {
            // Several changes written back at once, as the incremental linker does.
            archive.SetWriteBackSuspended(1, 0);
            const uint32_t n = 2 + r.Below(4);
            for (uint32_t i = 0; i < n; ++i)
                change(1 + r.Below(kIds));
            archive.SetWriteBackSuspended(0, 0);
            if (archive.WriteBack(0) != TAV_SUCCESS)
                _exit(6);
        } else {
            change(1 + r.Below(kIds));
        }
        send({2, 0, 0});
    }
    _exit(0);
}

}  // namespace

TEST_F(ArchiveTest, SurvivesBeingKilledAtAnyMoment)
{
    const std::string path = Empty("crash.wad");
    std::map<uint32_t, uint32_t> state;  // id -> version; absent: no entry
    corpus::Random timing(12345);
    int killedMidway = 0;
    const uint32_t rounds = 250;
    for (uint32_t round = 1; round <= rounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            RunChild(path, pipeFds[1], round);
        }
        close(pipeFds[1]);
        const timespec pause{0, long(timing.Below(12000)) * 1000};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

        // What the child began and finished: finished units are in, the last one may be either way.
        std::map<uint32_t, std::set<uint32_t>> allowed;
        std::vector<Message> pending;
        Message m;
        while (read(pipeFds[0], &m, sizeof m) == ssize_t(sizeof m)) {
            if (m.kind == 1) {
                pending.push_back(m);
            } else {
                for (const Message& p : pending) {
                    if (p.version == 0)
                        state.erase(p.id);
                    else
                        state[p.id] = p.version;
                }
                pending.clear();
            }
        }
        close(pipeFds[0]);
        if (!pending.empty())
            ++killedMidway;
        for (uint32_t id = 1; id <= kIds; ++id)
            allowed[id].insert(state.count(id) ? state[id] : 0);
        // A unit killed midway: each touched entry is in its old state or any state the unit gave it.
        std::map<uint32_t, uint32_t> unitState = state;
        for (const Message& p : pending) {
            if (p.version == 0)
                unitState.erase(p.id);
            else
                unitState[p.id] = p.version;
            allowed[p.id].insert(p.version);
        }

        QelDiskArchive archive;
        std::string reports;
        archive.SetReportFunction([&](QelReportLevel, const std::string& t) { reports += t; });
        ASSERT_EQ(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u) << "round " << round << "\n" << reports;
        ASSERT_EQ(archive.IsValid(0), 1) << "round " << round << "\n" << reports;
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(archive.GetDirectory(0, &entries, &count), TAV_SUCCESS);
        std::map<uint32_t, uint32_t> found;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = entries[i].m_ID;
            ASSERT_TRUE(id >= 1 && id <= kIds) << id;
            std::unique_ptr<uint8_t[]> data(archive.Load(id));
            ASSERT_TRUE(data) << "round " << round << " id " << id;
            ASSERT_GE(entries[i].m_Length, 8u);
            const uint32_t version = fixture::Le32(std::vector<uint8_t>(data.get(), data.get() + 8), 4);
            const std::vector<uint8_t> expected = Payload(id, version);
            ASSERT_EQ(std::vector<uint8_t>(data.get(), data.get() + entries[i].m_Length), expected)
                << "round " << round << " id " << id;
            found[id] = version;
        }
        for (uint32_t id = 1; id <= kIds; ++id) {
            const uint32_t version = found.count(id) ? found[id] : 0;
            EXPECT_TRUE(allowed[id].count(version)) << "round " << round << " id " << id << " version " << version;
        }
        // The whole unit or none of it: a batch is written back at once.
        EXPECT_TRUE(found == state || found == unitState) << "round " << round;
        state = found;
        archive.Close(0);
        EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));
    }
    // Most kills should land inside a change, not between them.
    EXPECT_GT(killedMidway, int(rounds) / 4);
}

// A change left unfinished is rolled back by the next Open, byte for byte; a
// journal left beside a file that has since been replaced as a whole is ignored.
TEST_F(ArchiveTest, RollsBackAnUnfinishedChangeOfThisFileOnly)
{
    const std::string path = Empty("roll.wad");
    const std::vector<uint8_t> first = Payload(5, 1);
    {
        QelDiskArchive archive;
        ASSERT_EQ(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
        archive.Lock(0);
        ASSERT_EQ(archive.UpdateBlock(5, first.data(), uint32_t(first.size()), 0), TAV_SUCCESS);
        archive.Unlock(0);
    }
    const std::vector<uint8_t> committed = fixture::ReadFile(path);
    // A writer that ends without writing back: an in-place rewrite of entry 5
    // (journaled) and a new entry 6 behind the end of the file.
    auto leaveUnfinished = [&]() {
        const pid_t child = fork();
        if (child == 0) {
            QelDiskArchive archive;
            archive.SetReportFunction([](QelReportLevel, const std::string&) {});
            archive.Open(path, DISKARCHIVE_FLAG_READWRITE);
            archive.Lock(0);
            archive.SetWriteBackSuspended(1, 0);
            // Rewritten twice: the journal holds two records of the same
            // place, and only the older one holds the committed bytes.
            std::vector<uint8_t> same = first;
            same[8] ^= 0xFF;
            archive.UpdateBlock(5, same.data(), uint32_t(same.size()), 0);
            same[9] ^= 0xFF;
            archive.UpdateBlock(5, same.data(), uint32_t(same.size()), 0);
            const std::vector<uint8_t> more = Payload(6, 1);
            archive.UpdateBlock(6, more.data(), uint32_t(more.size()), 0);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(std::filesystem::exists(path + ".jnl"));
        ASSERT_NE(fixture::ReadFile(path), committed);
    };

    leaveUnfinished();
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_NE(m_Reports.find("rolled back an unfinished change"), std::string::npos);
    EXPECT_EQ(LoadBytes(5), first);
    m_Archive.Close(0);
    EXPECT_EQ(fixture::ReadFile(path), committed);
    EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));

    leaveUnfinished();
    const std::vector<uint8_t> changed = fixture::ReadFile(path);
    fixture::WriteFile(path + ".new", changed);
    std::filesystem::rename(path + ".new", path);  // a new file under the old name
    m_Reports.clear();
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_EQ(m_Reports.find("rolled back"), std::string::npos);
    m_Archive.Close(0);
    EXPECT_EQ(fixture::ReadFile(path), changed);
    EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));
}

// A journal whose last record was torn by the crash (its checksum does not
// match) rolls back the records before it and leaves that place alone: its
// in-place write never started.
TEST_F(ArchiveTest, ATornLastJournalRecordIsNotReplayed)
{
    const std::string path = Empty("torn.wad");
    const std::vector<uint8_t> five = Payload(5, 1), six = Payload(6, 1);
    {
        QelDiskArchive archive;
        ASSERT_EQ(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
        archive.Lock(0);
        ASSERT_EQ(archive.UpdateBlock(5, five.data(), uint32_t(five.size()), 0), TAV_SUCCESS);
        ASSERT_EQ(archive.UpdateBlock(6, six.data(), uint32_t(six.size()), 0), TAV_SUCCESS);
        archive.Unlock(0);
    }
    std::vector<uint8_t> newSix = six;
    newSix[12] ^= 0xFF;
    const pid_t child = fork();
    if (child == 0) {
        // Both rewritten in place, journaled in this order; never written back.
        QelDiskArchive archive;
        archive.SetReportFunction([](QelReportLevel, const std::string&) {});
        archive.Open(path, DISKARCHIVE_FLAG_READWRITE);
        archive.Lock(0);
        archive.SetWriteBackSuspended(1, 0);
        std::vector<uint8_t> newFive = five;
        newFive[12] ^= 0xFF;
        archive.UpdateBlock(5, newFive.data(), uint32_t(newFive.size()), 0);
        archive.UpdateBlock(6, newSix.data(), uint32_t(newSix.size()), 0);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<uint8_t> journal = fixture::ReadFile(path + ".jnl");
    ASSERT_GT(journal.size(), five.size() + six.size());
    journal[journal.size() - 10] ^= 0x01;  // inside the old bytes of entry 6's record
    fixture::WriteFile(path + ".jnl", journal);

    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_EQ(LoadBytes(5), five);
    EXPECT_EQ(LoadBytes(6), newSix);
    m_Archive.Close(0);
    EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));
}

// Every kind of change ends with a flush of the archive file that sees the
// change complete while its journal still exists; then the journal goes.
TEST_F(ArchiveTest, EachChangeFlushesTheFileBeforeItsJournalGoes)
{
    const std::string path = Empty("flush.wad");
    const std::string journalPath = path + ".jnl";
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    ASSERT_EQ(m_Archive.Lock(0), TAV_SUCCESS);
    const std::vector<uint8_t> five = Payload(5, 1);
    ASSERT_EQ(m_Archive.UpdateBlock(5, five.data(), uint32_t(five.size()), 0), TAV_SUCCESS);
    struct stat archiveStat;
    ASSERT_EQ(::stat(path.c_str(), &archiveStat), 0);

    struct Flush {
        bool journal;                // the journal existed
        std::vector<uint8_t> bytes;  // the archive file as flushed
    };
    std::vector<Flush> flushes;
    QelSetDiskArchiveSync([&](int fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_ino == archiveStat.st_ino)
            flushes.push_back({std::filesystem::exists(journalPath), fixture::ReadFile(path)});
    });
    std::vector<uint8_t> changed = five;
    changed[10] ^= 0xFF;
    const std::vector<uint8_t> longer = Payload(6, 2);
    struct {
        const char* label;
        std::function<enumOK()> change;
    } cases[] = {
        {"insert", [&] { return m_Archive.UpdateBlock(6, five.data(), uint32_t(five.size()), 0); }},
        {"rewrite in place", [&] { return m_Archive.UpdateBlock(5, changed.data(), uint32_t(changed.size()), 0); }},
        {"move to a larger block", [&] { return m_Archive.UpdateBlock(6, longer.data(), uint32_t(longer.size()), 0); }},
        {"delete", [&] { return m_Archive.DeleteBlock(5, 0); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        flushes.clear();
        ASSERT_EQ(c.change(), TAV_SUCCESS);
        EXPECT_FALSE(std::filesystem::exists(journalPath));
        ASSERT_FALSE(flushes.empty());
        EXPECT_TRUE(flushes.back().journal);
        EXPECT_TRUE(flushes.back().bytes == fixture::ReadFile(path));
    }
    QelSetDiskArchiveSync({});
    m_Archive.Unlock(0);
    m_Archive.Close(0);
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_TRUE(LoadBytes(5).empty());
    EXPECT_EQ(LoadBytes(6), longer);
}

// The order of flushes: just before every flush of a change, what a crash
// would leave on the disk (the file as written so far, the journal as last
// flushed) rolls back to the committed file. An in-place write before its journal record is
// flushed leaves a changed file that nothing can roll back.
TEST_F(ArchiveTest, AnyFlushOfAChangeLeavesWhatRollsBackToTheCommittedFile)
{
    const std::string path = Empty("order.wad");
    const std::string journalPath = path + ".jnl";
    const std::vector<uint8_t> five = Payload(5, 1);
    const std::vector<uint8_t> hole(600, 0x66);
    {
        QelDiskArchive archive;
        ASSERT_EQ(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
        archive.Lock(0);
        ASSERT_EQ(archive.UpdateBlock(5, five.data(), uint32_t(five.size()), 0), TAV_SUCCESS);
        ASSERT_EQ(archive.UpdateBlock(6, hole.data(), uint32_t(hole.size()), 0), TAV_SUCCESS);
        ASSERT_EQ(archive.DeleteBlock(6, 0), TAV_SUCCESS);
        archive.Unlock(0);
    }
    const std::vector<uint8_t> committed = fixture::ReadFile(path);

    struct CrashPoint {
        std::vector<uint8_t> file;
        bool journal;
        std::vector<uint8_t> journalBytes;
    };
    std::vector<CrashPoint> points;
    bool journalFlushed = false;
    std::vector<uint8_t> flushedJournal;
    struct stat archiveStat;
    ASSERT_EQ(::stat(path.c_str(), &archiveStat), 0);
    QelSetDiskArchiveSync([&](int fd) {
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        // Just before this flush only what earlier flushes made sure of is safe.
        points.push_back({fixture::ReadFile(path), journalFlushed, flushedJournal});
        if (st.st_ino != archiveStat.st_ino) {
            journalFlushed = true;
            flushedJournal = fixture::ReadFile(journalPath);
        }
    });
    // An in-place rewrite of 5 and a new entry in the hole, written back at once.
    std::vector<uint8_t> changed = five;
    changed[9] ^= 0xFF;
    const std::vector<uint8_t> eight(500, 0x88);
    {
        QelDiskArchive archive;
        ASSERT_EQ(archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
        archive.Lock(0);
        archive.SetWriteBackSuspended(1, 0);
        ASSERT_EQ(archive.UpdateBlock(5, changed.data(), uint32_t(changed.size()), 0), TAV_SUCCESS);
        ASSERT_EQ(archive.UpdateBlock(8, eight.data(), uint32_t(eight.size()), 0), TAV_SUCCESS);
        archive.SetWriteBackSuspended(0, 0);
        ASSERT_EQ(archive.WriteBack(0), TAV_SUCCESS);
        archive.Unlock(0);
    }
    QelSetDiskArchiveSync({});
    ASSERT_GE(points.size(), 2u);  // the journal's and the file's
    const std::vector<uint8_t> done = fixture::ReadFile(path);
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_EQ(LoadBytes(5), changed);
    EXPECT_EQ(LoadBytes(8), eight);
    m_Archive.Close(0);

    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("flush " + std::to_string(i + 1) + " of " + std::to_string(points.size()));
        // Rewritten in place: the journal names this file by its inode.
        fixture::WriteFile(path, points[i].file);
        std::filesystem::remove(journalPath);
        if (points[i].journal)
            fixture::WriteFile(journalPath, points[i].journalBytes);
        ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
        EXPECT_EQ(LoadBytes(5), five);
        EXPECT_TRUE(LoadBytes(8).empty());
        m_Archive.Close(0);
        EXPECT_TRUE(fixture::ReadFile(path) == committed);
    }
    EXPECT_NE(done, committed);
}
