// qelplay on the demo under SDL's dummy video driver: the screenshot shows the
// startup script's bitmaps where it put them and the frame table's picture of
// the moment. The player's own failures are in PlayerTest.cpp.
#include "Diskarch/QelDiskArchive.h"
#include "PixContext.h"
#include "PixReaders.h"
#include "PlayerRun.h"
#include "qelbitmap/QelBitmap.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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

}  // namespace
