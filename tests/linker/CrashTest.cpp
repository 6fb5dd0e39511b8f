// Links killed at random moments. A child process runs a full or an
// incremental link and is killed; afterwards every archive must open and be
// valid, and a following incremental link must restore archives that hold
// exactly the current binaries. The same for the host program's builds
// (compile steps included) and in-place compresses.
#include "LinkFixture.h"

#include "Extprog/LinkHeader.h"
#include "TavFileLock.h"
#include "TavFormat.h"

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
#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace {

double Microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Starts the host program in `dir` with its own profile; output into
// dir/LOG. Returns the child's pid (0 when it did not start).
pid_t StartRizuzida(const std::vector<std::string>& args, const std::filesystem::path& dir,
                    const std::string& logName = "run.log")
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
    const std::string log = (dir / logName).string();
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

std::string RunLog(const std::filesystem::path& dir, const std::string& logName = "run.log")
{
    std::vector<uint8_t> bytes = ReadWholeFile((dir / logName).string());
    return std::string(bytes.begin(), bytes.end());
}

// A project of binary resources built by the host program (each compile is a
// copy and a link header) into one archive, target/q1.wad.
class BinaryProjectTest : public ::testing::Test {
protected:
    static constexpr int kSources = 24;

    void SetUp() override
    {
        m_Dir = std::filesystem::temp_directory_path() / ("rz_buildproject_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_Dir);
        std::filesystem::create_directories(m_Dir / "src");
        for (int n = 0; n < kSources; ++n)
            WriteSource(n);
        ASSERT_EQ(Run({"new", "q.pro", "--source", ".", "--build", "build", "--target", "target", "--archive",
                       "1=q1.wad"}),
                  0) << RunLog(m_Dir);
        ASSERT_EQ(Run({"add", "q.pro", "Binary", "src"}), 0) << RunLog(m_Dir);
        ASSERT_EQ(Run({"set", "q.pro", "ArchiveIndex", "1"}), 0) << RunLog(m_Dir);
        ASSERT_EQ(Run({"build", "q.pro"}), 0) << RunLog(m_Dir);
        Check("first build", true);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }

    std::string Source(int n) const { return (m_Dir / "src" / TavFormat("r%d.bin", n)).string(); }
    void WriteSource(int n)
    {
        std::vector<uint8_t> bytes(1 + m_Random() % 40000);
        for (uint8_t& b : bytes)
            b = uint8_t(m_Random());
        WriteWholeFile(Source(n), bytes);
    }
    // Sources changed after their binaries: the builds have compiles to do.
    void ChangeSome(int count)
    {
        for (int n = 0; n < count; ++n)
            WriteSource(int(m_Random() % kSources));
    }
    int Run(const std::vector<std::string>& args) { return WaitForExit(StartRizuzida(args, m_Dir)); }
    std::string ArchivePath() const { return (m_Dir / "target" / "q1.wad").string(); }

    // Every source has a binary with a matching header, the archive is valid
    // and holds each binary's payload; with `current` every payload is its
    // source's bytes.
    void Check(const std::string& label, bool current)
    {
        namespace fs = std::filesystem;
        std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> binaries;
        for (const auto& entry : fs::recursive_directory_iterator(m_Dir / "build")) {
            const std::string name = entry.path().filename().string();
            // Binaries only: not the compilers' temporary files, not the stamps.
            if (!entry.is_regular_file() || name[0] == '.' || entry.path().extension() != ".bin")
                continue;
            CLinkedBinary binary;
            ASSERT_EQ(ReadLinkedBinary(entry.path().string(), &binary), LinkedBinaryStatus::ok) << label << ": " << name;
            ASSERT_TRUE(HasMatchingLinkHeader(binary)) << label << ": " << name;
            binaries[binary.m_Header.GetName()] = {binary.m_Header.m_ResourceID, std::move(binary.m_Payload)};
        }
        ASSERT_EQ(binaries.size(), size_t(kSources)) << label;
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(ArchivePath(), DISKARCHIVE_FLAG_READONLY), 0u) << label;
        ASSERT_EQ(archive.IsValid(0), 1) << label;
        uint32_t entries = 0, bytes = 0;
        archive.GetArchiveInfo(0, &entries, &bytes);
        EXPECT_EQ(entries, uint32_t(kSources)) << label;
        for (int n = 0; n < kSources; ++n) {
            const auto& [id, payload] = binaries[TavFormat("r%d.bin", n)];
            if (current) {
                ASSERT_EQ(payload, ReadWholeFile(Source(n))) << label << ": r" << n;
            }
            QelDiskArchiveHandle handle;
            ASSERT_EQ(archive.GetHandle(id, &handle), TAV_SUCCESS) << label << ": r" << n;
            std::unique_ptr<uint8_t[]> block(archive.Load(&handle));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(std::vector<uint8_t>(block.get(), block.get() + handle.m_BlockSize), payload)
                << label << ": r" << n;
        }
    }

    std::filesystem::path m_Dir;
    std::mt19937 m_Random{20261221};
};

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
        // A child that ends before its kill shortens the span of the next
        // ones and a killed one lengthens it a little, so the kills keep
        // landing inside the links whatever the machine's load.
        double& time = full ? fullTime : incrementalTime;
        const int killedBefore = killed;
        const double lived = runChild(full, std::uniform_real_distribution<double>(0, time * 1.3)(random));
        if (killed == killedBefore)
            time = std::min(time, lived) * 0.9;
        else
            time *= 1.02;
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

// Builds and in-place compresses are killed at random moments; afterwards the
// archive opens and is valid, and the next build gives an archive whose every
// entry is its source's bytes.
TEST_F(BinaryProjectTest, KilledBuildsAndCompressesLeaveValidArchivesAndTheNextBuildRestoresThem)
{
    if (HasFailure())
        return;
    int killed = 0;
    // Runs one command; kills it after `delay` microseconds (or lets it end
    // when negative). Returns how long it lived.
    auto runChild = [&](const std::vector<std::string>& args, double delay) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = StartRizuzida(args, m_Dir);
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
    const std::vector<std::string> build = {"build", "q.pro"};
    const std::vector<std::string> compress = {"wad", "compress", "target/q1.wad"};
    double buildTime = 1e300, compressTime = 1e300;
    for (int n = 0; n < 3; ++n) {
        ChangeSome(8);
        buildTime = std::min(buildTime, runChild(build, -1));
        compressTime = std::min(compressTime, runChild(compress, -1));
    }

    const int kills = 200;
    for (int i = 0; i < kills; ++i) {
        const bool compressing = i % 4 == 3;
        if (!compressing)
            ChangeSome(1 + int(m_Random() % 8));
        // A child that ends before its kill shortens the span of the next
        // ones and a killed one lengthens it a little, so the kills keep
        // landing inside the commands whatever the machine's load.
        double& time = compressing ? compressTime : buildTime;
        const int killedBefore = killed;
        const double lived = runChild(compressing ? compress : build,
                                      std::uniform_real_distribution<double>(0, time * 1.3)(m_Random));
        if (killed == killedBefore)
            time = std::min(time, lived) * 0.9;
        else
            time *= 1.02;
        {
            QelDiskArchive archive;
            ASSERT_NE(archive.Open(ArchivePath(), DISKARCHIVE_FLAG_READWRITE), 0u) << "kill " << i;
            ASSERT_EQ(archive.IsValid(0), 1) << "kill " << i;
        }
        if (i % 10 == 9 || i == kills - 1) {
            ASSERT_EQ(Run(build), 0) << "after kill " << i << "\n" << RunLog(m_Dir);
            Check("after kill " + std::to_string(i), true);
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(killed, kills / 4);
}

// A second command on a project or archive another process writes is refused
// with the holder's pid and changes nothing.
TEST_F(BinaryProjectTest, CommandsOnALockedProjectOrArchiveAreRefusedAndChangeNothing)
{
    if (HasFailure())
        return;
    const std::string pid = std::to_string(::getpid());
    const std::string project = (m_Dir / "q.pro").string();
    struct Case {
        std::string locked;    // the file this process holds
        const char* activity;  // what it says it does
        std::vector<std::string> command;
        std::string refusal;
    };
    const Case cases[] = {
        {project, "built", {"build", "q.pro"}, "q.pro is being built by another process (pid " + pid + ")"},
        {project, "built", {"compile", "q.pro"}, "q.pro is being built by another process (pid " + pid + ")"},
        {ArchivePath(), "compressed", {"build", "q.pro"},
         ArchivePath() + " is being compressed by another process (pid " + pid + ")"},
        {ArchivePath(), "built", {"wad", "compress", "target/q1.wad"},
         "target/q1.wad is being built by another process (pid " + pid + ")"},
        {ArchivePath(), "built", {"wad", "clear", "target/q1.wad"},
         "target/q1.wad is being built by another process (pid " + pid + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        ChangeSome(4);
        const std::vector<uint8_t> archiveBefore = ReadWholeFile(ArchivePath());
        CTavFileLock lock;
        std::string error;
        ASSERT_TRUE(lock.Acquire(c.locked, c.activity, &error)) << error;
        EXPECT_EQ(Run(c.command), 1);
        const passwd* me = getpwuid(getuid());
        EXPECT_EQ(RunLog(m_Dir), "rizuzida: " + c.refusal + " of user " +
                                     (me != nullptr ? me->pw_name : "uid " + std::to_string(getuid())) +
                                     "; it is running, so the lock is not stale\n");
        EXPECT_EQ(ReadWholeFile(ArchivePath()), archiveBefore);
        Check("refused", false);
    }
    // Once the holder is gone the build runs.
    ASSERT_EQ(Run({"build", "q.pro"}), 0) << RunLog(m_Dir);
    Check("after the refusals", true);
}

// Two builds and a compress of the build's archive started together: each
// either ends well or is refused with the holder's pid, and the archive holds
// every binary; never a success that lost entries.
TEST_F(BinaryProjectTest, BuildsAndACompressAtOnceAreRefusedOrCorrect)
{
    if (HasFailure())
        return;
    const std::vector<std::vector<std::string>> commands = {
        {"build", "q.pro"}, {"build", "q.pro"}, {"wad", "compress", "target/q1.wad"}};
    int refused = 0;
    for (int round = 0; round < 12; ++round) {
        ChangeSome(6);
        std::vector<pid_t> pids;
        for (size_t k = 0; k < commands.size(); ++k)
            pids.push_back(StartRizuzida(commands[k], m_Dir, "run" + std::to_string(k) + ".log"));
        bool built = false;
        for (size_t k = 0; k < commands.size(); ++k) {
            const int status = WaitForExit(pids[k]);
            const std::string log = RunLog(m_Dir, "run" + std::to_string(k) + ".log");
            if (status == 0) {
                built = built || k < 2;
                continue;
            }
            EXPECT_EQ(status, 1) << log;
            const bool refusal = log.find(" is being built by another process (pid ") != std::string::npos ||
                                 log.find(" is being compressed by another process (pid ") != std::string::npos;
            EXPECT_TRUE(refusal) << "round " << round << ", " << commands[k][0] << ":\n" << log;
            ++refused;
        }
        Check("round " + std::to_string(round), false);
        if (built)
            Check("round " + std::to_string(round) + " built", true);
        if (HasFailure())
            return;
    }
    // The commands did meet.
    EXPECT_GT(refused, 0);
    ASSERT_EQ(Run({"build", "q.pro"}), 0) << RunLog(m_Dir);
    Check("last build", true);
}
