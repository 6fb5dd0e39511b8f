// qelplay on the demo under SDL's dummy video driver: the screenshot shows the
// startup script's bitmaps where it put them and the frame table's picture of
// the moment; broken archives and scripts end with a message and status 1.
#include "Diskarch/QelDiskArchive.h"
#include "FakeSource.h"
#include "QelPlayHost.h"
#include "PixContext.h"
#include "PixReaders.h"
#include "QelPlayOptions.h"
#include "qelbitmap/QelBitmap.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Result RunIn(std::vector<std::string> argv, const fs::path& dir)
{
    fs::path out = dir / "out.txt", err = dir / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

std::string Qelplay()
{
    return std::string(RZ_BIN_DIR) + "/qelplay";
}

class DemoPlayTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = fs::temp_directory_path() / ("rz-play-" + std::to_string(getpid()));
        fs::remove_all(s_Dir);
        fs::create_directories(s_Dir);
        Result built = RunIn({"/bin/sh", std::string(RZ_SOURCE_DIR) + "/examples/demo/build-demo.sh", RZ_BIN_DIR,
                            s_Dir.string()},
                           s_Dir);
        ASSERT_EQ(built.status, 0) << built.err;
        s_Demo = s_Dir / "demo";
        // The IDs the demo's header gives.
        std::istringstream header(ReadAll(s_Demo / "scripts/resource.h"));
        std::string define, name;
        uint32_t id = 0;
        while (header >> define) {
            if (define == "#define" && header >> name >> id)
                s_IDs[name] = id;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(s_Dir); }

    // A resource's bytes from the demo's archives.
    static std::vector<uint8_t> Resource(const std::string& idName)
    {
        QelDiskArchive archive;
        archive.Open((s_Demo / "target/demo1.wad").string(), DISKARCHIVE_FLAG_READONLY);
        archive.Open((s_Demo / "target/demo2.wad").string(), DISKARCHIVE_FLAG_READONLY);
        QelDiskArchiveHandle handle;
        EXPECT_EQ(archive.GetHandle(s_IDs.at(idName), &handle), TAV_SUCCESS) << idName;
        uint8_t* data = archive.Load(&handle);
        std::vector<uint8_t> bytes(data, data + handle.m_BlockSize);
        delete[] data;
        return bytes;
    }
    // Draws the bitmap with its top-left corner at (x, y), leaving out the key
    // colour, into a top-down 640 x 480 frame.
    static void Place(std::vector<uint8_t>& frame, const std::string& idName, int x, int y)
    {
        QelBitmap bitmap;
        bitmap.m_Data = Resource(idName);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(QelDecodeBitmap(bitmap, pixels)) << idName;
        int w = bitmap.Width(), h = bitmap.Height();
        auto key = uint8_t(bitmap.KeyColor());
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint8_t p = pixels[size_t(h - 1 - r) * size_t(w) + size_t(c)];
                if (p != key && x + c < 640 && y + r < 480)
                    frame[size_t(y + r) * 640 + size_t(x + c)] = p;
            }
    }

    static inline fs::path s_Dir, s_Demo;
    static inline std::map<std::string, uint32_t> s_IDs;
};

TEST_F(DemoPlayTest, ScreenshotShowsTheStartupBitmapsAndTheCurrentFrame)
{
    // The sparkle lasts 1000 ms over four pictures and loops.
    struct Case {
        int frames;
        const char* picture;
    } cases[] = {{1, "ID_BMP_COIN"}, {8, "ID_BMP_GEM"}, {14, "ID_BMP_STAR"}, {20, "ID_BMP_HEART"}, {26, "ID_BMP_COIN"}};
    for (const Case& c : cases) {
        fs::path shot = s_Dir / "shot.bmp";
        fs::remove(shot);
        Result r = RunIn({Qelplay(), "--project", "demo.pro", "--frames", std::to_string(c.frames), "--step", "40",
                        "--screenshot", shot.string()},
                       s_Demo);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "\"Welcome\" \nunknown host command: OFFER " + std::to_string(s_IDs["ID_BMP_GEM"]) +
                             " 20\nunknown host command: TABLE " + std::to_string(s_IDs["ID_BIN_LOOT"]) + "\n");

        PixCommandLine cmd({"pixbake"});
        PixContext ctx(cmd, stdout, stderr);
        ctx.m_Quiet = true;
        PixPicture picture;
        ASSERT_TRUE(PixReadBmp(ctx, shot.string(), true, picture));
        ASSERT_EQ(picture.bitmap.Width(), 640);
        ASSERT_EQ(picture.bitmap.Height(), 480);
        std::vector<uint8_t> got;
        ASSERT_TRUE(QelDecodeBitmap(picture.bitmap, got));
        std::vector<uint8_t> shown(640 * 480);
        for (int y = 0; y < 480; ++y)
            std::copy_n(got.begin() + (479 - y) * 640, 640, shown.begin() + y * 640);

        std::vector<uint8_t> want(640 * 480, 0);
        Place(want, "ID_BMP_SKY", 0, 0);
        Place(want, "ID_BMP_HERO", 16, 8);
        Place(want, "ID_BMP_COIN", 4, 4);
        Place(want, "ID_BMP_GEM", 24, 4);
        Place(want, c.picture, 200, 100);
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i)
            differ += want[i] != shown[i];
        EXPECT_EQ(differ, 0u) << c.frames << " frames: " << c.picture;

        // The colours are the demo palette's (colour 0 is made black).
        QelBitmap palette;
        palette.m_Data = Resource("ID_BMP_PALETTE");
        ASSERT_EQ(picture.palette.NumColors(), 256);
        for (int i = 1; i < 256; ++i) {
            QelRgbEntry a = palette.Color(i), b = picture.palette.m_Entries[size_t(i)];
            ASSERT_EQ((std::array<int, 3>{a.red, a.green, a.blue}), (std::array<int, 3>{b.red, b.green, b.blue})) << i;
        }
    }
}

TEST_F(DemoPlayTest, ServerCommandLineNamesTheRuntime)
{
    std::string pro = ReadAll(s_Demo / "demo.pro");
    EXPECT_NE(pro.find("ServerExecutable = <qelplay.exe>"), std::string::npos);
    EXPECT_NE(pro.find("ServerArgs = <target/demo2.wad>"), std::string::npos);
}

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

// The host's clock is the time each Advance is given, as qelplay gives it one
// --step per frame: a line behind WAIT comes out only when its time has come.
TEST(PlayHost, WaitHoldsTheScriptsUntilItsTimeHasPassed)
{
    for (uint32_t start : {100u, 0xFFFFFE00u}) {  // the second waits across the clock's wrap
        SCOPED_TRACE(start);
        QelManualClock clock(start);
        QelResourceManager manager(clock.AsClock());
        CFakeSource source;
        source.resources = {
            {1, "BEGIN;\nSTART: PRINT 1; WAIT 1000; PRINT 2; WAIT 0; WAIT -5; PRINT 3; LOAD 2; PRINT 5; RETURN;\nEND;"},
            {2, "BEGIN;\nSTART: WAIT 500; PRINT 4; RETURN;\nEND;"},
        };
        manager.Initialise();
        manager.SetSource(&source);
        QelPlayHost host(&manager);
        std::vector<std::string> lines, errors;
        // PRINT ends each value with a blank; the lines are compared without it.
        host.SetOutput([&](const std::string& line) { lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1)); });
        host.SetErrorOutput([&](const std::string& line) { errors.push_back(line); });
        ASSERT_TRUE(host.Start(1, start));
        struct {
            uint32_t after;  // milliseconds since the start
            std::vector<std::string> lines;
            bool running;
        } steps[] = {
            {0, {"1"}, true},           {40, {"1"}, true},
            {999, {"1"}, true},         {1000, {"1", "2", "3"}, true},
            {1499, {"1", "2", "3"}, true}, {1500, {"1", "2", "3", "4", "5"}, false},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.after);
            clock.Set(start + step.after);
            EXPECT_TRUE(host.Advance(start + step.after));
            EXPECT_EQ(lines, step.lines);
            EXPECT_EQ(host.IsRunning(), step.running);
        }
        EXPECT_EQ(errors, std::vector<std::string>{});
        manager.Shutdown();
    }
}

// Scripts load scripts up to eight deep; the ninth is refused with a message.
TEST(PlayHost, LoadsScriptsEightDeepAndRefusesTheNinth)
{
    QelManualClock clock(0);
    QelResourceManager manager(clock.AsClock());
    CFakeSource source;
    source.resources = {{1, "BEGIN;\nSTART: d += 1; PRINT d; LOAD 1; RETURN;\nEND;"}};
    manager.Initialise();
    manager.SetSource(&source);
    QelPlayHost host(&manager);
    std::vector<std::string> lines, errors;
    host.SetOutput([&](const std::string& line) { lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1)); });
    host.SetErrorOutput([&](const std::string& line) { errors.push_back(line); });
    ASSERT_TRUE(host.Start(1, 0));
    EXPECT_FALSE(host.Advance(0));
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(errors, std::vector<std::string>{"LOAD 1: more than 8 scripts are running"});
    EXPECT_TRUE(host.HasFailed());
    manager.Shutdown();
}

// Numbers on the command line are taken at their bounds and refused beyond them.
TEST(RuntimeOptions, NumbersAreTakenWithinTheirBoundsOnly)
{
    struct {
        std::vector<std::string> args;
        bool ok;
        int frames;
        uint32_t step;
    } cases[] = {
        {{"--step", "1"}, true, -1, 1},         {{"--step", "60000"}, true, -1, 60000},
        {{"--step", "0"}, false, 0, 0},          {{"--step", "60001"}, false, 0, 0},
        {{"--frames", "1"}, true, 1, 40},        {{"--frames", "1000000"}, true, 1000000, 40},
        {{"--frames", "0"}, false, 0, 0},        {{"--frames", "1000001"}, false, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> all = {"qelplay"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        all.push_back("game.wad");
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QelPlayOptions options;
        std::string error;
        EXPECT_EQ(QelParsePlayOptions(int(all.size()), argv.data(), &options, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options.m_Frames, c.frames);
            EXPECT_EQ(options.m_Step, c.step);
        } else {
            EXPECT_NE(error.find(c.args[0] + " needs"), std::string::npos) << error;
        }
    }
}
