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
