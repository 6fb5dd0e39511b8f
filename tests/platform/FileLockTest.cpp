#include "TavFileLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() / ("rz_filelock_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }
    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // The name of the user the tests run as.
    static std::string Me()
    {
        const passwd* entry = getpwuid(getuid());
        return entry != nullptr ? entry->pw_name : "uid " + std::to_string(getuid());
    }

    fs::path m_Dir;
};

}  // namespace

TEST_F(FileLockTest, ASecondHolderIsRefusedWithTheFirstOnesPidUntilItsDone)
{
    const std::string file = Path("q.pro");
    std::ofstream(file) << "project";
    fs::create_symlink(file, Path("link.pro"));
    CTavFileLock first;
    std::string error;
    ASSERT_TRUE(first.Acquire(file, "built", &error)) << error;
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(getpid()) + " built\n");
    // Another spelling of the same file is the same lock.
    const std::string pid = std::to_string(getpid());
    for (const std::string& name : {file, Path("link.pro"), Path("./sub/../q.pro")}) {
        CTavFileLock second;
        EXPECT_FALSE(second.Acquire(name, "compressed", &error)) << name;
        EXPECT_EQ(error, name + " is being built by another process (pid " + pid + ") of user " + Me() +
                             "; it is running, so the lock is not stale");
        EXPECT_FALSE(second.IsHeld());
    }
    first.Release();
    EXPECT_FALSE(fs::exists(file + ".lock"));
    CTavFileLock third;
    EXPECT_TRUE(third.Acquire(Path("link.pro"), "compressed", &error)) << error;
}

TEST_F(FileLockTest, TheLockOfAKilledProcessIsTakenOver)
{
    const std::string file = Path("a.wad");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        CTavFileLock lock;
        bool held = lock.Acquire(file, "built", nullptr);
        char c = held ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    std::string error;
    CTavFileLock lock;
    EXPECT_FALSE(lock.Acquire(file, "compressed", &error));
    EXPECT_EQ(error, file + " is being built by another process (pid " + std::to_string(child) + ") of user " + Me() +
                         "; it is running, so the lock is not stale");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The dead process's lock file is still there, with its pid.
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(child) + " built\n");
    EXPECT_TRUE(lock.Acquire(file, "compressed", &error)) << error;
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(getpid()) + " compressed\n");
    // A left line longer than the new one leaves nothing of itself behind.
    lock.Release();
    std::ofstream(file + ".lock") << "4194303 compressed and more\n";
    EXPECT_TRUE(lock.Acquire(file, "built", &error)) << error;
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(getpid()) + " built\n");
}

TEST_F(FileLockTest, ALockFileThatCannotBeMadeIsAReasonNotARefusal)
{
    // The link dangles: creating the lock file through it would make 'elsewhere', which must not
    // appear.
    fs::create_symlink(Path("elsewhere"), Path("b.wad.lock"));
    std::string error;
    CTavFileLock lock;
    EXPECT_FALSE(lock.Acquire(Path("b.wad"), "built", &error));
    EXPECT_EQ(error.rfind("cannot lock '" + Path("b.wad") + "': ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(Path("elsewhere")));
    EXPECT_FALSE(lock.Acquire(Path("missing/c.wad"), "built", &error));
    EXPECT_EQ(error, "cannot lock '" + Path("missing/c.wad") + "': No such file or directory");
}

namespace {

// Runs `body` in a child process (as the user `uid` when one is given and
// this process may change to it) and returns what it wrote to its pipe.
std::string InChild(const std::function<std::string()>& body, uid_t uid = static_cast<uid_t>(-1),
                    pid_t* ran = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string said;
        if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0))
            said = "cannot become uid " + std::to_string(uid);
        else
            said = body();
        (void)!write(out[1], said.data(), said.size());
        _exit(0);
    }
    close(out[1]);
    if (ran != nullptr)
        *ran = child;
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return said;
}

constexpr uid_t kOtherUser = 65534;  // "nobody" on most systems

}  // namespace

// The lock of a command that was killed, left as a file its user alone may
// write, is taken over by another user who may write the project's folder:
// replaced, not written into.
TEST_F(FileLockTest, ALockLeftByAnotherUsersDeadProcessIsTakenOver)
{
    const std::string file = Path("p.pro");
    std::ofstream(file) << "project";
    std::ofstream(file + ".lock") << "999999999 edited\n";
    const bool root = geteuid() == 0;
    // As root the lock file stays root's and the taker is another user; as
    // anyone else the file is made one its owner may not write either.
    fs::permissions(m_Dir, fs::perms::all);
    fs::permissions(file + ".lock", root ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read
                                         : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    pid_t taker = 0;
    const std::string said = InChild(
        [&] {
            CTavFileLock lock;
            std::string error;
            if (!lock.Acquire(file, "edited", &error))
                return "refused: " + error;
            struct stat status;
            stat((file + ".lock").c_str(), &status);
            return ReadAll(file + ".lock") + "owner " + std::to_string(status.st_uid);
        },
        root ? kOtherUser : static_cast<uid_t>(-1), &taker);
    EXPECT_EQ(said, std::to_string(taker) + " edited\nowner " + std::to_string(root ? kOtherUser : getuid()));
    // The holder removed it when it was done.
    EXPECT_FALSE(fs::exists(file + ".lock"));
}

// A refusal names the holder's pid and user and says whether the lock is
// stale: a live holder, and a holder that ended while a process it started
// still holds the lock.
TEST_F(FileLockTest, ARefusalNamesTheHoldersUserAndWhetherItRuns)
{
    const std::string file = Path("q.pro");
    const bool root = geteuid() == 0;
    fs::permissions(m_Dir, fs::perms::all);
    const passwd* other = getpwuid(kOtherUser);
    const std::string holderName = root ? (other != nullptr ? other->pw_name : "uid 65534") : Me();
    struct Case {
        const char* name;
        bool leaveDescendant;  // the holder starts a process and ends
        std::string tail;
    } cases[] = {
        {"running", false, "; it is running, so the lock is not stale"},
        {"ended", true, "; that process has ended, but one it started still holds the lock"},
    };
    for (const Case& c : cases) {
        int ready[2], hold[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(hold), 0);
        pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            close(hold[1]);
            if (root && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
                _exit(1);
            CTavFileLock lock;
            bool held = lock.Acquire(file, "built", nullptr);
            // A child started now shares the lock and outlives its parent.
            if (c.leaveDescendant && fork() != 0)
                _exit(0);
            char said = held ? '1' : '0';
            (void)!write(ready[1], &said, 1);
            (void)!read(hold[0], &said, 1);
            _exit(0);
        }
        ASSERT_GT(holder, 0);
        close(ready[1]);
        close(hold[0]);
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1) << c.name;
        ASSERT_EQ(said, '1') << c.name;
        if (c.leaveDescendant)
            waitpid(holder, nullptr, 0);
        std::string error;
        CTavFileLock lock;
        EXPECT_FALSE(lock.Acquire(file, "compressed", &error)) << c.name;
        EXPECT_EQ(error, file + " is being built by another process (pid " + std::to_string(holder) + ") of user " +
                             holderName + c.tail)
            << c.name;
        close(hold[1]);  // the holder (or what it started) ends and lets go
        close(ready[0]);
        if (!c.leaveDescendant)
            waitpid(holder, nullptr, 0);
        for (int i = 0; i < 200 && !lock.Acquire(file, "compressed", &error); ++i)
            usleep(5000);
        EXPECT_TRUE(lock.IsHeld()) << c.name << ": " << error;
    }
}

// A lock that cannot be written (a full disk, a file size limit) is a reason,
// and leaves no empty lock file that says nothing of its holder.
TEST_F(FileLockTest, ALockThatCannotBeWrittenLeavesNoLockFile)
{
    const std::string file = Path("r.pro");
    const std::string said = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        CTavFileLock lock;
        std::string error;
        return lock.Acquire(file, "edited", &error) ? std::string("locked") : error;
    });
    EXPECT_EQ(said, "cannot lock '" + file + "': " + std::strerror(EFBIG));
    EXPECT_FALSE(fs::exists(file + ".lock"));
}
