// Links killed at random moments. A child process runs a full or an
// incremental link and is killed; afterwards every archive must open and be
// valid, and a following incremental link must restore archives that hold
// exactly the current binaries. The same for the host program's builds
// (compile steps included) and in-place compresses.
#include "LinkFixture.h"

#include "Extprog/LinkHeader.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double Microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Starts the host program in `dir` with its own profile; output into
// dir/run.log. Returns the child's pid (0 when it did not start).
pid_t StartRizuzida(const std::vector<std::string>& args, const std::filesystem::path& dir)
{
    std::vector<std::string> all = {std::string(RZ_BIN_DIR) + "/rizuzida"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (dir / "run.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunLog(const std::filesystem::path& dir)
{
    std::vector<uint8_t> bytes = ReadWholeFile((dir / "run.log").string());
    return std::string(bytes.begin(), bytes.end());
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

// A project of binary resources built by the host program (each compile is a
// copy and a link header) into one archive. Builds and in-place compresses
// are killed at random moments; afterwards the archive opens and is valid, and
// the next build gives an archive whose every entry is its source's bytes.
TEST(BuildKillTest, KilledBuildsAndCompressesLeaveValidArchivesAndTheNextBuildRestoresThem)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rz_buildkill_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    std::mt19937 random(20261221);
    const int sources = 24;
    auto source = [&](int n) { return (dir / "src" / ("r" + std::to_string(n) + ".bin")).string(); };
    auto writeSource = [&](int n) {
        std::vector<uint8_t> bytes(1 + random() % 40000);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        WriteWholeFile(source(n), bytes);
    };
    for (int n = 0; n < sources; ++n)
        writeSource(n);
    auto run = [&](const std::vector<std::string>& args) { return WaitForExit(StartRizuzida(args, dir)); };
    ASSERT_EQ(run({"new", "q.pro", "--source", ".", "--build", "build", "--target", "target", "--archive", "1=q1.wad"}),
              0) << RunLog(dir);
    ASSERT_EQ(run({"add", "q.pro", "Binary", "src"}), 0) << RunLog(dir);
    ASSERT_EQ(run({"set", "q.pro", "ArchiveIndex", "1"}), 0) << RunLog(dir);
    const std::string archivePath = (dir / "target" / "q1.wad").string();

    // Every source has a binary with a matching header, and the archive holds
    // each binary's payload, which is its source's bytes.
    auto checkAll = [&](int kill) {
        std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> binaries;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "build")) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name[0] == '.')
                continue;
            std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
            ASSERT_GE(bytes.size(), CLinkHeader::SIZE) << name;
            CLinkHeader header;
            header.Load(bytes.data());
            ASSERT_EQ(size_t(header.m_Length), bytes.size() - CLinkHeader::SIZE) << "kill " << kill << ": " << name;
            binaries[header.GetName()] = {header.m_ResourceID,
                                          std::vector<uint8_t>(bytes.begin() + CLinkHeader::SIZE, bytes.end())};
        }
        ASSERT_EQ(binaries.size(), size_t(sources)) << "kill " << kill;
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(archivePath, DISKARCHIVE_FLAG_READONLY), 0u) << "kill " << kill;
        ASSERT_EQ(archive.IsValid(0), 1) << "kill " << kill;
        uint32_t entries = 0, bytes = 0;
        archive.GetArchiveInfo(0, &entries, &bytes);
        EXPECT_EQ(entries, uint32_t(sources)) << "kill " << kill;
        for (int n = 0; n < sources; ++n) {
            const auto& [id, payload] = binaries["r" + std::to_string(n) + ".bin"];
            ASSERT_EQ(payload, ReadWholeFile(source(n))) << "kill " << kill << ": r" << n;
            QelDiskArchiveHandle handle;
            ASSERT_EQ(archive.GetHandle(id, &handle), TAV_SUCCESS) << "kill " << kill << ": r" << n;
            std::unique_ptr<uint8_t[]> block(archive.Load(&handle));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(std::vector<uint8_t>(block.get(), block.get() + handle.m_BlockSize), payload)
                << "kill " << kill << ": r" << n;
        }
    };
    ASSERT_EQ(run({"build", "q.pro"}), 0) << RunLog(dir);
    checkAll(-1);
    if (HasFailure())
        return;

    int killed = 0;
    // Runs one command; kills it after `delay` microseconds (or lets it end
    // when negative). Returns how long it lived.
    auto runChild = [&](const std::vector<std::string>& args, double delay) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = StartRizuzida(args, dir);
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
    // Sources changed after their binaries: the builds have compiles to do.
    auto changeSome = [&](int count) {
        for (int n = 0; n < count; ++n)
            writeSource(int(random() % sources));
    };
    const std::vector<std::string> build = {"build", "q.pro"};
    const std::vector<std::string> compress = {"wad", "compress", "target/q1.wad"};
    double buildTime = 1e300, compressTime = 1e300;
    for (int n = 0; n < 3; ++n) {
        changeSome(8);
        buildTime = std::min(buildTime, runChild(build, -1));
        compressTime = std::min(compressTime, runChild(compress, -1));
    }

    const int kills = 200;
    for (int i = 0; i < kills; ++i) {
        const bool compressing = i % 4 == 3;
        if (!compressing)
            changeSome(1 + int(random() % 8));
        const double span = (compressing ? compressTime : buildTime) * 1.3;
        runChild(compressing ? compress : build, std::uniform_real_distribution<double>(0, span)(random));
        {
            QelDiskArchive archive;
            ASSERT_NE(archive.Open(archivePath, DISKARCHIVE_FLAG_READWRITE), 0u) << "kill " << i;
            ASSERT_EQ(archive.IsValid(0), 1) << "kill " << i;
        }
        if (i % 10 == 9 || i == kills - 1) {
            ASSERT_EQ(run(build), 0) << "after kill " << i << "\n" << RunLog(dir);
            checkAll(i);
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(killed, kills / 4);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
