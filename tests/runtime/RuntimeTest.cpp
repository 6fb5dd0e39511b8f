// qelplay on the demo under SDL's dummy video driver: the screenshot shows the
// startup script's bitmaps where it put them and the frame table's picture of
// the moment. The player's own failures are in PlayerTest.cpp.
#include "Diskarch/QelDiskArchive.h"
#include "FakeSource.h"
#include "QelPlayHost.h"
#include "PixContext.h"
#include "PixReaders.h"
#include "QelPlayOptions.h"
#include "PlayerRun.h"
#include "TestArchive.h"
#include "qelbitmap/QelBitmap.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The demo is built once for the suite, and its tests share the directory and the ID table through
// static members. The expected screen is put together from bitmaps in the built archives, not from
// a stored picture.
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
        // The header is read word by word. A define without a number after its name puts the
        // stream into its fail state and ends the loop, so IDs after it would be missing.
        while (header >> define) {
            if (define == "#define" && header >> name >> id)
                s_IDs[name] = id;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(s_Dir); }

    // A resource's bytes from the demo's archives.
    static std::vector<uint8_t> Resource(const std::string& idName)
    {
        // Both archives are opened in one object, so the caller need not know which of them holds
        // the ID. An unknown name makes at() throw. GetHandle has to come first, as it fills in
        // the block size for the copy, and the array from Load is deleted here.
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
                // Decoded rows run from the bottom up while r counts from the top: with h = 10, r
                // = 0 reads row 9.
                uint8_t p = pixels[size_t(h - 1 - r) * size_t(w) + size_t(c)];
                // Pixels past the right and bottom edges are cut off. The other two edges are not
                // tested, so x and y must not be negative.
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
        // At 40 ms a step, 8 frames reach 280 ms if the first is at 0 and 320 ms if it is at 40,
        // both in the second quarter of 250 ms. The other counts fit either way too: 26 frames
        // reach 1000 or 1040 ms, which is the first picture again.
        int frames;
        const char* picture;
    } cases[] = {{1, "ID_BMP_COIN"}, {8, "ID_BMP_GEM"}, {14, "ID_BMP_STAR"}, {20, "ID_BMP_HEART"}, {26, "ID_BMP_COIN"}};
    for (const Case& c : cases) {
        fs::path shot = s_Dir / "shot.bmp";
        // Otherwise a run that wrote no screenshot would be judged by the picture of the case
        // before.
        fs::remove(shot);
        Result r = RunIn({Qelplay(), "--project", "demo.pro", "--frames", std::to_string(c.frames), "--step", "40",
                        "--screenshot", shot.string()},
                       s_Demo);
        ASSERT_EQ(r.status, 0) << r.err;
        // OFFER and TABLE are reported as unknown but do not end the run, whose status is still 0.
        // The whole output is compared, so an extra line fails the test.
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
        // Turns the picture top-down to match want: screen row 0 comes from decoded row 479.
        for (int y = 0; y < 480; ++y)
            std::copy_n(got.begin() + (479 - y) * 640, 640, shown.begin() + y * 640);

        std::vector<uint8_t> want(640 * 480, 0);
        // Drawn from back to front: where pictures overlap, the later one covers the earlier
        // except in its key colour.
        Place(want, "ID_BMP_SKY", 0, 0);
        Place(want, "ID_BMP_HERO", 16, 8);
        Place(want, "ID_BMP_COIN", 4, 4);
        Place(want, "ID_BMP_GEM", 24, 4);
        Place(want, c.picture, 200, 100);
        // Differences are counted first, so a wrong picture gives one message and not up to
        // 307200.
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

TEST_F(DemoPlayTest, ScreenshotNeverOverwritesWhatThePlayerReads)
{
    const std::string archive = ReadAll(s_Demo / "target/demo1.wad"), project = ReadAll(s_Demo / "demo.pro");
    fs::remove(s_Demo / "shot-link.wad");
    fs::create_symlink("target/demo1.wad", s_Demo / "shot-link.wad");
    fs::remove(s_Demo / "shot-hard.pro");
    fs::create_hard_link(s_Demo / "demo.pro", s_Demo / "shot-hard.pro");
    struct Case {
        std::vector<std::string> input;
        const char* screenshot;
        const char* message;
    } cases[] = {
        {{"target/demo1.wad"}, "target/demo1.wad", "it is the archive 'target/demo1.wad' itself"},
        {{"target/demo1.wad"}, "./target/../target//demo1.wad", "it is the archive 'target/demo1.wad' itself"},
        {{"target/demo2.wad", "target/demo1.wad"}, "shot-link.wad", "it is the archive 'target/demo1.wad' itself"},
        {{"--project", "demo.pro"}, "shot-link.wad", "demo1.wad' itself"},
        {{"--project", "demo.pro"}, "shot-hard.pro", "it is the project file 'demo.pro' itself"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {Qelplay(), "--frames", "2", "--screenshot", c.screenshot};
        argv.insert(argv.end(), c.input.begin(), c.input.end());
        Result r = RunIn(argv, s_Demo);
        EXPECT_EQ(r.status, 1) << c.screenshot << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("qelplay: cannot write the screenshot '") + c.screenshot + "': "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is played";
        ASSERT_EQ(ReadAll(s_Demo / "target/demo1.wad"), archive) << c.screenshot;
        ASSERT_EQ(ReadAll(s_Demo / "demo.pro"), project) << c.screenshot;
    }
    fs::remove(s_Demo / "shot-link.wad");
    fs::remove(s_Demo / "shot-hard.pro");
}

TEST_F(DemoPlayTest, ServerCommandLineNamesTheRuntime)
{
    std::string pro = ReadAll(s_Demo / "demo.pro");
    EXPECT_NE(pro.find("ServerExecutable = <qelplay.exe>"), std::string::npos);
    EXPECT_NE(pro.find("ServerArgs = <target/demo2.wad>"), std::string::npos);
}

// `server` runs the game in the project's folder, wherever it is started:
// the relative archive of the server options and the screenshot are found
// and written there. A game that ends at once with an error makes `server`
// fail with the game's message.
TEST_F(DemoPlayTest, ServerRunsTheGameInTheProjectsFolder)
{
    const fs::path elsewhere = s_Dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(s_Demo / "demo.pro", s_Demo / "server.pro", fs::copy_options::overwrite_existing);
    const std::string rz = std::string(RZ_BIN_DIR) + "/rizuzida", pro = (s_Demo / "server.pro").string();
    ASSERT_EQ(RunIn({rz, "set", pro, "ServerArgs", "target/demo2.wad --frames 3 --screenshot server.bmp"}, elsewhere)
                  .status,
              0);
    Result started = RunIn({rz, "server", pro}, elsewhere);
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.out.find("started: qelplay.exe \"" + (s_Demo / "target/demo1.wad").string() + "\" target/demo2.wad"),
              std::string::npos)
        << started.out;
    EXPECT_NE(started.err.find("\"Welcome\""), std::string::npos) << started.err;  // the game's own output
    EXPECT_GT(fs::file_size(s_Demo / "server.bmp"), 640u * 480u);

    ASSERT_EQ(RunIn({rz, "set", pro, "ServerArgs", "target/gone.wad"}, elsewhere).status, 0);
    Result failed = RunIn({rz, "server", pro}, elsewhere);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("rizuzida: the game ended at once with status 1: qelplay: archive 'target/gone.wad' "
                              "does not exist\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.out, "");
}

// The demo's startup script shows a background of the second archive: the
// first archive alone fails, `play` gives the player both.
TEST_F(DemoPlayTest, PlayRunsEveryArchiveOfTheProject)
{
    const fs::path elsewhere = s_Dir / "elsewhere";
    fs::create_directories(elsewhere);
    Result first = RunIn({Qelplay(), "--frames", "3", (s_Demo / "target/demo1.wad").string()}, elsewhere);
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.err.find("SHOW: resource " + std::to_string(s_IDs.at("ID_BMP_SKY")) + " is not a bitmap"),
              std::string::npos)
        << first.err;
    Result played = RunIn({std::string(RZ_BIN_DIR) + "/rizuzida", "play", (s_Demo / "demo.pro").string(), "--frames",
                           "3", "--screenshot", "played.bmp"},
                          elsewhere);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_NE(played.out.find("\"Welcome\""), std::string::npos) << played.out;
    EXPECT_GT(fs::file_size(s_Demo / "played.bmp"), 640u * 480u);
    Result wrong = RunIn({std::string(RZ_BIN_DIR) + "/rizuzida", "play", (s_Demo / "demo.pro").string(), "--frames",
                          "zero"},
                         elsewhere);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("qelplay: --frames needs a number"), std::string::npos) << wrong.err;
}

// The player reads a project as the tool does, in either form: the demo's
// verbose file and a project saved by the plain commands (compact), each
// named from another folder, with its archives in its own target directory.
TEST_F(DemoPlayTest, PlayerReadsTheProjectsTheCommandsSave)
{
    const fs::path plain = s_Dir / "plain", elsewhere = s_Dir / "elsewhere";
    fs::create_directories(plain / "scripts");
    fs::create_directories(elsewhere);
    std::ofstream(plain / "scripts/hello.bas") << "BEGIN ID_BAS_HELLO Script;\n#include \"resource.h\"\n\nSTART:\n"
                                                  "\tPRINT \"plain project\";\n\tRETURN;\nEND;\n";
    const std::string rz = std::string(RZ_BIN_DIR) + "/rizuzida";
    const std::vector<std::vector<std::string>> commands = {
        {"new", "plain.pro", "--name", "Plain", "--source", ".", "--build", "build", "--target", "out", "--header",
         "scripts", "--archive", "1=plain.wad"},
        {"set", "plain.pro", "TargetDir", "out", "--relative"},
        {"add", "plain.pro", "BasicScript", "scripts"},
        {"set", "plain.pro", "BasicScript", "ArchiveIndex", "1"},
        {"startup", "plain.pro", "ID_BAS_HELLO"},
        {"build", "plain.pro"},
    };
    for (std::vector<std::string> command : commands) {
        command.insert(command.begin(), rz);
        Result r = RunIn(command, plain);
        ASSERT_EQ(r.status, 0) << command[1] << ": " << r.out << r.err;
    }
    const std::string saved = ReadAll(plain / "plain.pro");
    ASSERT_EQ(saved.find("Archive0 = <"), std::string::npos) << saved;  // the compact form
    ASSERT_NE(saved.find("<plain.wad>"), std::string::npos) << saved;
    ASSERT_TRUE(fs::is_regular_file(plain / "out/plain.wad"));

    Result compact = RunIn({Qelplay(), "--project", "../plain/plain.pro", "--frames", "3"}, elsewhere);
    EXPECT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.out, "\"plain project\" \n");
    Result verbose = RunIn({Qelplay(), "--project", "../demo/demo.pro", "--frames", "3"}, elsewhere);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.out.find("\"Welcome\""), std::string::npos) << verbose.out;
}

// A frame table of one or two states of one picture each: bitmap `first`,
// then, when `second` is given, state 1 with it; state 0 goes on to `next`.
std::string PictureTable(uint32_t id, uint32_t first, uint32_t next, uint32_t second = 0)
{
    const uint32_t states = second != 0 ? 2 : 1;
    std::vector<uint32_t> words = {1279415366, 4, 0, states, 0, first, id};
    const uint32_t stateSize = 9 * 4 + 8 + 4 + 20;
    for (uint32_t s = 0; s < states; ++s)
        words.push_back(28 + 4 * states + s * stateSize);
    for (uint32_t s = 0; s < states; ++s) {
        // five track slots, 100 ms, the next state, timed; the 2D track right behind
        for (uint32_t w : {5u, 100u, s == 0 ? next : 0u, 1u, 0u, 0u, 0u, 36u, 0u, 24u, 1u, 12u,
                           s == 0 ? first : second, 0u, 0u, 0u, 0u})
            words.push_back(w);
    }
    std::string bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char(w >> (8 * i)));
    return bytes;
}

// A frame table's missing picture and a table that goes bad while it plays
// end the play with status 1 and a message naming the table.
TEST_F(DemoPlayTest, FrameTableFaultsEndThePlay)
{
    const fs::path dir = s_Dir / "tables";
    fs::create_directories(dir);
    const std::vector<uint8_t> hero = Resource("ID_BMP_HERO");
    const std::string bitmap(hero.begin(), hero.end());
    const std::string script = "BEGIN 1000 Script;\nSTART:\n\tPLAY 2000;\n\tWAIT 1000;\n\tRETURN;\nEND;\n";
    WriteArchive(dir / "good.wad", {{1000, script}, {1500, bitmap}, {2000, PictureTable(2000, 1500, 1, 1500)}}, 1000);
    WriteArchive(dir / "missing.wad", {{1000, script}, {1500, bitmap}, {2000, PictureTable(2000, 1500, 1, 4242)}}, 1000);
    WriteArchive(dir / "bad.wad", {{1000, script}, {1500, bitmap}, {2000, PictureTable(2000, 1500, 7)}}, 1000);
    struct Case {
        const char* archive;
        int status;
        const char* message;  // "" for none
    } cases[] = {
        {"good.wad", 0, ""},
        {"missing.wad", 1, "qelplay: PLAY: frame table 2000 names picture 4242, which is not a bitmap in the archives\n"},
        {"bad.wad", 1, "qelplay: PLAY: frame table 2000 went bad while playing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Result r = RunIn({Qelplay(), "--frames", "10", "--step", "40", c.archive}, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message[0] == '\0')  // the hero carries no colours: only the notice
            EXPECT_EQ(r.err, "qelplay: no palette is set: the frame is drawn with a grey ramp until PALETTE names "
                             "one\n");
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Waits for `done` with a generous limit; false when it never came.
bool WaitFor(const std::function<bool()>& done, int seconds = 10)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

// watch --play on a copy of the demo: a bitmap's new source reaches the
// running player as a reload whose first frame shows the new pixels; a
// script that does not compile keeps the game playing as it was.
TEST_F(DemoPlayTest, WatchRebuildsIntoTheRunningPlayer)
{
    const fs::path dir = s_Dir / "watched", log = s_Dir / "watch.txt";
    fs::remove_all(dir);
    fs::copy(s_Demo, dir, fs::copy_options::recursive);
    const fs::path shot = dir / "start.bmp";
    std::vector<std::string> argv = {std::string(RZ_BIN_DIR) + "/rizuzida", "watch", (dir / "demo.pro").string(),
                                     "--play", "--start-screenshot", "start.bmp"};
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto logHas = [&](const std::string& text) { return ReadAll(log).find(text) != std::string::npos; };

    ASSERT_TRUE(WaitFor([&] { return fs::exists(shot); })) << ReadAll(log);
    const std::string first = ReadAll(shot);
    fs::remove(shot);
    fs::copy_file(dir / "pictures/sprites/gem.bmp", dir / "pictures/sprites/hero.bmp",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(shot); })) << ReadAll(log);
    const std::string reloaded = ReadAll(shot);
    EXPECT_NE(reloaded, first);
    // The reload's first frame is the first frame of a new start on the new archives.
    const fs::path fresh = s_Dir / "fresh.bmp";
    Result r = RunIn({Qelplay(), "--project", "demo.pro", "--frames", "1", "--screenshot", fresh.string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reloaded, ReadAll(fresh));

    // A broken script: the build fails, says why, and the player is not reloaded.
    fs::remove(shot);
    std::string script = ReadAll(dir / "scripts/intro.bas");
    const size_t at = script.find("\"Welcome\"");
    ASSERT_NE(at, std::string::npos);
    script.erase(at + 8, 1);
    std::ofstream(dir / "scripts/intro.bas", std::ios::binary) << script;
    EXPECT_TRUE(WaitFor([&] { return logHas("the game plays on as it was"); })) << ReadAll(log);
    EXPECT_TRUE(logHas("intro: compilation failed")) << ReadAll(log);
    EXPECT_FALSE(fs::exists(shot));

    // Ctrl+C ends the watch and the player with it.
    kill(pid, SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << ReadAll(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadAll(log).find("qelplay: reloaded"), ReadAll(log).rfind("qelplay: reloaded"));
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

namespace {

// A picture of the example game's sources: its indices top row first.
struct Source {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    QelRgbPalette palette;
};

Source ReadSource(const fs::path& path)
{
    PixCommandLine cmd({"pixbake"});
    PixContext ctx(cmd, stdout, stderr);
    ctx.m_Quiet = true;
    PixPicture picture;
    Source s;
    EXPECT_TRUE(PixReadBmp(ctx, path.string(), true, picture)) << path;
    std::vector<uint8_t> bottomUp;
    EXPECT_TRUE(QelDecodeBitmap(picture.bitmap, bottomUp)) << path;
    s.width = picture.bitmap.Width();
    s.height = picture.bitmap.Height();
    for (int y = 0; y < s.height; ++y)
        s.pixels.insert(s.pixels.end(), bottomUp.begin() + (s.height - 1 - y) * s.width,
                        bottomUp.begin() + (s.height - y) * s.width);
    s.palette = picture.palette;
    return s;
}

// The example game built from examples/game and played with keys given
// through SDL: the hero walks right to the coin and picks it up. The frames
// are compared with pictures composed here from the game's source pictures.
TEST(ExampleGame, PlaysWithInjectedKeysAsComposedFromItsSources)
{
    const fs::path dir = fs::temp_directory_path() / ("rz-example-game-" + std::to_string(getpid()));
    fs::remove_all(dir);
    Result built = RunIn({"/bin/sh", std::string(RZ_SOURCE_DIR) + "/examples/game/build-game.sh", RZ_BIN_DIR,
                          dir.string()},
                         fs::temp_directory_path());
    ASSERT_EQ(built.status, 0) << built.err;
    const fs::path game = dir / "game", pictures = fs::path(RZ_SOURCE_DIR) / "examples/game/pictures";
    // RIGHT is held from frame 2 to 51, SPACE pressed at 53; F12 at frame 20.
    Result r = RunIn({std::string(RZ_BIN_DIR) + "/rizuzida", "play", (game / "game.pro").string(), "--size",
                      "160x100", "--frames", "60", "--set", "GamePath=" + game.string(), "--event", "2,key,RIGHT",
                      "--event", "20,key,F12", "--event", "52,keyup,RIGHT", "--event", "53,key,SPACE", "--event",
                      "55,keyup,SPACE", "--screenshot", "last.bmp"},
                     game);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    auto place = [&](std::vector<uint8_t>& frame, const Source& s, int x, int y, int fromColumn = 0, int columns = -1) {
        for (int r = 0; r < s.height; ++r)
            for (int c = 0; c < (columns < 0 ? s.width : columns); ++c) {
                uint8_t p = s.pixels[size_t(r * s.width + fromColumn + c)];
                if (p != 0 && x + c < 160 && y + r < 100)
                    frame[size_t((y + r) * 160 + x + c)] = p;
            }
    };
    const Source field = ReadSource(pictures / "field.bmp"), hero = ReadSource(pictures / "hero.bmp"),
                 font = ReadSource(pictures / "font.bmp"), palette = ReadSource(pictures / "palette.bmp");
    auto compose = [&](int heroX, const char* coin, const char* star, const std::string& score) {
        std::vector<uint8_t> frame = field.pixels;
        place(frame, hero, heroX, 80);
        const std::string texts[2] = {"SCORE", score};
        const int at[2] = {2, 26};
        for (int t = 0; t < 2; ++t)
            for (size_t i = 0; i < texts[t].size(); ++i)
                place(frame, font, at[t] + 4 * int(i), 2, 4 * (texts[t][i] - 32), 4);
        place(frame, ReadSource(pictures / star), 140, 10);
        if (coin != nullptr)
            place(frame, ReadSource(pictures / coin), 120, 72);
        return frame;
    };
    struct {
        fs::path shot;
        std::vector<uint8_t> frame;
    } shots[] = {
        // Frame 20 at 800 ms: the hero has walked 19 steps; the coin's and the
        // star's first pictures.
        {game / "scrn0001.bmp", compose(58, "coin1.bmp", "star1.bmp", "0")},
        // Frame 59 at 2360 ms: 50 steps, the coin picked up, the star's second picture.
        {game / "last.bmp", compose(120, nullptr, "star2.bmp", "10")},
    };
    for (const auto& s : shots) {
        SCOPED_TRACE(s.shot.string());
        const Source shot = ReadSource(s.shot);
        ASSERT_EQ(shot.pixels.size(), s.frame.size());
        size_t differ = 0;
        for (size_t i = 0; i < s.frame.size(); ++i)
            differ += s.frame[i] != shot.pixels[i];
        EXPECT_EQ(differ, 0u);
        ASSERT_EQ(shot.palette.NumColors(), 256);
        for (int i = 1; i < 256; ++i)  // the palette picture's colours; colour 0 is black
            ASSERT_EQ((std::array<int, 3>{shot.palette.m_Entries[size_t(i)].red, shot.palette.m_Entries[size_t(i)].green,
                                          shot.palette.m_Entries[size_t(i)].blue}),
                      (std::array<int, 3>{palette.palette.m_Entries[size_t(i)].red,
                                          palette.palette.m_Entries[size_t(i)].green,
                                          palette.palette.m_Entries[size_t(i)].blue}))
                << i;
    }
    fs::remove_all(dir);
}

}  // namespace
