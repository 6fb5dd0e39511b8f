// qelplay on archives made here: broken archives and scripts end with a
// message and status 1; a project file of any version names the archives it
// plays. It needs the engine and the player only.
#include "Diskarch/QelDiskArchive.h"
#include "PlayerRun.h"
#include "QelPlayOptions.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An archive made here: its entries and startup ID.
void WriteArchive(const fs::path& path, const std::map<uint32_t, std::string>& entries, uint32_t startup)
{
    std::string error;
    ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
    QelDiskArchive archive;
    ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
    archive.Lock(0);
    for (const auto& [id, bytes] : entries)
        ASSERT_EQ(archive.UpdateBlock(id, bytes.data(), uint32_t(bytes.size()), 0), TAV_SUCCESS);
    archive.SetStartupID(startup, 0);
    archive.Unlock(0);
    ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
}

TEST(RuntimeFailures, EndWithAMessageAndStatusOne)
{
    fs::path dir = fs::temp_directory_path() / ("rz-playfail-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "garbage.wad") << "DATA but nothing else";
    WriteArchive(dir / "nostart.wad", {{1000, "BEGIN 1000 Script;\nSTART:\n\tRETURN;\nEND;\n"}}, 0);
    WriteArchive(dir / "missing.wad", {{1000, "x"}}, 1001);
    WriteArchive(dir / "error.wad", {{1000, "BEGIN 1000 Script;\nSTART:\n\tGOTO NOWHERE;\n\tRETURN;\nEND;\n"}}, 1000);
    WriteArchive(dir / "noshow.wad", {{1000, "BEGIN 1000 Script;\nSTART:\n\tSHOW 4242 0 0;\n\tRETURN;\nEND;\n"}}, 1000);
    WriteArchive(dir / "noplay.wad", {{1000, "BEGIN 1000 Script;\nSTART:\n\tPLAY 1000;\n\tRETURN;\nEND;\n"}}, 1000);
    struct Case {
        const char* archive;
        const char* message;
    } cases[] = {
        {"absent.wad", "archive 'absent.wad' does not exist"},
        {"garbage.wad", "archive 'garbage.wad' cannot be read: it is damaged or not an archive"},
        {"nostart.wad", "archive 'nostart.wad' names no startup resource"},
        {"missing.wad", "script resource 1001 is not in the archives"},
        {"error.wad", "script 1000 ended with an error"},
        {"noshow.wad", "SHOW: resource 4242 is not a bitmap in the archives"},
        {"noplay.wad", "PLAY: resource 1000 is not a frame table in the archives"},
    };
    for (const Case& c : cases) {
        Result r = RunIn({Qelplay(), "--frames", "3", c.archive}, dir);
        EXPECT_EQ(r.status, 1) << c.archive << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("qelplay: ") + c.message), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

std::string ReadFixture(const std::string& name)
{
    return ReadAll(fs::path(RZ_SOURCE_DIR) / "tests/projview/fixtures" / name);
}

// The project files of every version the tool reads, compact and verbose,
// name their archives to the player as they do to the tool; a relative
// target directory lies in the project file's folder.
TEST(RuntimeOptions, ProjectFilesOfEveryVersionNameTheirArchives)
{
    const std::vector<std::string> two = {"/target/a0.wad", "/target/a1.wad"};
    std::vector<std::string> eight = two;
    for (int i = 2; i < 8; ++i)
        eight.push_back("/target/a" + std::to_string(i) + ".wad");
    for (int v : {0, 3, 11, 12, 16, 17, 18, 19, 22, 24, 25, 27, 30, 31}) {
        SCOPED_TRACE(v);
        std::vector<std::string> archives;
        std::string error;
        const std::string name = (v < 10 ? "v0" : "v") + std::to_string(v) + ".pro";
        ASSERT_TRUE(QelReadProjectArchives(std::string(RZ_SOURCE_DIR) + "/tests/projview/fixtures/" + name,
                                           &archives, &error))
            << error;
        EXPECT_EQ(archives, v >= 20 ? eight : two);
    }

    fs::path dir = fs::temp_directory_path() / ("rz-playpro-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // A relative target directory, with the other platform's separators, in
    // the old order of the directories (before version 12) and in the new.
    for (const char* name : {"v11.pro", "v31.pro"}) {
        SCOPED_TRACE(name);
        std::string text = ReadFixture(name);
        ASSERT_NE(text.find("</target/>"), std::string::npos);
        text.replace(text.find("</target/>"), 10, "<..\\out\\>");
        std::ofstream(dir / "sub" / name, std::ios::binary) << text;
        std::vector<std::string> archives;
        std::string error;
        ASSERT_TRUE(QelReadProjectArchives((dir / "sub" / name).string(), &archives, &error)) << error;
        ASSERT_FALSE(archives.empty());
        EXPECT_EQ(archives.front(), (dir / "out/a0.wad").string());
    }
    fs::remove_all(dir);
}

TEST(RuntimeOptions, ProjectFilesThePlayerCannotUseAreRefusedWithTheReason)
{
    fs::path dir = fs::temp_directory_path() / ("rz-playbad-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.pro");
    const std::string v31 = ReadFixture("v31.pro");
    std::string notRoot = v31, noArchive = v31;
    notRoot.replace(notRoot.find("<Root><Root>"), 12, "<Root><Tree>");
    for (int i = 0; i < 8; ++i) {
        const std::string name = "<a" + std::to_string(i) + ".wad>";
        noArchive.replace(noArchive.find(name), name.size(), "<>");
    }
    struct Case {
        const char* file;
        std::string text;  // written unless empty
        std::string message;
    } cases[] = {
        {"absent.pro", "", "cannot open project file '"},
        {"folder.pro", "", "folder.pro' is not a file"},
        {"newer.pro", ReadFixture("v32.pro"), "newer.pro' has version 32, newer than this program reads (31)"},
        {"cut.pro", v31.substr(0, v31.find("</build/>") + 4),
         "cut.pro' cannot be read: unexpected end-of-file"},
        {"empty.pro", "// nothing but a comment\n",
         "empty.pro' cannot be read: Error in ScanForOneOf(): end-of-file"},
        {"tree.pro", notRoot, "tree.pro' cannot be read: its first record is not the project's root"},
        {"none.pro", noArchive, "none.pro' names no archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.text.empty())
            std::ofstream(dir / c.file, std::ios::binary) << c.text;
        std::vector<std::string> archives;
        std::string error;
        EXPECT_FALSE(QelReadProjectArchives((dir / c.file).string(), &archives, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(archives.empty());
        // The player itself ends with the message and status 1.
        Result r = RunIn({Qelplay(), "--project", c.file, "--frames", "1"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

}  // namespace
