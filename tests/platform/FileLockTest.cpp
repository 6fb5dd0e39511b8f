/*
 * Checks locks that keep a companion file, the target's name with .lock added, holding the owner's
 * pid and a word for what it does. One CTavFileLock acquires, then others try the same target and
 * must fail with an error built from that line. One test forks, so that a killed process leaves
 * its lock file behind.
 */
#include "TavFileLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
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
        // Both locks live in one process, so the refusal cannot depend on the pids differing. The
        // message spells the file as this caller did, but takes 'built' from the holder, not the
        // 'compressed' passed here.
        EXPECT_FALSE(second.Acquire(name, "compressed", &error)) << name;
        EXPECT_EQ(error, name + " is being built by another process (pid " + pid + ")");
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
        // The child holds the lock until it is killed, so no destructor or Release runs to remove
        // the lock file.
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char c = 0;
    // Blocks until the child has reported, so the attempt below cannot come before its lock.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    std::string error;
    CTavFileLock lock;
    EXPECT_FALSE(lock.Acquire(file, "compressed", &error));
    EXPECT_EQ(error, file + " is being built by another process (pid " + std::to_string(child) + ")");
    kill(child, SIGKILL);
    // Reaping the child makes sure that it has ended before the lock is tried again.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The dead process's lock file is still there, with its pid.
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(child) + " built\n");
    EXPECT_TRUE(lock.Acquire(file, "compressed", &error)) << error;
    EXPECT_EQ(ReadAll(file + ".lock"), std::to_string(getpid()) + " compressed\n");
    // A left line longer than the new one leaves nothing of itself behind.
    lock.Release();
    // This line has 28 characters and the new one at most 14 with a seven-digit pid, so writing
    // over it without truncating would leave a tail.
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
