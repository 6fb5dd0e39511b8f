// rizuzida wad on a project's archives and on archive files.
#include "LinkFixture.h"

#include "Extprog/LinkHeader.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObInfo.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Runs the host program as a child process on archives that the fixture has linked, and checks its
// exit status, its printed text and the archive files left behind. One test holds a chain of
// commands, where later steps rely on the files as earlier ones left them: list and extract come
// first, then compress, delete and clean, with clear near the end. A helper starts each command,
// waits for it and returns its captured output.
extern char** environ;

namespace {

struct CliRun {
    // Exit code of the child, or -1 when it couldn't be started or didn't exit normally, so -1
    // matches none of the expected codes.
    int status;
    std::string out;
    std::string err;
};

// Runs the host program with an argument vector (in `cwd` when given);
// standard input is /dev/null, so every question takes its safe default.
CliRun Rizuzida(const std::vector<std::string>& args, const fs::path& dir, const fs::path& cwd = {})
{
    // Both capture files are overwritten by each run; the text is copied into the CliRun, so
    // earlier results stay usable.
    const fs::path outPath = dir / "cli.out";
    const fs::path errPath = dir / "cli.err";
    std::vector<std::string> all = {std::string(RZ_BIN_DIR) + "/rizuzida"};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of `all`, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    // The argument vector has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added. With the change of folder last, the capture
    // paths above are still resolved from the test's own folder.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    CliRun run{-1, {}, {}};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting comes before reading the capture files; otherwise their text could be
        // incomplete.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto text = [](const fs::path& p) {
        std::vector<uint8_t> bytes = ReadWholeFile(p.string());
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(outPath);
    run.err = text(errPath);
    return run;
}

}  // namespace

TEST_F(LinkTest, WadCommandsOnAProjectsArchives)
{
    BuildProject(24);
    OpenArchives();
    ASSERT_EQ(FullLink(m_pRoot), TAV_SUCCESS);
    // The host program has none of the test's resource types: its project
    // has the archive settings and no resources.
    const std::string project = (m_Dir / "game.pro").string();
    {
        CDObRoot settings(nullptr);
        settings.m_TargetDir = m_pRoot->m_TargetDir;
        for (int i = 0; i < CDObRoot::archiveCount; ++i)
            settings.m_Archives[i].m_Name = m_pRoot->m_Archives[i].m_Name;
        std::FILE* f = std::fopen(project.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        CTavArchive archive(f, CTavArchive::store);
        CArchiveBuffer ar(&archive);
        CDObRoot::StoreProjectFile(ar, settings);
        std::fclose(f);
    }
    // Picks an entry that is in archive 2 and has compression 1. There is no break, so the last
    // match wins.
    CDObFile* file = nullptr;
    for (CDObFile* f : m_Files)
        if (f->GetInfo()->GetActiveArchiveIndex(f) == 2 && f->GetInfo()->GetActiveCompression(f) == 1)
            file = f;
    ASSERT_NE(file, nullptr);
    const std::string id = std::to_string(file->GetID());
    // Indexes here count from 0 while the command line counts from 1: index 1 is the archive the
    // commands call "2", and index 2 is "3".
    const std::string second = m_pRoot->GetCompleteArchiveName(1);
    // From here on child processes read and rewrite the archives, so the test first closes its own
    // hold on them.
    m_Doc.CloseDiskArchives();

    CliRun list = Rizuzida({"wad", "list", "--project", project, "2", "--sort", "size", "--reverse"}, m_Dir);
    EXPECT_EQ(list.status, 0) << list.err;
    // The id is padded on the left to ten characters, so looking for 12 doesn't match inside 112.
    EXPECT_NE(list.out.find(TavFormat("%10s", id.c_str())), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("unknown"), std::string::npos) << list.out;
    CliRun byName = Rizuzida({"wad", "list", "-p", project, "SECOND.WAD"}, m_Dir);
    EXPECT_EQ(byName.status, 0) << byName.err;
    // A number that fits no archive is a failed command, status 1; a wrong subcommand at the end
    // of the test gives 2.
    EXPECT_EQ(Rizuzida({"wad", "list", "-p", project, "9"}, m_Dir).status, 1);

    const std::string out = (m_Dir / "entry.bin").string();
    CliRun extract = Rizuzida({"wad", "extract", "-p", project, "2", id, out}, m_Dir);
    EXPECT_EQ(extract.status, 0) << extract.err;
    std::vector<uint8_t> bytes = ReadWholeFile(out);
    // The extracted file has 44 bytes in front of the payload, so a payload of 100 bytes gives
    // 144. This must be an ASSERT, as the next line steps 44 bytes into the vector.
    ASSERT_EQ(bytes.size(), 44 + Payload(file).size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()), Payload(file));

    // Questions take the safe default: clear is not done without --yes.
    const std::vector<uint8_t> before = ReadWholeFile(second);
    CliRun clear = Rizuzida({"wad", "clear", "-p", project, "2"}, m_Dir);
    EXPECT_EQ(clear.status, 1);
    EXPECT_NE(clear.err.find("-> No (default)"), std::string::npos) << clear.err;
    // Comparing the whole file shows that the declined command wrote nothing, which the exit
    // status alone wouldn't.
    EXPECT_EQ(ReadWholeFile(second), before);

    CliRun compress = Rizuzida({"wad", "compress", "-p", project, "2"}, m_Dir);
    EXPECT_EQ(compress.status, 0) << compress.err;
    EXPECT_NE(compress.out.find("Compressing...\n"), std::string::npos);
    const std::string copy = (m_Dir / "copy.wad").string();
    EXPECT_EQ(Rizuzida({"wad", "compress", "-p", project, "2", "--output", copy}, m_Dir).status, 0);
    // The archive was already compressed in place, so compressing it again into another file has
    // to give the same bytes.
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(second));

    // On the archive file itself.
    CliRun view = Rizuzida({"wad", "view", second, id}, m_Dir);
    EXPECT_EQ(view.status, 0) << view.err;
    CliRun del = Rizuzida({"wad", "delete", second, id}, m_Dir);
    EXPECT_EQ(del.status, 0) << del.err;
    // The file `out` still exists from the first extract, so the check rests on the status and
    // message, not on the file.
    CliRun gone = Rizuzida({"wad", "extract", second, id, out}, m_Dir);
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("has no entry " + id), std::string::npos) << gone.err;
    CliRun props = Rizuzida({"wad", "props", second}, m_Dir);
    EXPECT_EQ(props.status, 0);
    EXPECT_NE(props.out.find("Version:       3\n"), std::string::npos) << props.out;
    // In a project without these resources every entry is unused.
    EXPECT_EQ(Rizuzida({"wad", "clean", copy}, m_Dir).status, 1);  // needs the project
    CliRun clean = Rizuzida({"wad", "clean", "-p", project, "3"}, m_Dir);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.out.find("  Removing resource "), std::string::npos) << clean.out;
    EXPECT_NE(clean.out.find("...done.\n"), std::string::npos);
    QelDiskArchive third;
    // Opens the archive in the test process to look at the result itself: no directory entries
    // left, yet still a valid archive.
    ASSERT_NE(third.Open(m_pRoot->GetCompleteArchiveName(2), DISKARCHIVE_FLAG_READWRITE), 0u);
    EXPECT_EQ(third.GetHeader()->m_DirEntryCount, 0u);
    EXPECT_EQ(third.IsValid(0), 1);
    third.Close(0);

    // The archive named by its path, as the usage line writes it: relative to
    // the current folder or to the project's.
    const fs::path first = m_pRoot->GetCompleteArchiveName(0);
    // Saved while the first archive still has its entries, because each pass of the loop below
    // empties it.
    const std::vector<uint8_t> full = ReadWholeFile(first.string());
    // A folder without archives. If the archive were data/one.wad under m_Dir, the relative
    // targets would be ../data/one.wad and data/one.wad; the second leads nowhere from here and is
    // found only through the project's folder.
    const fs::path elsewhere = m_Dir / "elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char* label;
        std::string target;
    } named[] = {
        {"absolute", first.string()},
        {"relative to the current folder", fs::relative(first, elsewhere).string()},
        {"relative to the project's folder", fs::relative(first, m_Dir).string()},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.label);
        // Puts the entries back, or later passes would have nothing to remove. The temporary
        // stream is closed at the end of this statement, so the file is complete before the child
        // opens it.
        std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(full.data()),
                                                     static_cast<std::streamsize>(full.size()));
        // Runs in `elsewhere`, while the output is still captured in m_Dir.
        CliRun cleaned = Rizuzida({"wad", "clean", n.target, "--project", project}, m_Dir, elsewhere);
        EXPECT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
        EXPECT_NE(cleaned.out.find("  Removing resource "), std::string::npos) << cleaned.out;
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(first.string(), DISKARCHIVE_FLAG_READONLY), 0u);
        EXPECT_EQ(archive.GetHeader()->m_DirEntryCount, 0u);
        EXPECT_EQ(archive.IsValid(0), 1);
        archive.Close(0);
    }
    // With --yes the question that stopped the earlier clear is answered, and the archive is given
    // by path without a project.
    CliRun cleared = Rizuzida({"--yes", "wad", "clear", second}, m_Dir);
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    // A cleared archive isn't an empty file: it keeps exactly 428 bytes.
    EXPECT_EQ(fs::file_size(second), 428u);
    EXPECT_EQ(Rizuzida({"wad", "frobnicate", second}, m_Dir).status, 2);
}
