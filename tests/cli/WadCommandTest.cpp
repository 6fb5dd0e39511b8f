// rizuzida wad info / get, run as the program.
#include "ArchiveFixture.h"
#include "Compress/QelCompressionCodec.h"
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

extern char** environ;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

ProgramRun Rizuzida(const std::filesystem::path& dir, std::vector<std::string> args)
{
    const std::string program = std::string(RZ_BIN_DIR) + "/rizuzida";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramRun run;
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
    run.out = text(out);
    run.err = text(err);
    return run;
}

}  // namespace

TEST_F(ArchiveTest, WadCommandShowsAndExtracts)
{
    const std::string path = Empty("w.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    const std::vector<uint8_t> text(3000, 'q');
    uint8_t* block = nullptr;
    QelCompressionCodec codec(15, 8);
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
    EXPECT_NE(info.out.find("ID       4660 ($00001234)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("compressed, 3000 bytes expanded"), std::string::npos);
    EXPECT_NE(info.out.find("  size          5\n  1 blocks, 5 bytes\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Validity: valid\n"), std::string::npos);

    const std::string out = PathOf("entry.bin");
    ProgramRun get = Rizuzida(m_Dir, {"wad", "get", path, "$1234", out});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadFile(out), text);
    get = Rizuzida(m_Dir, {"wad", "get", path, "7"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "six");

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
    PutLe32(corrupt, fixture::Le32(corrupt, fixture::kDirOffset) + 8, 0xFFFFFF00u);
    ProgramRun invalid = Rizuzida(m_Dir, {"wad", "info", Raw("corrupt.wad", corrupt)});
    EXPECT_EQ(invalid.status, 1) << invalid.out;
    EXPECT_NE(invalid.out.find("ID       1001 ($000003E9)"), std::string::npos) << invalid.out;
    const size_t verdict = invalid.out.find("\nValidity: INVALID\n");
    ASSERT_NE(verdict, std::string::npos) << invalid.out;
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
    const std::vector<uint8_t> archive = ReadFile(path);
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
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ProgramRun r = run(fifo);
        EXPECT_EQ(r.status, 0) << r.err;
        char buffer[16] = {};
        EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer), "seven");
        close(reader);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        r = run("/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

        for (const std::string& self : {path, PathOf("sub/../w.wad"), PathOf("alias.wad")}) {
            r = run(self);
            EXPECT_EQ(r.status, 1) << self;
            EXPECT_NE(r.err.find("archive"), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(path), archive);
            EXPECT_TRUE(std::filesystem::is_symlink(PathOf("alias.wad")));
        }
    }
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
    std::vector<uint8_t> binary(CLinkHeader::SIZE);
    CLinkHeader(7, int32_t(payload.size()), "ID_SEVEN").Store(binary.data());
    binary.insert(binary.end(), payload.begin(), payload.end());
    fixture::WriteFile(PathOf("seven.bin"), binary);
    const std::vector<uint8_t> payloadBytes(payload.begin(), payload.end());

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
        m_Archive.Close(0);

        // extract: the entry behind a link header of its ID, or alone.
        args = {"wad", "extract", path, "7", PathOf("out.bin")};
        if (c.raw)
            args.push_back("--raw");
        r = Rizuzida(m_Dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> out = ReadFile(PathOf("out.bin"));
        if (c.raw) {
            EXPECT_EQ(out, c.entry);
        } else {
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
        for (std::string id, rest; rows >> id && std::getline(rows, rest);)
            ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << r.out;
    }
    ProgramRun unknown = Rizuzida(m_Dir, {"wad", "list", path, "--sort", "name"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown sort column 'name' (id, size or offset)"), std::string::npos) << unknown.err;
}
