// The player's host over resources held in memory: the frame it draws for
// bitmaps that scripts and frame tables place anywhere an int32 reaches,
// compared pixel by pixel with a placement worked out here in 64 bits.
#include "FakeSource.h"
#include "QelPlayHost.h"
#include "qelbitmap/QelBitmap.h"
#include "qeluser/bitmap/QelRenderBuffer.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64, kHeight = 32;
constexpr uint32_t kScript = 1000, kBitmap = 1001, kTable = 1002;

// A 4 x 2 bitmap whose pixels are all different: display row r, column c
// holds 1 + 4 * r + c.
std::string Bitmap()
{
    QelBitmap b;
    b.CreateUnencoded(4, 2, 4, nullptr);
    b.SetFlags(b.Flags() | QEL_BITMAP_OPAQUE);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            b.Pixels()[(1 - r) * 4 + c] = uint8_t(1 + 4 * r + c);
    return std::string(b.m_Data.begin(), b.m_Data.end());
}

// A frame table of one state whose 2D track shows the bitmap at (x, y).
std::string FrameTable(int32_t x, int32_t y)
{
    std::string table = "FTBL";
    for (uint32_t w : {4u, 0u, 1u, 0u, kBitmap, kTable, 32u, 5u, 100u, 0u, 1u, 0u, 0u, 0u, 36u, 0u, 24u, 1u, 12u,
                       kBitmap, uint32_t(x), uint32_t(y), 0u, 0u})
        for (int i = 0; i < 4; ++i)
            table += char(w >> (8 * i));
    return table;
}

// The frame expected with the bitmap's top-left corner at (x, y).
std::vector<uint8_t> Expected(int64_t x, int64_t y)
{
    std::vector<uint8_t> frame(kWidth * kHeight, 0);
    for (int64_t r = 0; r < 2; ++r)
        for (int64_t c = 0; c < 4; ++c)
            if (x + c >= 0 && x + c < kWidth && y + r >= 0 && y + r < kHeight)
                frame[size_t((y + r) * kWidth + x + c)] = uint8_t(1 + 4 * r + c);
    return frame;
}

struct Frame {
    std::vector<uint8_t> pixels;
    std::string errors;
    bool ok = false;
};

// Runs the script for one frame and returns what it drew.
Frame Play(const std::string& body, int32_t tableX = 0, int32_t tableY = 0)
{
    CFakeSource source;
    source.resources[kScript] = "BEGIN 1000 Script;\nSTART:\n" + body + "\tRETURN;\nEND;\n";
    source.resources[kBitmap] = Bitmap();
    source.resources[kTable] = FrameTable(tableX, tableY);
    QelResourceManager manager([] { return 0u; });
    manager.Initialise();
    manager.SetSource(&source);
    Frame frame;
    {
        QelPlayHost host(&manager);
        host.SetOutput([](const std::string&) {});
        host.SetErrorOutput([&frame](const std::string& line) { frame.errors += line + "\n"; });
        std::vector<uint8_t> memory(kWidth * kHeight, 0xEE);
        QelRenderBuffer buffer;
        EXPECT_EQ(buffer.Create(memory.data(), kWidth, kHeight, memory.size(), 0, 1), TAV_SUCCESS);
        QelBlitList blits;
        frame.ok = host.Start(kScript, 0) && host.Advance(0);
        host.Render(buffer, blits);
        frame.pixels = memory;
    }
    manager.Shutdown();
    return frame;
}

struct Place {
    int64_t x, y;
};
// Corners inside, across every edge, and at and near the int32 limits.
const Place kPlaces[] = {
    {0, 0},          {5, 7},          {-1, -1},        {-3, 0},         {-4, 0},          {61, 30},
    {62, 31},        {63, 0},         {64, 0},         {0, 32},         {INT32_MIN, 0},   {0, INT32_MIN},
    {INT32_MIN, INT32_MIN},           {INT32_MAX, 0},  {0, INT32_MAX},  {INT32_MAX, INT32_MAX},
    {INT32_MAX - 1, INT32_MIN + 1},   {INT32_MIN + 2, 3},               {3, INT32_MAX - 1},
};

TEST(PlayHostPlacement, ShowDrawsTheBitmapClippedAtAnyCorner)
{
    for (const Place& p : kPlaces) {
        Frame frame = Play("\tSHOW 1001 " + std::to_string(p.x) + " " + std::to_string(p.y) + ";\n");
        EXPECT_TRUE(frame.ok) << p.x << "," << p.y << ": " << frame.errors;
        EXPECT_EQ(frame.pixels, Expected(p.x, p.y)) << "SHOW at " << p.x << "," << p.y;
    }
}

TEST(PlayHostPlacement, FrameTablePictureIsClippedAtAnyCorner)
{
    for (const Place& p : kPlaces) {
        Frame frame = Play("\tPLAY 1002;\n", int32_t(p.x), int32_t(p.y));
        EXPECT_TRUE(frame.ok) << p.x << "," << p.y << ": " << frame.errors;
        EXPECT_EQ(frame.pixels, Expected(p.x, p.y)) << "picture at " << p.x << "," << p.y;
    }
}

TEST(RenderBufferPlacement, CentredDrawingNearTheLimitsStaysInside)
{
    const std::string bitmap = Bitmap();
    const auto* record = reinterpret_cast<const uint8_t*>(bitmap.data());
    // (cx, cy) is the centre: the corner lies two columns left and one row up.
    const Place centres[] = {{2, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}, {1, INT32_MIN}, {1, INT32_MAX}, {0, 0}};
    for (const Place& c : centres) {
        std::vector<uint8_t> memory(kWidth * kHeight, 0);
        QelRenderBuffer buffer;
        ASSERT_EQ(buffer.Create(memory.data(), kWidth, kHeight, memory.size(), 0, 1), TAV_SUCCESS);
        buffer.DrawBitmap(record, bitmap.size(), int(c.x), int(c.y), true);
        EXPECT_EQ(memory, Expected(c.x - 2, c.y - 1)) << "centre " << c.x << "," << c.y;
    }
}

}  // namespace

namespace {

// The frame expected with the bitmap's top-left corner at each place, in order.
std::vector<uint8_t> ExpectedAt(std::initializer_list<Place> places)
{
    std::vector<uint8_t> frame(kWidth * kHeight, 0);
    for (const Place& p : places) {
        std::vector<uint8_t> one = Expected(p.x, p.y);
        for (size_t i = 0; i < frame.size(); ++i)
            if (one[i] != 0)
                frame[i] = one[i];
    }
    return frame;
}

// The scene a script builds is the frame drawn: pictures and frame tables
// placed, moved, hidden, stopped and cleared by their handles. The table's
// own picture lies at (1, 2).
TEST(PlayHostScene, TheFrameIsDrawnFromThePlacedPicturesAndTables)
{
    struct Case {
        const char* name;
        const char* body;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"move", "\tSHOW 1001 0 0;\n\th = LASTSHOW;\n\tSHOW 1001 20 4;\n\tMOVE h 10 5;\n", ExpectedAt({{10, 5}, {20, 4}})},
        {"hide", "\tSHOW 1001 0 0;\n\th = LASTSHOW;\n\tSHOW 1001 20 4;\n\tHIDE h;\n", ExpectedAt({{20, 4}})},
        {"clear", "\tSHOW 1001 0 0;\n\tPLAY 1002 5 5;\n\tCLEAR;\n\tSHOW 1001 30 1;\n", ExpectedAt({{30, 1}})},
        {"two tables", "\tPLAY 1002 0 0;\n\tPLAY 1002 20 10;\n", ExpectedAt({{1, 2}, {21, 12}})},
        {"stop", "\tPLAY 1002 20 10;\n\tt = LASTPLAY;\n\tPLAY 1002 40 0;\n\tSTOP t;\n", ExpectedAt({{41, 2}})},
        {"move a table", "\tPLAY 1002 0 0;\n\tMOVE LASTPLAY 30 20;\n", ExpectedAt({{31, 22}})},
        // A PLAY without a place takes over the last one's table and handle.
        {"replayed", "\tPLAY 1002;\n\tMOVE LASTPLAY 10 0;\n\tPLAY 1002;\n", ExpectedAt({{1, 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame = Play(c.body, 1, 2);
        EXPECT_TRUE(frame.ok) << frame.errors;
        EXPECT_EQ(frame.pixels, c.frame);
    }
}

// A handle the scene does not hold ends the play with a message naming it.
TEST(PlayHostScene, HandlesTheSceneDoesNotHoldEndThePlay)
{
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"\tMOVE 7 0 0;\n", "MOVE: no picture or frame table has handle 7\n"},
        {"\tSHOW 1001 0 0;\n\tHIDE LASTSHOW;\n\tHIDE LASTSHOW;\n", "HIDE: no picture has handle 1\n"},
        {"\tSHOW 1001 0 0;\n\tSTOP LASTSHOW;\n", "STOP: no frame table has handle 1\n"},
        {"\tPLAY 1002 1;\n", "script 1000: PLAY takes 1 or 3 parameters\n"},
    };
    for (const Case& c : cases) {
        Frame frame = Play(c.body);
        EXPECT_FALSE(frame.ok) << c.body;
        EXPECT_EQ(frame.errors, c.message) << c.body;
    }
}

// Showing the same picture at the same place again keeps one of it, with its
// handle, on top: a script that shows its background every frame does not
// pile up copies.
TEST(PlayHostScene, ShowingAPictureAgainBringsItToTheTop)
{
    CFakeSource source;
    source.resources[kScript] = "BEGIN;\nSTART:\n\tSHOW 1001 0 0;\n\ta = LASTSHOW;\n\tSHOW 1001 2 0;\n"
                                "\tSHOW 1001 0 0;\n\tPRINT a LASTSHOW;\n\tRETURN;\nEND;\n";
    source.resources[kBitmap] = Bitmap();
    QelResourceManager manager([] { return 0u; });
    manager.Initialise();
    manager.SetSource(&source);
    {
        QelPlayHost host(&manager);
        std::vector<std::string> lines;
        host.SetOutput([&](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(host.Start(kScript, 0) && host.Advance(0));
        EXPECT_EQ(lines, std::vector<std::string>{"11"});
        ASSERT_EQ(host.GetShown().size(), 2u);
        EXPECT_EQ(host.GetShown()[0].X, 2);
        EXPECT_EQ(host.GetShown()[1].Handle, 1);
    }
    manager.Shutdown();
}

// The statement budget counts the statements between two waits: a game loop
// that waits each frame runs on far past it, one that never waits (WAIT 0
// does not rest) is stopped with the engine's message.
TEST(PlayHostBudget, CountsTheStatementsBetweenTwoWaits)
{
    struct Case {
        const char* loop;
        bool ends;
    } cases[] = {
        {"\tWAIT 1;\n", true},
        {"\tWAIT 0;\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        CFakeSource source;
        source.resources[kScript] = std::string("BEGIN;\nSTART:\n\tn = 0;\nAGAIN:\n\tn += 1;\n") + c.loop +
                                    "\tIF n < 100000 THEN\n\t\tGOTO AGAIN;\n\tIFEND\n\tPRINT n;\n\tRETURN;\nEND;\n";
        QelResourceManager manager([] { return 0u; });
        manager.Initialise();
        manager.SetSource(&source);
        {
            QelPlayHost host(&manager);
            std::vector<std::string> lines, errors;
            host.SetOutput([&](const std::string& line) { lines.push_back(line); });
            host.SetErrorOutput([&](const std::string& line) { errors.push_back(line); });
            ASSERT_TRUE(host.Start(kScript, 0));
            uint32_t frame = 0;
            while (host.IsRunning() && frame <= 100001 && host.Advance(frame))
                ++frame;
            if (c.ends) {
                EXPECT_FALSE(host.IsRunning());
                EXPECT_EQ(frame, 100001u);  // one frame per WAIT, the last one ends it
                EXPECT_EQ(lines, std::vector<std::string>{"100000"});
                EXPECT_EQ(errors, std::vector<std::string>{});
            } else {
                EXPECT_TRUE(host.HasFailed());
                EXPECT_EQ(lines, std::vector<std::string>{});
                EXPECT_EQ(errors, (std::vector<std::string>{
                                      "script 1000: script stopped: 100000 statements ran and it did not end",
                                      "script 1000 ended with an error"}));
            }
        }
        manager.Shutdown();
    }
}

// Keys and the mouse reach the scripts as variables; WAITKEY rests until a
// key is pressed, and its wait starts the statement count again too.
TEST(PlayHostInput, KeysAndMouseAreVariablesAndWaitKeyWaitsForAKey)
{
    CFakeSource source;
    source.resources[kScript] = "BEGIN;\nSTART:\n\tPRINT \"before\";\n\tWAITKEY;\n\tPRINT KEY KEYCODE;\n"
                                "\tWAITKEY;\n\tPRINT KEY MOUSEX MOUSEY BUTTONS;\n\tRETURN;\nEND;\n";
    QelResourceManager manager([] { return 0u; });
    manager.Initialise();
    manager.SetSource(&source);
    {
        QelPlayHost host(&manager);
        std::vector<std::string> lines;
        host.SetOutput([&](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(host.Start(kScript, 0));
        EXPECT_TRUE(host.Advance(0));
        EXPECT_TRUE(host.Advance(1000));
        EXPECT_EQ(lines, std::vector<std::string>{"\"before\" "});
        host.KeyDown(QEL_KEY_LEFT);
        EXPECT_TRUE(host.Advance(1040));
        EXPECT_EQ(lines.back(), "LEFT3");
        host.KeyUp(QEL_KEY_LEFT);
        host.SetMouse(12, 34, 3);
        host.KeyDown(QEL_KEY_F1 + 1);
        EXPECT_TRUE(host.Advance(1080));
        EXPECT_EQ(lines.back(), "F212343");
        EXPECT_FALSE(host.IsRunning());
    }
    manager.Shutdown();
    const std::pair<int, const char*> names[] = {{QEL_KEY_SPACE, "SPACE"}, {QEL_KEY_F12, "F12"}, {'Q', "Q"},
                                                 {'7', "7"}, {QEL_KEY_ALT, "ALT"}, {0, ""}, {QEL_KEY_END, ""}};
    for (const auto& [code, name] : names)
        EXPECT_EQ(QelPlayHost::KeyName(code), name) << code;
}

}  // namespace

namespace {

// A font of glyphs one pixel wide and two high: glyph g (character 32 + g)
// is 32 + g over 200, or over the key colour 0 when g is odd.
std::string Font()
{
    QelBitmap b;
    b.CreateUnencoded(96, 2, 96, nullptr);
    for (int g = 0; g < 96; ++g) {
        b.Pixels()[96 + g] = uint8_t(32 + g);           // the top display row
        b.Pixels()[g] = uint8_t(g % 2 != 0 ? 0 : 200);  // the bottom one
    }
    return std::string(b.m_Data.begin(), b.m_Data.end());
}

// TEXT places its text, a string or a variable's value, as a picture of the
// font's glyphs; a text at a place where one stands takes its place.
TEST(PlayHostText, TextIsDrawnWithTheFontsGlyphs)
{
    struct Case {
        const char* body;
        int x, y;
        std::string text;
        const char* lines;
    } cases[] = {
        {"\tTEXT 3 4 \"AB\";\n", 3, 4, "AB", ""},
        {"\tscore = 42;\n\tTEXT 0 30 score;\n", 0, 30, "42", ""},
        {"\tTEXT 60 0 \"xyz\";\n", 60, 0, "xyz", ""},  // clipped at the right edge
        {"\tTEXT 1 1 \"A\";\n\ta = LASTTEXT;\n\tTEXT 1 1 \"\x01Z\";\n\tPRINT a LASTTEXT;\n", 1, 1, "?Z", "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CFakeSource source;
        source.resources[kScript] = std::string("BEGIN;\nSTART:\n\tFONT 1003;\n") + c.body + "\tRETURN;\nEND;\n";
        source.resources[1003] = Font();
        QelResourceManager manager([] { return 0u; });
        manager.Initialise();
        manager.SetSource(&source);
        {
            QelPlayHost host(&manager);
            std::string lines, errors;
            host.SetOutput([&](const std::string& line) { lines += line; });
            host.SetErrorOutput([&](const std::string& line) { errors += line; });
            std::vector<uint8_t> memory(kWidth * kHeight, 0xEE);
            QelRenderBuffer buffer;
            ASSERT_EQ(buffer.Create(memory.data(), kWidth, kHeight, memory.size(), 0, 1), TAV_SUCCESS);
            QelBlitList blits;
            EXPECT_TRUE(host.Start(kScript, 0) && host.Advance(0)) << errors;
            host.Render(buffer, blits);
            std::vector<uint8_t> want(kWidth * kHeight, 0);
            for (size_t i = 0; i < c.text.size(); ++i) {
                const int g = c.text[i] - 32, x = c.x + int(i);
                if (x >= kWidth)
                    continue;
                want[size_t(c.y * kWidth + x)] = uint8_t(32 + g);
                if (g % 2 == 0)
                    want[size_t((c.y + 1) * kWidth + x)] = 200;
            }
            EXPECT_EQ(memory, want);
            EXPECT_EQ(lines, c.lines);
        }
        manager.Shutdown();
    }
}

}  // namespace
