#include "TavSafeFile.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path FreshDir(const char* name)
{
    fs::path dir = fs::temp_directory_path() / ("rz_safefile_" + std::string(name) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(SafeFile, ReplacesOnlyOnCommit)
{
    fs::path dir = FreshDir("commit");
    fs::path target = dir / "project.pro";
    std::ofstream(target) << "old";
    {
        CTavSafeFile file(target);
        ASSERT_TRUE(file.Open(nullptr));
        std::fputs("new", file.File());
        EXPECT_EQ(ReadAll(target), "old");
        // Destroyed without commit: the old file stays, no temporary is left.
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    CTavSafeFile file(target);
    ASSERT_TRUE(file.Open(nullptr));
    std::fputs("new", file.File());
    std::string error;
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

namespace {

// What the flush saw: the bytes of the file it flushed and the target then.
struct SyncSeen {
    int calls = 0;
    std::string flushed, target;
    fs::path targetPath;
    bool fail = false;
};
SyncSeen g_Seen;

int WatchSync(int fd)
{
    ++g_Seen.calls;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        g_Seen.flushed.assign(size_t(st.st_size), '\0');
        if (::pread(fd, g_Seen.flushed.data(), g_Seen.flushed.size(), 0) != st.st_size)
            g_Seen.flushed = "<unreadable>";
    }
    g_Seen.target = ReadAll(g_Seen.targetPath);
    if (g_Seen.fail) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace

// The new contents are on the disk before they take the target's name; a
// flush that fails leaves the old file.
TEST(SafeFile, FlushesTheWholeTemporaryBeforeTheRename)
{
    fs::path dir = FreshDir("sync");
    fs::path target = dir / "project.pro";
    const std::string text(100000, 'n');  // more than the stream's buffer
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the flush fails" : "the flush succeeds");
        std::ofstream(target) << "old";
        g_Seen = SyncSeen{};
        g_Seen.targetPath = target;
        g_Seen.fail = fail;
        TavSetSafeFileSync(&WatchSync);
        CTavSafeFile file(target);
        ASSERT_TRUE(file.Open(nullptr));
        std::fputs(text.c_str(), file.File());
        std::string error;
        const bool committed = file.Commit(&error);
        TavSetSafeFileSync(nullptr);
        EXPECT_EQ(g_Seen.calls, 1);
        EXPECT_TRUE(g_Seen.flushed == text);  // everything written, flushed once
        EXPECT_EQ(g_Seen.target, "old");      // and not yet renamed
        EXPECT_EQ(committed, !fail);
        EXPECT_EQ(ReadAll(target), fail ? "old" : text);
        EXPECT_EQ(error, fail ? std::strerror(EIO) : "");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    fs::remove_all(dir);
}

// A temporary that takes no bytes: the file is made, but the descriptor
// handed out is a pipe that nobody reads, so every write fails, whether
// buffered or written at once (as on a full disk).
int UnwritableTemporary(char* pattern)
{
    int fd = ::mkstemp(pattern);
    if (fd < 0)
        return -1;
    ::close(fd);
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    ::close(ends[0]);
    return ends[1];
}

int SyncSucceeds(int)
{
    return 0;  // a pipe cannot be synced; the flush is not what fails here
}

TEST(SafeFile, AFailedWriteFailsTheCommitAndKeepsTheOldFile)
{
    fs::path dir = FreshDir("writefail");
    fs::path target = dir / "project.pro";
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    for (size_t size : {size_t(3), size_t(100000)}) {
        SCOPED_TRACE(size);
        std::ofstream(target) << "old";
        TavSetSafeFileCreate(&UnwritableTemporary);
        TavSetSafeFileSync(&SyncSucceeds);
        CTavSafeFile file(target);
        ASSERT_TRUE(file.Open(nullptr));
        TavSetSafeFileCreate(nullptr);
        std::fwrite(std::string(size, 'n').data(), 1, size, file.File());
        std::string error;
        EXPECT_FALSE(file.Commit(&error));
        TavSetSafeFileSync(nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadAll(target), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    std::signal(SIGPIPE, oldPipe);
    fs::remove_all(dir);
}

TEST(SafeFile, FailsCleanlyWhereNothingCanBeWritten)
{
    CTavSafeFile file("/nonexistent-dir/x.pro");
    std::string error;
    EXPECT_FALSE(file.Open(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(file.Commit(&error));
}

// What a save does to a target that is not a plain file of one name.
TEST(SafeFile, FollowsLinksWritesPipesThroughAndRefusesHardLinks)
{
    fs::path dir = FreshDir("kinds");
    auto save = [](const fs::path& target, const std::string& text, std::string* error) {
        CTavSafeFile file(target);
        if (!file.Open(error))
            return false;
        std::fputs(text.c_str(), file.File());
        return file.Commit(error);
    };
    std::string error;

    // A symbolic link (relative, through a second link): the file it names
    // gets the new text, both links stay.
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real" / "p.pro") << "old";
    fs::create_symlink("real/p.pro", dir / "hop.pro");
    fs::create_symlink("hop.pro", dir / "link.pro");
    ASSERT_TRUE(save(dir / "link.pro", "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "link.pro"));
    EXPECT_TRUE(fs::is_symlink(dir / "hop.pro"));
    EXPECT_EQ(ReadAll(dir / "real" / "p.pro"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);

    // A named pipe: written through, still a pipe.
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(save(fifo, "through", &error)) << error;
    char buffer[16] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer), "through");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    ASSERT_TRUE(save("/dev/null", "gone", &error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A hard link: refused, both names keep the one file and its text.
    std::ofstream(dir / "a.pro") << "shared";
    fs::create_hard_link(dir / "a.pro", dir / "b.pro");
    EXPECT_FALSE(save(dir / "a.pro", "split", &error));
    EXPECT_NE(error.find("hard links"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(dir / "b.pro"), "shared");
    EXPECT_EQ(fs::hard_link_count(dir / "a.pro"), 2u);
    fs::remove_all(dir);
}

TEST(SafeFile, RemovesOnlyTheTemporariesOfDeadProcesses)
{
    fs::path dir = FreshDir("dead");
    // A pid above any the system hands out, and two that run.
    std::ifstream maxFile("/proc/sys/kernel/pid_max");
    long pidMax = 4194304;
    maxFile >> pidMax;
    const std::string dead = ".p.pro." + std::to_string(pidMax + 1) + ".abcdef";
    const std::string parent = ".p.pro." + std::to_string(getppid()) + ".abcdef";
    const std::string self = ".p.pro." + std::to_string(getpid()) + ".abcdef";
    const std::string other = ".q.pro." + std::to_string(pidMax + 1) + ".abcdef";  // another target's
    const std::string unlike = ".p.pro.notapid.abcdef";
    for (const std::string& name : {dead, parent, self, other, unlike})
        std::ofstream(dir / name) << "x";
    CTavSafeFile(dir / "p.pro").RemoveDeadTemporaries();
    EXPECT_FALSE(fs::exists(dir / dead));
    for (const std::string& name : {parent, self, other, unlike})
        EXPECT_TRUE(fs::exists(dir / name)) << name;

    // Temporary names carry the pid and are never opened through a link.
    CTavSafeFile file(dir / "p.pro");
    ASSERT_TRUE(file.Open(nullptr));
    const std::string temp = file.TemporaryPath().filename().string();
    EXPECT_EQ(temp.rfind(".p.pro." + std::to_string(getpid()) + ".", 0), 0u) << temp;
    EXPECT_EQ(temp.size(), std::string(".p.pro.").size() + std::to_string(getpid()).size() + 7);
    fs::remove_all(dir);
}

TEST(SafeFile, SameFileByInodeWhenBothExistElseByResolvedPath)
{
    fs::path dir = FreshDir("same");
    std::ofstream(dir / "a.wad") << "a";
    std::ofstream(dir / "b.wad") << "a";
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "a.wad", dir / "link.wad");
    fs::create_hard_link(dir / "a.wad", dir / "hard.wad");
    fs::create_directory_symlink(dir / "sub", dir / "sublink");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    struct Case {
        fs::path a, b;
        bool same;
    } cases[] = {
        {dir / "a.wad", dir / "a.wad", true},
        {dir / "a.wad", dir / "sub/../a.wad", true},
        {dir / "a.wad", "a.wad", true},  // relative to the current directory
        {dir / "a.wad", dir / "link.wad", true},
        {dir / "a.wad", dir / "hard.wad", true},
        {dir / "a.wad", dir / "b.wad", false},  // equal bytes, two files
        {dir / "new.wad", dir / "new.wad", true},
        {dir / "new.wad", "./new.wad", true},
        {dir / "sub/new.wad", dir / "sublink/new.wad", true},
        {dir / "new.wad", dir / "other.wad", false},
        {dir / "a.wad", dir / "sub/a.wad", false},  // one exists, the other not
    };
    for (const Case& c : cases)
        EXPECT_EQ(TavIsSameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
    fs::current_path(cwd);
    fs::remove_all(dir);
}
