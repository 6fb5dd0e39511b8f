// qelplay on archives made here: broken archives and scripts end with a
// message and status 1; a project file names the archives it plays. It needs
// the engine and the player only.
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

TEST(RuntimeOptions, ProjectFileNamesTheArchivesInItsTargetDirectory)
{
    fs::path dir = fs::temp_directory_path() / ("rz-playpro-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "p.pro") << "<@+1><Root><Root><P> <0> <> <3>\n        Archive0 = <one.wad>\n"
                                    "        Archive1 = <>\n        Archive2 = <three.wad>\n    TargetDir = <out\\>\n"
                                    "  <@+2><Group> ...\n        Archive0 = <other.wad>\n";
    std::vector<std::string> archives;
    std::string error;
    ASSERT_TRUE(QelReadProjectArchives((dir / "p.pro").string(), &archives, &error)) << error;
    EXPECT_EQ(archives, (std::vector<std::string>{(dir / "out/one.wad").string(), (dir / "out/three.wad").string()}));
    EXPECT_FALSE(QelReadProjectArchives((dir / "none.pro").string(), &archives, &error));
    EXPECT_NE(error.find("cannot open project file"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
