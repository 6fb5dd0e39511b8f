// A process that changes an archive is killed at random moments; every
// archive left behind must open, pass IsValid and hold each entry in its old
// or its new state, never a mixture.
#include "ArchiveFixture.h"
#include "CodecCorpus.h"

#include <csignal>
#include <ctime>
#include <map>
#include <set>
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
