// Every writing program under a file size limit (ulimit -f): the write fails,
// the program names the file it could not write and exits with status 1, and
// the file it would have replaced keeps its bytes.
#include "Diskarch/QelDiskArchive.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The limit is in bytes and holds for each file written, so an output tests the failure only if it
// grows past 1024 bytes. Keep the inputs below large enough for that.
constexpr rlim_t kLimit = 1024;

// The status stays -1 when no pipe could be made. No test expects that value, so the failure shows
// up in the status checks.
struct Result {
    int status = -1;
    std::string err;  // standard output and error
};

// A file that cannot be opened reads as an empty string, so comparing a vanished file with its
// earlier, non-empty bytes fails as it should.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileSizeLimitTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes that run at the same time apart. A directory
        // left behind under the same number is cleared first.
        m_Dir = fs::temp_directory_path() / ("rz-fsize-" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "src");
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // Runs a program of the build in m_Dir; with `limited`, under the limit.
    // Standard output and error go to a pipe, which the limit does not bind.
    Result Run(const std::string& program, std::vector<std::string> args, bool limited = true)
    {
        args.insert(args.begin(), std::string(RZ_BIN_DIR) + "/" + program);
        // This is the program's whole environment. Nothing is inherited from the caller, and the
        // configuration directory lies inside the scratch directory.
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (m_Dir / "config").string(), "RIZUZIDA_USER=tester",
                                        "PATH=/usr/bin:/bin"};
        // Both arrays point into the strings of args and env, so they are built after the insert
        // above, and neither vector may change before execve has run.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            // As the shell's ulimit leaves it: SIGXFSZ at its default.
            signal(SIGXFSZ, SIG_DFL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            // The limit is set in the child alone and survives execve. Soft and hard limit are
            // equal, so an unprivileged program cannot raise its own limit again.
            if (limited) {
                rlimit limit{kLimit, kLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (chdir(m_Dir.c_str()) == 0)
                execve(argv[0], argv.data(), envp.data());
            // Reached only if chdir or execve failed; 127 is also the shell's status for a command
            // not found. _exit skips the exit handlers and stream buffers copied from the test
            // process.
            _exit(127);
        }
        // The parent has to give up its own write end, or the read loop below would never see the
        // end of the output.
        close(pipeFds[1]);
        Result r;
        char buffer[4096];
        // The pipe is drained before waitpid: a program that fills the pipe blocks until someone
        // reads, and waiting for it first would hang both sides.
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            r.err.append(buffer, size_t(n));
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is reported as the shell does it. SIGXFSZ is 25 on x86 Linux, so a
        // program killed by the limit gives 153 and not the expected 1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    // An archive with one entry 1000 of 64 kB that does not compress to nothing.
    void MakeArchive(const fs::path& path)
    {
        std::string error;
        ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
        std::string bytes;
        // A fixed start value gives the same bytes in every run. The top byte is taken because the
        // low bits of such a generator repeat quickly; the first two bytes are 0x00 and 0x41.
        uint32_t x = 1;
        for (int i = 0; i < 65536; ++i, x = x * 1103515245u + 12345u)
            bytes += char(x >> 24);
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
        archive.Lock(0);
        ASSERT_EQ(archive.UpdateBlock(1000, bytes.data(), uint32_t(bytes.size()), 0), TAV_SUCCESS);
        archive.Unlock(0);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
    }

    fs::path m_Dir;
};

// An 8-bit BMP of 128 x 128 pixels: 17 kB of output.
std::string Bitmap()
{
    // Appends the lowest byte first, as BMP wants it: 128 in four bytes becomes 80 00 00 00.
    auto put = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += char(v >> (8 * i));
    };
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes, at 1078. With 16384 pixels the file has 17462 bytes.
    const uint32_t w = 128, h = 128, offset = 14 + 40 + 1024;
    std::string b = "BM";
    put(b, offset + w * h, 4);
    put(b, 0, 4);
    put(b, offset, 4);
    for (uint32_t v : {40u, w, h})
        put(b, v, 4);
    put(b, 1, 2);
    put(b, 8, 2);
    for (uint32_t v : {0u, w * h, 0u, 0u, 256u, 0u})
        put(b, v, 4);
    // Equal blue, green and red give a grey ramp: entry 5 is stored as 05 05 05 00.
    for (int i = 0; i < 256; ++i)
        put(b, uint32_t(i) * 0x010101u, 4);
    // BMP rows are padded to a multiple of 4 bytes; 128 already is one, so no padding is written.
    // Another width may need it.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            b += char((x * 7 + y * 3) & 0xFF);
    return b;
}

TEST_F(FileSizeLimitTest, WritersNameTheFileTheyCouldNotWrite)
{
    MakeArchive(m_Dir / "game.wad");
    std::ofstream(m_Dir / "pic.bmp", std::ios::binary) << Bitmap();
    std::string script = "BEGIN 1000 Script;\nSTART:\n";
    for (int i = 0; i < 1000; ++i)
        script += "\tPRINT \"line " + std::to_string(i) + "\";\n";
    std::ofstream(m_Dir / "long.bas") << script + "\tRETURN;\nEND;\n";
    const std::string archive = ReadAll(m_Dir / "game.wad");

    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* output;
        const char* message;
    } cases[] = {
        {"lexbake", {"-source", "long.bas", "-bin", "long.bin"}, "long.bin", "cannot write 'long.bin': File too large"},
        {"pixbake", {"-source", "pic.bmp", "-bin", "pic.bin", "-quiet"}, "pic.bin", "'pic.bin': File too large"},
        {"rizuzida", {"wad", "get", "game.wad", "1000", "entry.bin"}, "entry.bin",
         "cannot write 'entry.bin': File too large"},
        {"rizuzida", {"wad", "extract", "game.wad", "1000", "raw.bin", "--raw"}, "raw.bin", "raw.bin: File too large"},
        {"rizuzida", {"wad", "compress", "game.wad", "--output", "copy.wad"}, "copy.wad", "'copy.wad': File too large"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.program, c.args);
        EXPECT_EQ(r.status, 1) << c.program << " " << c.output << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.program << " " << c.output << "\n" << r.err;
        // None of the outputs existed before its run, so a failed write must not leave even a
        // shortened file under that name.
        EXPECT_FALSE(fs::exists(m_Dir / c.output)) << c.output;
    }
    EXPECT_EQ(ReadAll(m_Dir / "game.wad"), archive);
    // Nothing half-written is left beside the outputs.
    for (const auto& entry : fs::directory_iterator(m_Dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(FileSizeLimitTest, LinkAndSaveNameTheArchiveAndTheProjectAndKeepThem)
{
    // Each file gets its own last digit, so no two are equal. Together they hold 4 x 16385 = 65540
    // bytes, just over the size asserted for the archive below.
    std::string data(16384, 'd');
    for (int i = 0; i < 4; ++i)
        std::ofstream(m_Dir / "src" / ("data" + std::to_string(i) + ".bin"), std::ios::binary) << data + char('0' + i);
    ASSERT_EQ(Run("rizuzida",
                  {"new", "p.pro", "--source", "src", "--build", "build", "--target", "target", "--archive",
                   "1=game.wad", "--set", "ArchiveIndex=1"},
                  false)
                  .status,
              0);
    ASSERT_EQ(Run("rizuzida", {"add", "p.pro", "Binary", "src"}, false).status, 0);
    Result built = Run("rizuzida", {"build", "p.pro"}, false);
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string archive = ReadAll(m_Dir / "target/game.wad");
    ASSERT_GT(archive.size(), 65536u);
    const std::string project = ReadAll(m_Dir / "p.pro");
    // A project file within the limit would be saved without error, and the last part of the test
    // would prove nothing.
    ASSERT_GT(project.size(), kLimit);

    Result relinked = Run("rizuzida", {"--yes", "relink", "p.pro"});
    EXPECT_EQ(relinked.status, 1) << relinked.err;
    // The link message carries the archive's full path, while the save message further down
    // repeats the project path as it was given.
    const std::string file = (m_Dir / "target/game.wad").string();
    EXPECT_NE(relinked.err.find("cannot write archive 1 '" + file + "': File too large"), std::string::npos)
        << relinked.err;
    EXPECT_EQ(ReadAll(m_Dir / "target/game.wad"), archive);

    Result saved = Run("rizuzida", {"set", "p.pro", "Name", "Other"});
    EXPECT_EQ(saved.status, 1) << saved.err;
    EXPECT_NE(saved.err.find("project 'p.pro' was not saved: File too large"), std::string::npos) << saved.err;
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), project);
}

}  // namespace
