// qelplay on archives made here: broken archives and scripts end with a
// message and status 1; a project file of any version names the archives it
// plays. It needs the engine and the player only.
#include "Diskarch/QelDiskArchive.h"
#include "PlayerRun.h"
#include "TestArchive.h"
#include "QelPlayOptions.h"
#include "qelbitmap/QelBitmap.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <array>
#include <map>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RZ_HAS_SANITIZER 1
#endif
#endif
#ifndef RZ_HAS_SANITIZER
#define RZ_HAS_SANITIZER 0
#endif

namespace fs = std::filesystem;

namespace {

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

// A small game made here: a colour map, an opaque background and a sprite.
constexpr int kW = 64, kH = 40;
constexpr uint32_t kPalette = 900, kScript = 1000, kBackground = 1001, kSprite = 1002;

std::string Record(const QelBitmap& b)
{
    return std::string(b.m_Data.begin(), b.m_Data.end());
}

// The background holds 1 + (x + y) % 7 at (x, y), the 4 x 2 sprite 200 + its
// pixel's number, with its key colour 0 at its top-left pixel.
std::string Background(int w, int h)
{
    QelBitmap b;
    b.CreateUnencoded(w, h, (w + 3) / 4 * 4, nullptr);
    b.SetFlags(b.Flags() | QEL_BITMAP_OPAQUE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.Pixels()[size_t(h - 1 - y) * size_t((w + 3) / 4 * 4) + size_t(x)] = uint8_t(1 + (x + y) % 7);
    return Record(b);
}

std::string Sprite()
{
    QelBitmap b;
    b.CreateUnencoded(4, 2, 4, nullptr);
    b.SetKeyColor(0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            b.Pixels()[size_t(1 - y) * 4 + size_t(x)] = x + y == 0 ? 0 : uint8_t(200 + 4 * y + x);
    return Record(b);
}

std::string Palette()
{
    QelRgbPalette p = QelRgbPalette::Create(256);
    for (int i = 0; i < 256; ++i)
        p.m_Entries[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    std::vector<uint8_t> bytes = p.Serialize();
    return std::string(bytes.begin(), bytes.end());
}

// The frame the game should show: the background, then sprites at their places.
std::vector<uint8_t> Composed(std::initializer_list<std::pair<int, int>> sprites)
{
    std::vector<uint8_t> frame(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            frame[size_t(y * kW + x)] = uint8_t(1 + (x + y) % 7);
    for (auto [sx, sy] : sprites)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                if (x + y != 0 && sx + x >= 0 && sx + x < kW && sy + y >= 0 && sy + y < kH)
                    frame[size_t((sy + y) * kW + sx + x)] = uint8_t(200 + 4 * y + x);
    return frame;
}

// A screenshot's pixels, top row first, and its 256 colours (r, g, b).
struct Shot {
    std::vector<uint8_t> pixels;
    std::vector<std::array<int, 3>> colours;
};
Shot ReadShot(const fs::path& path)
{
    const std::string f = ReadAll(path);
    Shot shot;
    if (f.size() < 54 + 1024)
        return shot;
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
               uint32_t(uint8_t(f[at + 3])) << 24;
    };
    const uint32_t offset = u32(10), w = u32(18), h = u32(22), stride = (w + 3) / 4 * 4;
    if (f.size() < offset + size_t(stride) * h)
        return shot;
    for (int i = 0; i < 256; ++i)
        shot.colours.push_back({uint8_t(f[56 + 4 * i]), uint8_t(f[55 + 4 * i]), uint8_t(f[54 + 4 * i])});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            shot.pixels.push_back(uint8_t(f[offset + size_t(h - 1 - y) * stride + x]));
    return shot;
}

class GamePlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() / ("rz-game-" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "shots");
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // The game with this startup script, played for the frames with the options.
    Result PlayGame(const std::string& body, int frames, std::vector<std::string> options = {})
    {
        WriteArchive(m_Dir / "game.wad",
                     {{kPalette, Palette()}, {kScript, "BEGIN 1000 Game;\nSTART:\n" + body + "\tRETURN;\nEND;\n"},
                      {kBackground, Background(kW, kH)}, {kSprite, Sprite()}},
                     kScript);
        std::vector<std::string> argv = {Qelplay(), "--frames", std::to_string(frames), "--size",
                                         std::to_string(kW) + "x" + std::to_string(kH), "--set",
                                         "GamePath=" + (m_Dir / "shots").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("game.wad");
        return RunIn(argv, m_Dir);
    }

    fs::path m_Dir;
};

// A key, the mouse and its buttons, given through SDL, reach the script; the
// sprite walks right while RIGHT is held. F12 writes the frame of the moment
// as scrn0001.bmp, the next as scrn0002.bmp, with the start palette's colours.
TEST_F(GamePlayTest, InputMovesTheSpriteAndF12WritesTheFrame)
{
    const std::string game = "\tSHOW 1001 0 0;\n\tSHOW 1002 10 10;\n\tsprite = LASTSHOW;\n\tx = 10;\n"
                             "\tWAITKEY;\n\tPRINT KEY;\nLOOP:\n\tIF KEYCODE == 4 THEN\n\t\tx += 1;\n"
                             "\t\tMOVE sprite x 10;\n\tIFEND\n\tIF BUTTONS == 1 THEN\n\t\tPRINT MOUSEX MOUSEY;\n"
                             "\t\tRETURN;\n\tIFEND\n\tWAIT 40;\n\tGOTO LOOP;\n";
    // RIGHT is held from frame 2 to 6: five frames of one step each.
    Result r = PlayGame(game, 12,
                        {"--scale", "2", "--event", "2,key,RIGHT", "--event", "4,key,F12", "--event", "7,keyup,RIGHT",
                         "--event", "8,key,F12", "--event", "9,mouse,41,23", "--event", "10,down,41,23"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The window is twice the frame: the mouse's place is halved.
    EXPECT_EQ(r.out, "RIGHT\n2011\n");
    struct {
        const char* file;
        int x;
    } shots[] = {{"scrn0001.bmp", 13}, {"scrn0002.bmp", 15}};
    for (const auto& s : shots) {
        Shot shot = ReadShot(m_Dir / "shots" / s.file);
        ASSERT_EQ(shot.pixels.size(), size_t(kW * kH)) << s.file;
        EXPECT_EQ(shot.pixels, Composed({{s.x, 10}})) << s.file;
        EXPECT_EQ(shot.colours[0], (std::array<int, 3>{0, 0, 0}));  // colour 0 is made black
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(shot.colours[size_t(i)], (std::array<int, 3>{i, 255 - i, (i * 7) & 255})) << s.file << " " << i;
    }
    EXPECT_FALSE(fs::exists(m_Dir / "shots/scrn0003.bmp"));
}

// An unknown host command is a printed line, or with --strict an error that
// ends the play.
TEST_F(GamePlayTest, StrictMakesAnUnknownHostCommandAnError)
{
    const std::string game = "\tJUMP 3;\n\tPRINT \"after\";\n";
    Result lenient = PlayGame(game, 3);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.out, "unknown host command: JUMP 3\n\"after\" \n");
    Result strict = PlayGame(game, 3, {"--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.err, "qelplay: script 1000: unknown host command: JUMP 3\n");
}

// Showing a 320 x 200 background every frame for 2,000 frames costs what one
// showing costs: the scene holds it once (the player's peak memory).
TEST_F(GamePlayTest, ShowingTheBackgroundEveryFrameKeepsMemoryFlat)
{
    WriteArchive(m_Dir / "big.wad",
                 {{kPalette, Palette()},
                  {kScript, "BEGIN;\nSTART:\nLOOP:\n\tSHOW 1001 0 0;\n\tWAIT 1;\n\tGOTO LOOP;\n\tRETURN;\nEND;\n"},
                  {kBackground, Background(320, 200)}},
                 kScript);
    long peak[2] = {};
    const int frames[2] = {20, 2000};
    for (int i = 0; i < 2; ++i) {
        Result r = RunIn({Qelplay(), "--frames", std::to_string(frames[i]), "--step", "1", "--size", "320x200",
                          "--screenshot", "last.bmp", "big.wad"},
                         m_Dir);
        ASSERT_EQ(r.status, 0) << r.err;
        peak[i] = r.peakKilobytes;
    }
    // A sanitizer's quarantine keeps every freed block for a while: its
    // memory says nothing about the player's.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !RZ_HAS_SANITIZER
    EXPECT_LT(peak[1] - peak[0], 2048) << "20 frames: " << peak[0] << " KB, 2000 frames: " << peak[1] << " KB";
    EXPECT_LT(peak[1], 20 * 1024) << "KB";
#else
    (void)peak;
#endif
    EXPECT_EQ(ReadShot(m_Dir / "last.bmp").pixels.size(), 320u * 200u);
}

// Without a colour map in the archive the frames are grey, and the first one
// says so once.
TEST_F(GamePlayTest, AFrameDrawnWithoutAPaletteSaysSoOnce)
{
    WriteArchive(m_Dir / "grey.wad",
                 {{kScript, "BEGIN;\nSTART:\n\tSHOW 1001 0 0;\n\tWAIT 1000;\n\tRETURN;\nEND;\n"},
                  {kBackground, Background(kW, kH)}},
                 kScript);
    Result r = RunIn({Qelplay(), "--frames", "5", "--size", "64x40", "--screenshot", "grey.bmp", "grey.wad"}, m_Dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelplay: no palette is set: the frame is drawn with a grey ramp until PALETTE names one\n");
    Shot shot = ReadShot(m_Dir / "grey.bmp");
    ASSERT_EQ(shot.colours.size(), 256u);
    EXPECT_EQ(shot.colours[7], (std::array<int, 3>{7, 7, 7}));
    EXPECT_EQ(shot.pixels, Composed({}));
}

}  // namespace
