// rizuzida wad info / get, run as the program.
#include "ArchiveFixture.h"
#include "Compress/QelCompressionCodec.h"
#include "TavFormat.h"

#include <csignal>
#include <map>
#include <memory>
#include <sys/resource.h>
#include "Extprog/LinkHeader.h"

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

using fixture::ArchiveTest;
using fixture::PutLe32;
using fixture::RawArchive;
using fixture::ReadFile;
using fixture::WriteFile;

// POSIX leaves it to the program to declare this variable itself. Passing it to posix_spawn gives
// the child the test's own environment.
extern char** environ;

namespace {

// What one run left behind. A status of -1 means the program did not start or was ended by a
// signal, so a crash can't pass for one of the expected exit codes.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the program to its end with standard output and error sent to two files in `dir`, then
// reads them back. Files take output of any length, so the program can't block on a full pipe
// while this function waits for it.
ProgramRun Rizuzida(const std::filesystem::path& dir, std::vector<std::string> args)
{
    const std::string program = std::string(RZ_BIN_DIR) + "/rizuzida";
    args.insert(args.begin(), program);
    // The pointers lead into the strings of `args`, so `args` must not change from here until the
    // program has been started.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Every run in the same directory uses the same two files. Without O_TRUNC a short output
    // would keep the tail of a longer one from the run before.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramRun run;
    // posix_spawn returns an error number rather than setting errno, and 0 means success. On
    // failure there is no child to wait for and the status keeps its -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto text = [](const std::string& p) {
        std::vector<uint8_t> b = ReadFile(p);
        return std::string(b.begin(), b.end());
    };
    // Read only after waitpid has returned, when the program can write no more.
    run.out = text(out);
    run.err = text(err);
    return run;
}

}  // namespace

// Builds an archive with one compressed entry and one entry written twice, then checks what info
// prints, what get gives back, and how wrong calls fail. A last part feeds info an archive with a
// broken directory entry.
TEST_F(ArchiveTest, WadCommandShowsAndExtracts)
{
    const std::string path = Empty("w.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    const std::vector<uint8_t> text(3000, 'q');
    uint8_t* block = nullptr;
    QelCompressionCodec codec(15, 8);
    // 3000 equal bytes are sure to shrink. The codec allocates the block and the caller frees it
    // with delete[]; a result of 0 counts as failure.
    const size_t n = codec.Compress(text.data(), text.size(), &block);
    ASSERT_NE(n, 0u);
    ASSERT_EQ(m_Archive.UpdateBlock(0x1234, block, uint32_t(n), 0), TAV_SUCCESS);
    delete[] block;
    ASSERT_EQ(m_Archive.UpdateBlock(7, "seven", 5, 0), TAV_SUCCESS);
    ASSERT_EQ(m_Archive.UpdateBlock(7, "six", 3, 0), TAV_SUCCESS);  // leaves a free block
    m_Archive.Unlock(0);
    m_Archive.Close(0);

    ProgramRun info = Rizuzida(m_Dir, {"wad", "info", path});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("version       3\n"), std::string::npos) << info.out;
    // The same ID in both notations: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    EXPECT_NE(info.out.find("ID       4660 ($00001234)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("compressed, 3000 bytes expanded"), std::string::npos);
    // The free block is the five bytes that "seven" held. The three bytes of "six" were therefore
    // stored elsewhere and not written over them.
    EXPECT_NE(info.out.find("  size          5\n  1 blocks, 5 bytes\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Validity: valid\n"), std::string::npos);

    const std::string out = PathOf("entry.bin");
    // The `$` marks a hexadecimal ID, so this is entry 4660. The file must hold the 3000 expanded
    // bytes, not the compressed block that was stored.
    ProgramRun get = Rizuzida(m_Dir, {"wad", "get", path, "$1234", out});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadFile(out), text);
    // With no output file the entry goes to standard output. The comparison is exact, so nothing
    // else may be printed there.
    get = Rizuzida(m_Dir, {"wad", "get", path, "7"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "six");

    // Status 2 stands for a command line that is wrong in form: an unknown option or subcommand,
    // or a missing target. Status 1 stands for a well-formed command that fails. "-5" falls under
    // the first because the leading dash makes it an option, not a number.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } failures[] = {
        {{"wad", "get", path, "99"}, 1, "has no entry 99"},
        {{"wad", "get", path, "12ab"}, 1, "invalid resource ID '12ab'"},
        {{"wad", "get", path, "-5"}, 2, "unknown option '-5'"},
        {{"wad", "get", path, "x1"}, 1, "'x1' is an ID name: give --project to resolve it"},
        {{"wad", "info", PathOf("none.wad")}, 1, "unable to open archive"},
        {{"wad", "info"}, 2, "usage: rizuzida wad info TARGET"},
        {{"wad", "frobnicate"}, 2, "unknown subcommand 'frobnicate'"},
    };
    for (const auto& f : failures) {
        ProgramRun r = Rizuzida(m_Dir, f.args);
        EXPECT_EQ(r.status, f.status) << f.args.back();
        EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    }

    // An archive that opens but whose entry runs past the end of the file:
    // shown, called INVALID with the reason, and a failing status.
    std::vector<uint8_t> corrupt = RawArchive{{{1000, std::vector<uint8_t>(10, 1)}, {1001, {2, 2}}}, 4}.Build();
    // A directory entry is ID, offset and length, four bytes each, so +8 from the start of the
    // directory is the length of entry 1000. Entry 1001 stays intact and must still be listed
    // after the broken one.
    PutLe32(corrupt, fixture::Le32(corrupt, fixture::kDirOffset) + 8, 0xFFFFFF00u);
    ProgramRun invalid = Rizuzida(m_Dir, {"wad", "info", Raw("corrupt.wad", corrupt)});
    EXPECT_EQ(invalid.status, 1) << invalid.out;
    EXPECT_NE(invalid.out.find("ID       1001 ($000003E9)"), std::string::npos) << invalid.out;
    const size_t verdict = invalid.out.find("\nValidity: INVALID\n");
    ASSERT_NE(verdict, std::string::npos) << invalid.out;
    // The verdict with its two newlines is 19 characters long. A size above verdict + 20 means
    // that at least two more characters follow, so a lone extra newline does not count as a
    // reason.
    EXPECT_GT(invalid.out.size(), verdict + 20) << "no reason given: " << invalid.out;
}

// get and extract write onto a pipe or device through it, and never over the
// archive they read.
TEST_F(ArchiveTest, WadOutputsAreWrittenThroughAndNeverOverTheirArchive)
{
    const std::string path = Empty("w.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(7, "seven", 5, 0), TAV_SUCCESS);
    m_Archive.Unlock(0);
    m_Archive.Close(0);
    // The bytes every refused command below must leave unchanged.
    const std::vector<uint8_t> archive = ReadFile(path);
    // The directory has to exist for the path "sub/../w.wad" to resolve at all.
    std::filesystem::create_directories(m_Dir / "sub");
    std::filesystem::create_symlink(path, PathOf("alias.wad"));

    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string command : {"get", "extract"}) {
        SCOPED_TRACE(command);
        // The entry as it is (extract without its link header).
        auto run = [&](const std::string& out) {
            std::vector<std::string> args = {"wad", command, path, "7", out};
            if (command == "extract")
                args.push_back("--raw");
            return Rizuzida(m_Dir, args);
        };
        // The reading end must be open before the program runs: opening a pipe for writing blocks
        // until there is a reader, and the test would wait forever. O_NONBLOCK lets this open
        // return at once although no writer exists yet.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ProgramRun r = run(fifo);
        EXPECT_EQ(r.status, 0) << r.err;
        char buffer[16] = {};
        // The program has ended by now and its five bytes wait in the pipe. The buffer has room
        // for 16, so a result of 5 also shows that nothing was written besides the entry, and the
        // zeroed rest ends the string.
        EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer), "seven");
        close(reader);
        // Still a pipe: the program wrote into it and did not put a regular file in its place.
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        r = run("/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

        // Three names of one file: the path itself, a detour through a directory, and a symbolic
        // link. Comparing the path strings alone would catch just the first.
        for (const std::string& self : {path, PathOf("sub/../w.wad"), PathOf("alias.wad")}) {
            r = run(self);
            EXPECT_EQ(r.status, 1) << self;
            EXPECT_NE(r.err.find("archive"), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(path), archive);
            // The link must not have been replaced by a file of its own either, which the
            // archive's unchanged bytes would not show.
            EXPECT_TRUE(std::filesystem::is_symlink(PathOf("alias.wad")));
        }
    }
}

namespace {

// As Rizuzida, with the size of the files the program writes limited to
// `limit` bytes (a full disk: a write beyond fails with EFBIG).
ProgramRun RizuzidaOnAFullDisk(const std::filesystem::path& dir, std::vector<std::string> args, rlim_t limit)
{
    const std::string program = std::string(RZ_BIN_DIR) + "/rizuzida";
    args.insert(args.begin(), program);
    // Built before the fork, so that the child allocates no memory between fork and execv.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Pipes, not files: the limit binds every file the program writes.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Status 127 marks a child that never became the program. _exit leaves without running the
        // test program's exit handlers or flushing its buffered output a second time.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // By default SIGXFSZ kills the process that writes past the limit. An ignored signal stays
        // ignored across execv, so in the program the write fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        // The limit also survives execv. It bounds the size of a file, not the amount written, so
        // overwriting bytes inside an archive that is no longer than the limit still works.
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its copies of the writing ends, or the read loop below would never
    // see the end of the pipes.
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    int status = 0;
    waitpid(pid, &status, 0);  // the texts are short: the pipes hold them
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (auto [fd, text] : {std::pair{out[0], &run.out}, std::pair{err[0], &run.err}}) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, size_t(n));
        close(fd);
    }
    return run;
}

std::vector<uint8_t> Block(char fill)
{
    return std::vector<uint8_t>(16, uint8_t(fill));
}

// A sound archive with its directory and free-block list in front of the
// blocks: 44 directory (4 entries), 92 free-block list (1 of 2 slots), 108 A
// (1000), 124 B (1001), 140 a free hole of 24 bytes, 164 C (1002), 180 D (1003).
std::vector<uint8_t> SoundArchive()
{
    // The areas follow each other without gaps: 44 + 4 * 12 = 92 for the directory, 92 + 2 * 8 =
    // 108 for the free-block list, and 180 + 16 = 196 for the last block. The damage cases and the
    // full-disk test rely on these positions.
    std::vector<uint8_t> b(196, 0);
    b[0] = 'D', b[1] = 'A', b[2] = 'T', b[3] = 'A';
    b[fixture::kVersion] = 3;
    PutLe32(b, fixture::kDirEntryCount, 4);
    PutLe32(b, fixture::kDirOffset, 44);
    PutLe32(b, fixture::kDirSlots, 4);
    PutLe32(b, fixture::kTotalSize, 196);
    PutLe32(b, fixture::kFreeCount, 1);
    PutLe32(b, fixture::kFreeSlots, 2);
    PutLe32(b, fixture::kFreeOffset, 92);
    PutLe32(b, fixture::kStartup, 1001);
    const uint32_t offsets[] = {108, 124, 164, 180};
    for (uint32_t i = 0; i < 4; ++i) {
        // Entry i has its ID at 44 + 12 * i, its offset at 48 + 12 * i and its length at 52 + 12 *
        // i. For entry 2 that is 68, 72 and 76.
        PutLe32(b, 44 + 12 * i, 1000 + i);
        PutLe32(b, 48 + 12 * i, offsets[i]);
        PutLe32(b, 52 + 12 * i, 16);
        const std::vector<uint8_t> data = Block(char('A' + i));
        std::copy(data.begin(), data.end(), b.begin() + offsets[i]);
    }
    // A free block is an offset and a size. The second slot, at 100 and 104, stays unused.
    PutLe32(b, 92, 140);
    PutLe32(b, 96, 24);
    return b;
}

// The entries of an archive file by ID, as the engine reads them.
std::map<uint32_t, std::vector<uint8_t>> EntriesOf(const std::string& path)
{
    // An archive that does not open gives an empty map, and an entry that cannot be loaded is left
    // out, so callers can tell a lost entry by its missing ID.
    std::map<uint32_t, std::vector<uint8_t>> entries;
    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel, const std::string&) {});
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) == 0)
        return entries;
    const QelDiskArchiveDirEntry* dir = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(1, &dir, &count);
    // Copied first, so that the loop does not depend on the archive's own directory memory while
    // it loads entries.
    const std::vector<QelDiskArchiveDirEntry> copy(dir, dir + count);
    for (const QelDiskArchiveDirEntry& e : copy) {
        std::unique_ptr<uint8_t[]> data(archive.Load(e.m_ID));
        QelDiskArchiveHandle handle;
        if (data && archive.GetHandle(e.m_ID, &handle, 1) == TAV_SUCCESS)
            entries[e.m_ID].assign(data.get(), data.get() + e.m_Length);
    }
    return entries;
}

}  // namespace

// Damaged archives: info names the problem and fails, every command that
// writes the archive refuses and leaves its bytes, salvage copies every
// entry that can be read.
TEST_F(ArchiveTest, DamagedArchivesAreNamedRefusedAndSalvaged)
{
    // Each case changes a fresh SoundArchive in one way. The patched offset fields are 48 + 12 *
    // i: 60 for entry 1, 72 for entry 2, 84 for entry 3. Cutting at 172 halves entry 1002 (164 to
    // 180) and removes 1003 whole. Of two entries that share bytes neither is kept, while a bad
    // free-block list costs no entry.
    const struct {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        const char* problem;
        std::vector<uint32_t> kept;
    } cases[] = {
        {"cut short",
         [](std::vector<uint8_t>& b) { b.resize(172); },
         "entry 2 (ID 1002, 16 bytes at 164) lies beyond the end of the file (172 bytes)",
         {1000, 1001}},
        {"overlapping blocks",
         [](std::vector<uint8_t>& b) { PutLe32(b, 60, 116); },
         "entry 1 (ID 1001, 16 bytes at 116) shares bytes with entry 0 (ID 1000, 16 bytes at 108)",
         {1002, 1003}},
        {"a block over the directory",
         [](std::vector<uint8_t>& b) { PutLe32(b, 72, 80); },
         "entry 2 (ID 1002, 16 bytes at 80) overlaps the directory",
         {1000, 1001, 1003}},
        {"a block over the free-block list",
         [](std::vector<uint8_t>& b) { PutLe32(b, 84, 92); },
         "entry 3 (ID 1003, 16 bytes at 92) overlaps the free-block list",
         {1000, 1001, 1002}},
        {"a looped free-block list",
         [](std::vector<uint8_t>& b) {
             // The second slot repeats the first, so the hole at 140 is listed twice. The count of
             // 2 still fits the two slots, which leaves the repetition as the only damage.
             PutLe32(b, fixture::kFreeCount, 2);
             PutLe32(b, 100, 140);
             PutLe32(b, 104, 24);
         },
         "free block 1 (24 bytes at 140) shares bytes with free block 0 (24 bytes at 140): the space would be "
         "handed out twice",
         {1000, 1001, 1002, 1003}},
    };
    const std::string path = PathOf("case.wad"), out = PathOf("saved.wad"), file = PathOf("new.bin");
    WriteFile(file, std::vector<uint8_t>(16, 'N'));
    // A project whose archive 1 is the damaged file, for clean and --project.
    ASSERT_EQ(Rizuzida(m_Dir, {"new", PathOf("p.pro"), "--target", m_Dir.string(), "--archive", "1=case.wad"}).status,
              0);
    {
        // The undamaged layout must pass first; only then does an INVALID below come from the
        // damage and not from SoundArchive itself.
        WriteFile(path, SoundArchive());
        ProgramRun sound = Rizuzida(m_Dir, {"wad", "info", path});
        EXPECT_EQ(sound.status, 0) << sound.out;
        EXPECT_NE(sound.out.find("Validity: valid\n"), std::string::npos) << sound.out;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = SoundArchive();
        c.damage(bytes);
        WriteFile(path, bytes);

        ProgramRun info = Rizuzida(m_Dir, {"wad", "info", path});
        EXPECT_EQ(info.status, 1);
        // The problem must be the first line under the verdict, and the whole of it. One change
        // can cause several: a block at 80 to 96 covers the end of the directory and also the
        // start of the free-block list at 92.
        EXPECT_NE(info.out.find(std::string("Validity: INVALID\n  ") + c.problem + "\n"), std::string::npos)
            << info.out;
        ProgramRun json = Rizuzida(m_Dir, {"wad", "info", "--json", path});
        EXPECT_EQ(json.status, 1);
        EXPECT_NE(json.out.find("\"valid\":false"), std::string::npos) << json.out;
        EXPECT_NE(json.out.find(std::string("\"problems\":[\"") + c.problem), std::string::npos) << json.out;

        // Compared with all of standard error, so a refused command may say nothing else. clean
        // gets the archive through its project and must still name it by this same path.
        const std::string refusal =
            "rizuzida: '" + path + "' is damaged: " + c.problem + "; `rizuzida wad salvage` copies what can be read\n";
        const std::vector<std::vector<std::string>> writers = {
            {"wad", "compress", path},
            {"wad", "compress", path, "--output", out},
            {"wad", "delete", path, "1000"},
            {"wad", "update", path, "1000", file, "--raw"},
            {"wad", "clean", "-p", PathOf("p.pro"), "1"},
        };
        for (const std::vector<std::string>& args : writers) {
            ProgramRun r = Rizuzida(m_Dir, args);
            EXPECT_EQ(r.status, 1) << args[1];
            EXPECT_EQ(r.err, refusal) << args[1];
            EXPECT_EQ(ReadFile(path), bytes) << args[1];
            EXPECT_FALSE(std::filesystem::exists(out)) << args[1];
            // A refusal comes before any change is begun: neither an output file nor a .jnl file
            // next to the archive may be left.
            EXPECT_FALSE(std::filesystem::exists(path + ".jnl")) << args[1];
        }

        ProgramRun salvage = Rizuzida(m_Dir, {"wad", "salvage", "-p", PathOf("p.pro"), "1", "--output", out});
        // Salvage reports failure as soon as one entry is lost, although it still writes the
        // others. Only the looped free-block list, which keeps all four, ends with status 0.
        const bool lost = c.kept.size() < 4;
        EXPECT_EQ(salvage.status, lost ? 1 : 0) << salvage.err;
        EXPECT_NE(salvage.out.find(TavFormat("%zu entries kept, %zu lost\n", c.kept.size(), 4 - c.kept.size())),
                  std::string::npos)
            << salvage.out;
        EXPECT_EQ(salvage.out.find("Lost entries:\n") != std::string::npos, lost) << salvage.out;
        EXPECT_EQ(ReadFile(path), bytes);
        std::map<uint32_t, std::vector<uint8_t>> expected;
        for (uint32_t id : c.kept)
            expected[id] = Block(char('A' + (id - 1000)));
        // The maps must be equal, so the copy holds no entry beyond the expected ones. ID 1002,
        // for example, must come back as sixteen 'C'.
        EXPECT_EQ(EntriesOf(out), expected);
        ProgramRun check = Rizuzida(m_Dir, {"wad", "info", out});
        EXPECT_EQ(check.status, 0) << check.out;
        // The startup ID is carried over even when its entry is not, as with the overlapping
        // blocks, where 1001 is lost.
        EXPECT_NE(check.out.find("  startup ID    1001\n"), std::string::npos) << check.out;
        // The next case checks that the refused commands create no such file, so this one must be
        // gone by then.
        std::filesystem::remove(out);
    }

    // Salvage never writes over its input, by any name.
    std::filesystem::create_symlink(path, PathOf("alias.wad"));
    // The file still has the looped free-block list of the last case, from which salvage can save
    // everything. The status 1 below is therefore due to the output path alone.
    const std::vector<uint8_t> damaged = ReadFile(path);
    for (const std::string& self : {path, PathOf("alias.wad"), PathOf("./case.wad")}) {
        ProgramRun r = Rizuzida(m_Dir, {"wad", "salvage", path, "--output", self});
        EXPECT_EQ(r.status, 1) << self;
        EXPECT_NE(r.err.find("it is the archive"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), damaged);
    }
    EXPECT_EQ(Rizuzida(m_Dir, {"wad", "salvage", path}).status, 1);  // no --output
}

// On a full disk: delete and clean that fail leave the entries, clean,
// compress and clear say why on standard error, clear never says it is done,
// the archive stays.
TEST_F(ArchiveTest, WadCommandsOnAFullDiskLeaveTheArchive)
{
    const std::string path = PathOf("full.wad");
    // A project of the archive whose resources are none of the entries, made
    // before the archive is written (making it opens the archive and writes
    // to it).
    ASSERT_EQ(Rizuzida(m_Dir, {"new", PathOf("p.pro"), "--target", m_Dir.string(), "--archive", "1=full.wad"}).status,
              0);
    // Deleting makes a second free block: the list outgrows its one slot
    // and needs a new area behind the end of the file.
    std::vector<uint8_t> bytes = SoundArchive();
    PutLe32(bytes, fixture::kFreeSlots, 1);
    WriteFile(path, bytes);
    // Exactly the present size of the archive: bytes inside it can be rewritten, but the file
    // cannot grow by even one byte.
    const rlim_t limit = rlim_t(bytes.size());

    ProgramRun del = RizuzidaOnAFullDisk(m_Dir, {"wad", "delete", path, "1001"}, limit);
    EXPECT_EQ(del.status, 1) << del.out << del.err;
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));
    // Beyond equal bytes, the archive must still open and give the entry that was to be deleted.
    EXPECT_EQ(EntriesOf(path).count(1001), 1u);

    // Clean (the project knows none of the entries) fails the same way.
    ProgramRun clean = RizuzidaOnAFullDisk(m_Dir, {"wad", "clean", "-p", PathOf("p.pro"), "1"}, limit);
    EXPECT_EQ(clean.status, 1) << clean.out << clean.err;
    EXPECT_NE(clean.err.find("    Error: unable to remove resource 1000.\n"), std::string::npos) << clean.err;
    EXPECT_EQ(ReadFile(path), bytes) << clean.out << clean.err;
    EXPECT_EQ(EntriesOf(path).size(), 4u) << clean.out << clean.err;

    // The limit has to be lower here. Header, directory and the four blocks come to 44 + 48 + 64 =
    // 156 bytes without the hole, which could fit into 196 but not into 100.
    ProgramRun compress = RizuzidaOnAFullDisk(m_Dir, {"wad", "compress", path, "--output", PathOf("c.wad")}, 100);
    EXPECT_EQ(compress.status, 1);
    // "File too large" is the system's text for EFBIG, so the message gives the real cause of the
    // failed write.
    EXPECT_NE(compress.err.find("File too large"), std::string::npos) << compress.err;
    EXPECT_EQ(compress.out.find("Error"), std::string::npos) << compress.out;
    EXPECT_FALSE(std::filesystem::exists(PathOf("c.wad")));

    ProgramRun clear = RizuzidaOnAFullDisk(m_Dir, {"--yes", "wad", "clear", path}, 100);
    EXPECT_EQ(clear.status, 1);
    EXPECT_NE(clear.err.find("cannot be cleared"), std::string::npos) << clear.err;
    EXPECT_EQ(clear.out.find("...done."), std::string::npos) << clear.out;
    EXPECT_EQ(ReadFile(path), bytes);
}

// A change killed after it appended its data leaves the file longer than the
// archive's total size; the next write gives that space back.
TEST_F(ArchiveTest, TheNextWriteGivesBackWhatAKilledChangeAppended)
{
    const std::string path = PathOf("grown.wad"), file = PathOf("same.bin");
    const std::vector<uint8_t> sound = SoundArchive();
    std::vector<uint8_t> grown = sound;
    // The header still gives a total size of 196, so the 7000 added bytes belong to no entry and
    // no free block.
    grown.resize(sound.size() + 7000, 0x77);
    WriteFile(path, grown);
    WriteFile(file, std::vector<uint8_t>(16, 'S'));

    ProgramRun info = Rizuzida(m_Dir, {"wad", "info", path});
    // A tail behind the total size does not count as damage; otherwise the update below would be
    // refused.
    EXPECT_EQ(info.status, 0) << info.out;
    ProgramRun update = Rizuzida(m_Dir, {"wad", "update", path, "1000", file, "--raw"});
    EXPECT_EQ(update.status, 0) << update.err;
    // The new data is as long as the old entry, so the archive itself need not grow and the file
    // must be back at exactly 196 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), sound.size());
    std::map<uint32_t, std::vector<uint8_t>> entries = EntriesOf(path);
    EXPECT_EQ(entries[1000], std::vector<uint8_t>(16, 'S'));
    // Entry 1003 is the last block, at 180 to 196, right in front of the tail. It would be the
    // first to suffer if too much were cut off.
    EXPECT_EQ(entries[1003], Block('D'));
}

// update takes the payload behind a binary's link header, or with --raw the
// whole file; extract gives it back the same two ways.
TEST_F(ArchiveTest, WadUpdateAndExtractWithAndWithoutRaw)
{
    const std::string path = Empty("u.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(7, "seven", 5, 0), TAV_SUCCESS);
    m_Archive.Unlock(0);
    m_Archive.Close(0);

    const std::string payload = "the new payload of seven";
    // A binary as the update command expects it: the link header with ID and payload length, then
    // the 24 bytes of payload.
    std::vector<uint8_t> binary(CLinkHeader::SIZE);
    CLinkHeader(7, int32_t(payload.size()), "ID_SEVEN").Store(binary.data());
    binary.insert(binary.end(), payload.begin(), payload.end());
    fixture::WriteFile(PathOf("seven.bin"), binary);
    const std::vector<uint8_t> payloadBytes(payload.begin(), payload.end());

    // The same file is stored twice under ID 7: without its header first, then with --raw as it
    // is. The second update replaces the entry of the first.
    struct {
        bool raw;
        std::vector<uint8_t> entry;  // what the archive then holds
    } cases[] = {{false, payloadBytes}, {true, binary}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw ? "--raw" : "with link header");
        std::vector<std::string> args = {"wad", "update", path, "7", PathOf("seven.bin")};
        if (c.raw)
            args.push_back("--raw");
        ProgramRun r = Rizuzida(m_Dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
        EXPECT_EQ(LoadBytes(7), c.entry);
        EXPECT_EQ(m_Archive.IsValid(0), 1);
        // Closed again before the program opens the same archive for extract.
        m_Archive.Close(0);

        // extract: the entry behind a link header of its ID, or alone.
        args = {"wad", "extract", path, "7", PathOf("out.bin")};
        if (c.raw)
            args.push_back("--raw");
        r = Rizuzida(m_Dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> out = ReadFile(PathOf("out.bin"));
        if (c.raw) {
            // Here the entry itself begins with the link header stored by the raw update. It must
            // come back unchanged, without a second header in front.
            EXPECT_EQ(out, c.entry);
        } else {
            // The header is made anew, since the entry has none: its ID must be that of the entry,
            // and its length that of the payload without the header.
            ASSERT_EQ(out.size(), CLinkHeader::SIZE + c.entry.size());
            CLinkHeader header;
            header.Load(out.data());
            EXPECT_EQ(std::string(header.m_Magic, 4), "LINK");
            EXPECT_EQ(header.m_ResourceID, 7u);
            EXPECT_EQ(header.m_Length, int32_t(c.entry.size()));
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + CLinkHeader::SIZE, out.end()), c.entry);
        }
    }
}

// list orders by ID unless asked otherwise, each order both ways.
TEST_F(ArchiveTest, WadListSortsEveryWayAndReverses)
{
    const std::string path = Empty("l.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    // Written in this order, so ID, size and offset order all differ.
    for (auto [id, size] : {std::pair{30u, 5u}, {10u, 50u}, {20u, 20u}})
        ASSERT_EQ(m_Archive.UpdateBlock(id, std::vector<uint8_t>(size, 1).data(), size, 0), TAV_SUCCESS);
    m_Archive.Unlock(0);
    m_Archive.Close(0);
    // Every order is ascending unless reversed. By size that is 5, 20, 50 bytes, hence IDs 30, 20,
    // 10; by offset it is the order of writing, 30, 10, 20. Both differ from the default order, so
    // an ignored --sort would show.
    struct {
        std::vector<std::string> options;
        std::vector<std::string> ids;
    } cases[] = {
        {{}, {"10", "20", "30"}},
        {{"--reverse"}, {"30", "20", "10"}},
        {{"--sort", "id"}, {"10", "20", "30"}},
        {{"--sort", "size"}, {"30", "20", "10"}},
        {{"--sort", "size", "--reverse"}, {"10", "20", "30"}},
        {{"--sort", "offset"}, {"30", "10", "20"}},
        {{"--sort", "offset", "--reverse"}, {"20", "10", "30"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"wad", "list", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string label;
        for (const std::string& o : c.options)
            label += o + " ";
        SCOPED_TRACE(label);
        ProgramRun r = Rizuzida(m_Dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The rows behind the column heads: ID first.
        std::istringstream rows(r.out.substr(r.out.find("ID-Name\n") + 8));
        std::vector<std::string> ids;
        // Takes the first word of each row and drops the rest of the line. It reads to the end of
        // the output, so any further line after the rows would count as an ID and fail the
        // comparison.
        for (std::string id, rest; rows >> id && std::getline(rows, rest);)
            ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << r.out;
    }
    // The option is known and only its value is wrong, so the status is 1 and not the 2 of a
    // malformed command line.
    ProgramRun unknown = Rizuzida(m_Dir, {"wad", "list", path, "--sort", "name"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown sort column 'name' (id, size or offset)"), std::string::npos) << unknown.err;
}
