/*
 * Feeds hand-made BMP, GIF and PNG files to the picture readers and checks the verdict, the log
 * text, the palette and the pixels. A test fills a layout struct, MakeBmp, MakeGif or MakePng
 * turns it into file bytes, and Read runs the matching reader over them through an in-memory
 * stream. At and Rows then look into the resulting record, which stores its rows bottom-up, while
 * expectations are mostly written top-down. Most tests are tables of cases, with SCOPED_TRACE
 * naming the one that failed.
 */
#include "PixReaders.h"
#include "PixTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

using Bytes = std::vector<uint8_t>;

// What one reader call left behind. picture is only worth looking at when ok is true; log is
// filled either way.
struct ReadResult {
    bool ok = false;
    std::string log; // log and standard output together
    PixPicture picture;
};

enum class Format { bmp, gif, png };

// Runs one reader on bytes held in memory and captures what it prints. The same stream serves as
// log and as standard output, so messages keep their order and a test need not know which of the
// two a message went to.
ReadResult Read(Format format, const Bytes& bytes, std::vector<std::string> args = {"pixbake"})
{
    PixCommandLine cmd(args);
    char* text = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&text, &size);
    PixContext ctx(cmd, log, log);
    ctx.m_Quiet = cmd.HasFlag("-quiet ");
    // The cast only satisfies the signature of fmemopen: the stream is opened for reading, so the
    // bytes are not changed. They must outlive the stream, which does not copy them.
    FILE* in = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    ReadResult r;
    r.ok = format == Format::bmp   ? PixReadBmpStream(ctx, in, "in", true, r.picture)
           : format == Format::gif ? PixReadGifStream(ctx, in, "in", true, r.picture)
                                   : PixReadPngStream(ctx, in, "in", true, r.picture);
    std::fclose(in);
    // The buffer behind open_memstream is complete only once the stream is flushed or closed, so
    // the log is closed before its text is copied. The buffer then belongs to this function and
    // has to be freed.
    std::fclose(log);
    r.log.assign(text, size);
    std::free(text);
    return r;
}

bool Has(const std::string& log, const std::string& part)
{
    return log.find(part) != std::string::npos;
}

// Pixel (x, y) counted from the top of a read record.
uint8_t At(const QelBitmap& b, int x, int y)
{
    // Rows are padded to a multiple of 4 bytes and the bottom row comes first. With 5x3 pixels the
    // stride is 8, so the top left pixel is byte 16. This fits raw records only, and x and y are
    // not checked.
    int stride = (b.Width() + 3) & ~3;
    return b.Pixels()[size_t(b.Height() - 1 - y) * size_t(stride) + size_t(x)];
}

TEST(BmpReader, AcceptsOrRefusesHandMadeFiles)
{
    // message needs to appear somewhere in the log, whether the file is accepted or refused.
    // colors is compared only for accepted files, so refused ones carry 0.
    struct Case {
        const char* name;
        BmpLayout layout;
        bool ok;
        const char* message;
        int colors;
    };
    auto layout = [](auto change) {
        BmpLayout s;
        change(s);
        return s;
    };
    // The unchanged layout is 5x3 at 8 bits with 256 colours, so its pixels start at 14 + 40 +
    // 1024 = 1078, and an adjustment of -2 points into the table. Height INT32_MIN has no positive
    // counterpart in 32 bits, yet the message must show 2147483648. The index beyond the table
    // sits at byte 9, which is column 1 of the second 8-byte row and so a real pixel.
    std::vector<Case> cases = {
        {"colours-used 0", layout([](BmpLayout&) {}), true, "File does not specify the number of colors used.\n", 256},
        {"colours-used 16", layout([](BmpLayout& s) { s.colorsUsed = 16; s.tableColors = 16; }), true, "File supplies a palette of 16 colors.\n", 16},
        {"colours-used 300", layout([](BmpLayout& s) { s.colorsUsed = 300; s.tableColors = 0; }), false, "claims 300 colors; at most 256", 0},
        {"gap before the pixels", layout([](BmpLayout& s) { s.gap = 4; }), true, "Image size is 5x3.\n", 256},
        {"offset before the pixels", layout([](BmpLayout& s) { s.offsetAdjust = -2; }), false,
            "starts at offset 1076, inside the headers or the color table (which end at 1078)", 0},
        {"top-down rows", layout([](BmpLayout& s) { s.height = -3; }), true, "Image size is 5x3.\n", 256},
        {"top-down, most negative height", layout([](BmpLayout& s) { s.height = INT32_MIN; s.pixels = {1}; }), false,
            "unusable image size of 5x2147483648", 0},
        {"bit fields at 8 bits", layout([](BmpLayout& s) { s.compression = 3; }), false, "is compressed (type 3)", 0},
        {"PNG inside", layout([](BmpLayout& s) { s.compression = 5; s.bits = 0; }), false,
            "  Error: bitmap file 'in' holds a PNG picture, which BMP readers here do not take\n", 0},
        {"JPEG inside", layout([](BmpLayout& s) { s.compression = 4; s.bits = 0; }), false,
            "  Error: bitmap file 'in' holds a JPEG picture, which BMP readers here do not take\n", 0},
        {"index beyond the table", layout([](BmpLayout& s) { s.colorsUsed = 4; s.tableColors = 4; s.pixels.assign(24, 1); s.pixels[9] = 7; }),
            false, "  Error: bitmap file 'in' uses colour index 7 but its colour table holds 4 colours\n", 0},
        {"filler bytes beyond the table are no pixels", layout([](BmpLayout& s) {
             // Rows of 5 pixels take 8 bytes. The three filler bytes hold 200, far beyond the
             // 3-colour table, and must not be judged as indices; the real pixels repeat the
             // default pattern, so the common check below still applies.
             s.colorsUsed = 3; s.tableColors = 3; s.pixels.assign(24, 0);
             for (int r = 0; r < 3; ++r) for (int x = 0; x < 8; ++x) s.pixels[size_t(8 * r + x)] = uint8_t(x < 5 ? (x + 3 * r) % 3 : 200); }),
            true, "File supplies a palette of 3 colors.\n", 3},
        {"wider than a game can use", layout([](BmpLayout& s) { s.width = 16385; s.height = 1; }), false,
            "is 16385x1 pixels; a picture may be at most 16384x16384", 0},
        {"8-bit, 3 colours", layout([](BmpLayout& s) { s.colorsUsed = 3; s.tableColors = 3; }), true, "File supplies a palette of 3 colors.\n", 3},
        {"4-bit", layout([](BmpLayout& s) { s.bits = 4; s.tableColors = 16; }), true, "File has color depth of 4 bit.\n", 16},
        {"4-bit, 5 colours, odd width", layout([](BmpLayout& s) { s.bits = 4; s.width = 7; s.colorsUsed = 5; s.tableColors = 5; }), true,
            "File supplies a palette of 5 colors.\n", 5},
        {"4-bit top-down", layout([](BmpLayout& s) { s.bits = 4; s.height = -4; s.tableColors = 16; }), true, "Image size is 5x4.\n", 16},
        {"4-bit claiming 17 colours", layout([](BmpLayout& s) { s.bits = 4; s.colorsUsed = 17; s.tableColors = 17; }), false,
            "claims 17 colors; at most 16 are possible", 0},
        {"1-bit", layout([](BmpLayout& s) { s.bits = 1; s.tableColors = 2; }), true, "File has color depth of 1 bit.\n", 2},
        {"1-bit across bytes", layout([](BmpLayout& s) { s.bits = 1; s.width = 37; s.height = 2; s.tableColors = 2; }), true,
            "Image size is 37x2.\n", 2},
        {"2-bit", layout([](BmpLayout& s) { s.bits = 2; s.tableColors = 4; }), false,
            "File has color depth of 2 bit.\n  Error: bitmap file 'in' has 2 bits a pixel; only bitmaps of 1, 4 or 8 bits", 0},
        {"header of 108 bytes", layout([](BmpLayout& s) { s.headerSize = 108; }), true, "Image size is 5x3.\n", 256},
        {"header of 124 bytes, 4-bit", layout([](BmpLayout& s) { s.headerSize = 124; s.bits = 4; s.tableColors = 16; }), true,
            "Image size is 5x3.\n", 16},
        {"header of 20 bytes", layout([](BmpLayout& s) { s.headerSize = 20; }), false, "information header of 20 bytes", 0},
        {"OS/2 header of 64 bytes", layout([](BmpLayout& s) { s.headerSize = 64; }), true, "Image size is 5x3.\n", 256},
        {"OS/2 header of 64 bytes, 4-bit", layout([](BmpLayout& s) { s.headerSize = 64; s.bits = 4; s.tableColors = 16; }), true,
            "Image size is 5x3.\n", 16},
        {"zero width", layout([](BmpLayout& s) { s.width = 0; }), false, "unusable image size of 0x3", 0},
        {"huge in a tiny file", layout([](BmpLayout& s) { s.width = 100000; s.height = 100000; s.pixels = {1, 2, 3, 4}; }), false,
            "unusable image size of 100000x100000", 0},
        {"large in a tiny file", layout([](BmpLayout& s) { s.width = 16000; s.height = 16000; s.pixels = {1, 2, 3, 4}; }), false,
            "Unable to read 'in' pixel data: unexpected end of file\n", 0},
        {"1-bit, large in a tiny file", layout([](BmpLayout& s) { s.bits = 1; s.tableColors = 2; s.width = 16000; s.height = 16000; s.pixels = {1}; }),
            false, "Unable to read 'in' pixel data: unexpected end of file\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = Read(Format::bmp, MakeBmp(c.layout));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_TRUE(Has(r.log, c.message)) << r.log;
        if (!c.ok)
            continue;
        const QelBitmap& b = r.picture.bitmap;
        EXPECT_EQ(b.NumColors(), c.colors);
        EXPECT_EQ(r.picture.palette.NumColors(), c.colors);
        // The generated table gives entry i the red value i and the green value 255 - i. Three
        // different channel values make a swapped channel order show.
        EXPECT_EQ(r.picture.palette.m_Entries[1].red, 1);
        EXPECT_EQ(r.picture.palette.m_Entries[1].green, 254);
        EXPECT_EQ(r.picture.palette.m_Entries[1].blue, 0);
        // The record carries its own copy of the colours, which has to agree with the separate
        // palette.
        EXPECT_EQ(b.Color(1).green, 254);
        // Indices as written, one byte a pixel; rows read in file order land
        // bottom-up in the record, or top-down when the height is negative.
        int rows = b.Height();
        // Negating the height cannot overflow here, as the INT32_MIN case is refused and has
        // already left the loop.
        ASSERT_EQ(rows, c.layout.height < 0 ? -c.layout.height : c.layout.height);
        ASSERT_EQ(b.Width(), c.layout.width);
        int mismatches = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < b.Width(); ++x) {
                // The file pattern is (x + 3 * row) in file order. With height 3 the top row y = 0
                // is file row 2 and starts with 6; with height -3 it is file row 0 and starts with
                // 0.
                int fileRow = c.layout.height < 0 ? y : rows - 1 - y;
                mismatches += At(b, x, y) != (x + 3 * fileRow) % c.layout.tableColors;
            }
        EXPECT_EQ(mismatches, 0);
    }
    Bytes cut = MakeBmp(BmpLayout{});
    // The cuts fall in turn before any byte, inside the 14-byte file header, inside the
    // information header, inside the colour table, and one byte before the end. That last byte is
    // mere row filler, but the reader still insists on it.
    for (size_t n : {size_t(0), size_t(10), size_t(30), size_t(100), cut.size() - 1}) {
        SCOPED_TRACE(n);
        ReadResult r = Read(Format::bmp, Bytes(cut.begin(), cut.begin() + long(n)));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(Has(r.log, "Unable to read")) << r.log;
    }
}

// Rows of a read record top-down, Width pixels each.
std::vector<Bytes> Rows(const QelBitmap& b)
{
    // Leaves out the filler bytes, so the result compares directly with rows written by hand.
    std::vector<Bytes> rows;
    for (int y = 0; y < b.Height(); ++y) {
        Bytes row;
        for (int x = 0; x < b.Width(); ++x)
            row.push_back(At(b, x, y));
        rows.push_back(row);
    }
    return rows;
}

TEST(BmpReader, Os2HeadersAndRunLengthEncodedPixels)
{
    struct Case {
        const char* name;
        BmpLayout layout;
        std::vector<Bytes> rows; // top-down; empty: the default pattern
        int colors;
    };
    auto layout = [](auto change) {
        BmpLayout s;
        change(s);
        return s;
    };
    // RLE8, bottom row first: a run, an absolute run (padded), end of line;
    // a move right by 2 and up by 1 (row 1 left undrawn), a run; end.
    Bytes rle8 = {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 3, 9, 0, 1};
    // RLE4 on a width of 5: a run of alternating nibbles, an absolute run of
    // 3 nibbles (2 bytes, padded to an even count), a run into the padding.
    Bytes rle4 = {3, 0x12, 0, 3, 0x45, 0x60, 0, 0, 6, 0x33, 0, 1};
    // The RLE4 runs may spill into the padding but not past it: 3 + 3 pixels and then a run of 6
    // fit the 8 padded columns of a 5-pixel row, and only the first 5 count. In the RLE8 stream
    // the move goes from column 0 of row 1 to column 2 of row 2, so the skipped pixels keep index
    // 0.
    std::vector<Case> cases = {
        {"12-byte header, 8 bits", layout([](BmpLayout& s) { s.headerSize = 12; }), {}, 256},
        {"12-byte header, 4 bits", layout([](BmpLayout& s) { s.headerSize = 12; s.bits = 4; s.tableColors = 16; }), {}, 16},
        {"12-byte header, 1 bit", layout([](BmpLayout& s) { s.headerSize = 12; s.bits = 1; s.tableColors = 2; s.width = 11; }), {}, 2},
        // The table's length shows only in where the pixels start.
        {"12-byte header, short table", layout([](BmpLayout& s) { s.headerSize = 12; s.tableColors = 20; }), {}, 20},
        {"16-byte header, 8 bits", layout([](BmpLayout& s) { s.headerSize = 16; }), {}, 256},
        {"RLE8", layout([&](BmpLayout& s) { s.compression = 1; s.pixels = rle8; }),
            {{0, 0, 9, 9, 9}, {0, 0, 0, 0, 0}, {7, 7, 1, 2, 3}}, 256},
        {"RLE4", layout([&](BmpLayout& s) { s.compression = 2; s.bits = 4; s.tableColors = 16; s.height = 2; s.pixels = rle4; }),
            {{3, 3, 3, 3, 3}, {1, 2, 1, 4, 5}}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = Read(Format::bmp, MakeBmp(c.layout));
        ASSERT_TRUE(r.ok) << r.log;
        const QelBitmap& b = r.picture.bitmap;
        EXPECT_EQ(b.NumColors(), c.colors);
        EXPECT_EQ(r.picture.palette.m_Entries[1].green, 254);
        ASSERT_EQ(b.Width(), c.layout.width);
        if (!c.rows.empty()) {
            EXPECT_EQ(Rows(b), c.rows);
            continue;
        }
        // The headers without an expected picture are checked against the generated pattern, whose
        // file rows run bottom-up here.
        int mismatches = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                mismatches += At(b, x, y) != (x + 3 * (b.Height() - 1 - y)) % c.layout.tableColors;
        EXPECT_EQ(mismatches, 0);
    }

    // Each stream breaks one rule of the 5x3 picture. A run of 9 passes even the 8 padded columns,
    // a move up by 5 leaves the three rows, and three end-of-line codes put the next run above the
    // last row. The reason in the message tells whether the reader stopped for the right cause.
    struct Damage {
        const char* name;
        Bytes stream;
        const char* why;
        int bits = 8;
        int32_t height = 3;
    } damaged[] = {
        {"run past the padded row", {9, 1, 0, 1}, "a run passes the end of its row"},
        {"absolute run past the row", {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, "an absolute run passes the end of its row"},
        {"absolute run cut short", {0, 4, 1, 2}, "the data ends inside an absolute run"},
        {"move out of the picture", {0, 2, 1, 5, 0, 1}, "a move code leaves the picture"},
        {"no end code", {2, 1, 0, 0}, "the data ends before the end-of-picture code"},
        {"run past the last row", {0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, "a run passes the end of its row"},
        {"RLE4 run past the row", {9, 0x11, 0, 1}, "a run passes the end of its row", 4},
    };
    for (const Damage& d : damaged) {
        SCOPED_TRACE(d.name);
        BmpLayout s;
        // Compression 1 goes with 8 bits and 2 with 4 bits. A full table of 1 << bits colours
        // covers each possible index, so a refusal can only come from the stream.
        s.compression = d.bits == 8 ? 1 : 2;
        s.bits = uint16_t(d.bits);
        s.tableColors = 1 << d.bits;
        s.height = d.height;
        s.pixels = d.stream;
        ReadResult r = Read(Format::bmp, MakeBmp(s));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(Has(r.log, std::string("  Error: the run-length encoded pixels of bitmap file 'in' are damaged: ") + d.why + "\n"))
            << r.log;
    }
    BmpLayout topDown;
    topDown.compression = 1;
    topDown.height = -3;
    // The stream is just the end code, which is complete in itself, so the negative height is the
    // only thing left to object to.
    topDown.pixels = {0, 1};
    ReadResult r = Read(Format::bmp, MakeBmp(topDown));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Has(r.log, "is run-length encoded with top-down rows")) << r.log;
}

TEST(BmpReader, TrueColourPixelsComeOutAsRgba)
{
    // True-colour files carry no colour table, and all cases are 2x2, so these settings are forced
    // here instead of being repeated in each case.
    auto read = [](BmpLayout s) {
        s.tableColors = 0;
        s.width = 2;
        s.height = 2;
        return Read(Format::bmp, MakeBmp(s));
    };
    // File pixels are blue, green, red, so bytes 1, 2, 3 come out as 3, 2, 1. A 24-bit row has 6
    // bytes and 2 of filler. In 5-5-5 a full channel of 31 scales to 255: 0x001F is pure blue and
    // 0x7C00 pure red. Without masks the fourth byte of 32 bits is ignored and alpha is 255; with
    // the alpha mask in the tail it counts, so 0x80 gives 128.
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        Bytes pixels; // bottom row first, rows padded to 4 bytes
        Bytes tail;   // header bytes from 40 on (masks)
        uint32_t headerSize;
        std::vector<std::array<int, 4>> want; // top-down, left to right
    } cases[] = {
        {"24 bits", 24, 0, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}, {}, 40,
            {{9, 8, 7, 255}, {12, 11, 10, 255}, {3, 2, 1, 255}, {6, 5, 4, 255}}},
        {"32 bits, unused fourth byte", 32, 0, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}, {}, 40,
            {{9, 8, 7, 255}, {12, 11, 10, 255}, {3, 2, 1, 255}, {6, 5, 4, 255}}},
        {"16 bits, 5-5-5", 16, 0, {0x1F, 0, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F}, {}, 40,
            {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}}},
        {"32 bits, bit fields with alpha", 32, 3, {1, 2, 3, 0, 4, 5, 6, 0x40, 7, 8, 9, 0x80, 10, 11, 12, 0xFF},
            {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, 108,
            {{9, 8, 7, 128}, {12, 11, 10, 255}, {3, 2, 1, 0}, {6, 5, 4, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.bits = c.bits;
        s.compression = c.compression;
        s.pixels = c.pixels;
        s.headerTail = c.tail;
        s.headerSize = c.headerSize;
        ReadResult r = read(s);
        ASSERT_TRUE(r.ok) << r.log;
        ASSERT_TRUE(r.picture.trueColor);
        ASSERT_EQ(r.picture.width, 2);
        ASSERT_EQ(r.picture.rgba.size(), 16u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // The RGBA buffer is bottom-up like the records: the top row y = 0 of a 2x2
                // picture starts at byte 8.
                const uint8_t* p = &r.picture.rgba[size_t(((1 - y) * 2 + x) * 4)];
                EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), c.want[size_t(y * 2 + x)]) << x << "," << y;
            }
    }
}

// Hand-made PNG files: indices exactly as stored at every depth, the tRNS
// entry that is fully transparent, 16-bit samples, grey with a tRNS value.
TEST(PngReader, IndicesDepthsAndTransparency)
{
    Bytes plte;
    for (int i = 0; i < 16; ++i)
        plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)});
    struct Case {
        const char* name;
        PngLayout layout;
        std::vector<Bytes> rows; // indices, top-down
        int transparent;
    };
    // rows holds the data before compression, so each row begins with its filter byte, 0 for none
    // and 1 for Sub. The palette always has 16 entries, whatever the depth.
    auto png = [&](uint32_t w, uint32_t h, uint8_t depth, Bytes rows, Bytes trns = {}) {
        PngLayout s;
        s.width = w;
        s.height = h;
        s.bitDepth = depth;
        s.plte = plte;
        s.rows = std::move(rows);
        s.trns = std::move(trns);
        return s;
    };
    // Pixels are packed from the high bits down and each row starts on a new byte: at 2 bits,
    // 00011011 gives 0, 1, 2, 3 and the fifth pixel opens a second byte. In the Sub row 4, 4, 4
    // adds up to 4, 8, 12. The tRNS list makes entries 2 and 3 fully transparent and the lower one
    // is reported; the half transparent entry 1 does not turn the picture into true colour.
    std::vector<Case> cases = {
        {"1 bit", png(10, 1, 1, {0, 0b10110000, 0b01000000}), {{1, 0, 1, 1, 0, 0, 0, 0, 0, 1}}, -1},
        {"2 bits", png(5, 2, 2, {0, 0b00011011, 0b11000000, 0, 0b10010011, 0}), {{0, 1, 2, 3, 3}, {2, 1, 0, 3, 0}}, -1},
        {"4 bits, tRNS entry 2 fully transparent", png(3, 1, 4, {0, 0xF2, 0x90}, {255, 128, 0, 0}), {{15, 2, 9}}, 2},
        // The second row through the Sub filter: each byte adds the one before.
        {"8 bits, filtered rows", png(3, 2, 8, {0, 1, 2, 3, 1, 4, 4, 4}), {{1, 2, 3}, {4, 8, 12}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = Read(Format::png, MakePng(c.layout));
        ASSERT_TRUE(r.ok) << r.log;
        ASSERT_FALSE(r.picture.trueColor);
        // A palette longer than the depth can index is cut to what it can.
        EXPECT_EQ(r.picture.palette.NumColors(), std::min(16, 1 << c.layout.bitDepth));
        EXPECT_EQ(r.picture.palette.m_Entries[1].green, 254);
        EXPECT_EQ(r.picture.transparentIndex, c.transparent);
        EXPECT_EQ(Rows(r.picture.bitmap), c.rows);
    }
    // True colour: 16-bit samples scale to 8 bits; a grey tRNS value is alpha 0.
    PngLayout rgb16;
    rgb16.width = 1;
    rgb16.height = 1;
    rgb16.bitDepth = 16;
    rgb16.colorType = 2;
    rgb16.plte.clear();
    // After the filter byte come three big-endian samples: 0xFFFF becomes 255, 0x8000 becomes 128
    // and 0x007F becomes 0.
    rgb16.rows = {0, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x7F};
    ReadResult r = Read(Format::png, MakePng(rgb16));
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(r.picture.trueColor);
    EXPECT_EQ(r.picture.rgba, (Bytes{255, 128, 0, 255}));
    PngLayout grey;
    grey.width = 2;
    grey.height = 1;
    grey.colorType = 0;
    grey.plte.clear();
    // The grey value in tRNS is two bytes, high byte first, so this names 9. The pixel keeps its
    // colour and only loses its alpha.
    grey.trns = {0, 9};
    grey.rows = {0, 9, 200};
    r = Read(Format::png, MakePng(grey));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.picture.rgba, (Bytes{9, 9, 9, 0, 200, 200, 200, 255}));
}

TEST(BmpReader, OddWidthIsAlignedWithTheKeyColour)
{
    BmpLayout s;
    s.width = 13;
    s.height = 2;
    ReadResult r = Read(Format::bmp, MakeBmp(s));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.picture.bitmap.PixelDataSize(), 32);
    EXPECT_EQ(r.picture.bitmap.Width(), 13);
    PixCommandLine cmd({"pixbake"});
    PixContext ctx(cmd, stdout, stdout);
    ctx.m_Quiet = true;
    ctx.m_KeyColor = 77;
    // The raw rows already take 16 bytes for 13 pixels, so aligning turns three filler columns
    // into visible ones. They must then show the key colour and not whatever the filler held; the
    // 13 original columns stay as read.
    PixAlignWidth(ctx, r.picture.bitmap);
    EXPECT_EQ(r.picture.bitmap.Width(), 16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(At(r.picture.bitmap, x, y), x >= 13 ? 77 : (x + 3 * (1 - y)) % 256) << x << "," << y;
}

// Consecutive values, wrapping after 255, so a misplaced pixel tells where it came from.
Bytes Pixels(size_t n, uint8_t first = 1)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(first + i);
    return p;
}

TEST(GifReader, PlacesClipsAndInterlacesImages)
{
    // An interlaced image of 10 rows: decoded row d goes to picture row order[d].
    {
        GifLayout s;
        s.width = 1;
        s.height = 10;
        GifImageSpec im;
        im.width = 1;
        im.height = 10;
        im.interlaced = true;
        im.pixels = Pixels(10, 0);
        s.images = {im};
        ReadResult r = Read(Format::gif, MakeGif(s));
        ASSERT_TRUE(r.ok) << r.log;
        // The four interlace passes take rows 0 and 8, then row 4, then 2 and 6, then the odd
        // rows. Decoded row d holds the value d, so each picture row shows which decoded row
        // landed there.
        const int rowOf[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
        for (int d = 0; d < 10; ++d)
            EXPECT_EQ(At(r.picture.bitmap, 0, rowOf[d]), d) << d;
    }
    // A narrow image placed inside, one clipped at the right and bottom, one below
    // and one right of the screen (dropped without a message).
    GifLayout s;
    s.width = 6;
    s.height = 4;
    GifImageSpec a;
    a.left = 1, a.top = 1, a.width = 2, a.height = 2, a.pixels = {10, 11, 12, 13};
    GifImageSpec b;
    // On the 6x4 screen only columns 4 and 5 and rows 2 and 3 of this image fit. Its first row 20,
    // 21, 22 loses the 22 and the next one starts at 23, so clipping must not shift the rows that
    // follow.
    b.left = 4, b.top = 2, b.width = 3, b.height = 3, b.pixels = Pixels(9, 20);
    GifImageSpec below;
    below.top = 4, below.width = 2, below.height = 1, below.pixels = {99, 99};
    GifImageSpec right;
    right.left = 6, right.width = 1, right.height = 1, right.pixels = {98};
    s.images = {a, b, below, right};
    // Extensions before the images are skipped (a graphic control extension
    // with a transparency index, and a comment in two sub-blocks).
    s.beforeImages = {0x21, 0xF9, 4, 1, 0, 0, 10, 0, 0x21, 0xFE, 2, 'h', 'i', 1, '!', 0};
    ReadResult r = Read(Format::gif, MakeGif(s));
    ASSERT_TRUE(r.ok) << r.log;
    // Clipped and dropped images are normal, so nothing may be logged for them.
    EXPECT_EQ(r.log, "");
    const uint8_t expect[4][6] = {
        {0, 0, 0, 0, 0, 0},
        {0, 10, 11, 0, 0, 0},
        {0, 12, 13, 0, 20, 21},
        {0, 0, 0, 0, 23, 24},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(At(r.picture.bitmap, x, y), expect[y][x]) << x << "," << y;
    EXPECT_EQ(r.picture.bitmap.Width(), 6);
    // Width stays 6 while the stored rows are padded to 8 bytes.
    EXPECT_EQ(r.picture.bitmap.PixelDataSize(), 8 * 4);
    EXPECT_EQ(r.picture.palette.m_Entries[5].green, 250);
}

TEST(GifReader, ColourTables)
{
    // No global table: the local table of the image gives the first entries.
    GifLayout s;
    s.globalTable = false;
    GifImageSpec im;
    im.localColors = 4;
    im.pixels = Pixels(8, 0);
    // Keeps the indices within the four colours of the local table.
    for (auto& p : im.pixels)
        p &= 3;
    s.images = {im};
    ReadResult r = Read(Format::gif, MakeGif(s));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.picture.palette.NumColors(), 256);
    // Local tables start at red 100 unless localBase says otherwise, so entry 3 has 103. The
    // palette still has 256 entries, and those past the table are black.
    EXPECT_EQ(r.picture.palette.m_Entries[3].red, 103);
    EXPECT_EQ(r.picture.palette.m_Entries[4].red, 0);
    EXPECT_EQ(At(r.picture.bitmap, 3, 0), 3);

    // No table at all: the picture has no colours and fails.
    s.images[0].localColors = 0;
    r = Read(Format::gif, MakeGif(s));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Has(r.log, "GIF picture owns no color table\n"));

    // A later local table overwrites the colours for the whole picture.
    GifLayout two;
    GifImageSpec first;
    first.pixels = Pixels(8, 0);
    GifImageSpec second = first;
    // The second image covers one pixel and brings two colours. Entries 0 and 1 change while entry
    // 2 keeps its global red of 2, and pixels drawn earlier with index 1 change colour too,
    // because the picture has one palette.
    second.localColors = 2;
    second.localBase = 200;
    second.width = 1;
    second.height = 1;
    second.pixels = {1};
    two.images = {first, second};
    r = Read(Format::gif, MakeGif(two));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.picture.palette.m_Entries[0].red, 200);
    EXPECT_EQ(r.picture.palette.m_Entries[1].red, 201);
    EXPECT_EQ(r.picture.palette.m_Entries[2].red, 2);
    EXPECT_EQ(At(r.picture.bitmap, 0, 0), 1);
    EXPECT_EQ(At(r.picture.bitmap, 1, 0), 1);

    // Global tables of every size: the entries come first, the rest of the
    // 256 is black, the indices stay as decoded.
    for (int colors : {2, 4, 8, 16, 32, 64, 128, 256}) {
        SCOPED_TRACE(colors);
        GifLayout g;
        g.globalColors = colors;
        GifImageSpec all;
        all.pixels = Pixels(8, 0);
        // Reduces the indices to the table size, so that the smallest table of 2 colours is not
        // asked for index 7.
        for (auto& p : all.pixels)
            p = uint8_t(p % colors);
        g.images = {all};
        r = Read(Format::gif, MakeGif(g));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.log, "");
        ASSERT_EQ(r.picture.palette.NumColors(), 256);
        ASSERT_EQ(r.picture.bitmap.NumColors(), 256);
        for (int i = 0; i < 256; ++i) {
            QelRgbEntry e = r.picture.bitmap.Color(i);
            bool inTable = i < colors;
            EXPECT_EQ(e.red, inTable ? i : 0) << i;
            EXPECT_EQ(e.green, inTable ? 255 - i : 0) << i;
            EXPECT_EQ(r.picture.palette.m_Entries[size_t(i)].green, inTable ? 255 - i : 0) << i;
        }
        // The second row starts at decoded pixel 4; with 2 colours it reads 0, 1, 0, 1.
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(r.picture.bitmap, x, 1), (4 + x) % colors) << x;
    }
    // A global table cut short by the end of the file.
    GifLayout cutTable;
    cutTable.globalColors = 4;
    Bytes cut = MakeGif(cutTable);
    // Signature and screen descriptor take 13 bytes. Of the 12 bytes that four colours need, 10
    // remain.
    cut.resize(13 + 10);
    r = Read(Format::gif, cut);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Has(r.log, "Unable to read the color table of 'in'")) << r.log;
}

TEST(GifReader, BadDataEndsTheImageWithoutHangingOrOverrunning)
{
    // Puts a raw image data stream into a file that is otherwise well formed, so a failure can
    // only stem from that data.
    auto gifWithData = [](Bytes data, uint16_t w = 4, uint16_t h = 2) {
        GifLayout s;
        s.width = w;
        s.height = h;
        GifImageSpec im;
        im.width = w;
        im.height = h;
        im.data = std::move(data);
        s.images = {im};
        return MakeGif(s);
    };
    // Packs 9-bit codes LSB first into one sub-block.
    auto codes9 = [](std::vector<int> codes) {
        Bytes bytes;
        uint32_t acc = 0;
        int held = 0;
        for (int c : codes) {
            acc |= uint32_t(c) << held;
            held += 9;
            while (held >= 8) {
                bytes.push_back(uint8_t(acc));
                acc >>= 8;
                held -= 8;
            }
        }
        if (held)
            bytes.push_back(uint8_t(acc));
        Bytes out;
        out.reserve(bytes.size() + 3);
        out.push_back(8);
        // The block length is a single byte, so a list may pack into at most 255 bytes, about 226
        // codes.
        out.push_back(uint8_t(bytes.size()));
        for (uint8_t b : bytes)
            out.push_back(b);
        out.push_back(0);
        return out;
    };
    // Each file names what the log must say; ok: the picture stands.
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        std::vector<const char*> messages;
    };
    Bytes good = GifLzw(Pixels(8));
    // Keeps the code size, the block length and two data bytes, so the block promises more than
    // the file delivers.
    Bytes truncated(good.begin(), good.begin() + 4);
    const char* lzw = "Error at LZW section of GIF picture\n";
    auto withImages = [](std::vector<GifImageSpec> images, bool trailer = true) {
        GifLayout s;
        s.images = std::move(images);
        s.trailer = trailer;
        return MakeGif(s);
    };
    GifImageSpec plain;
    plain.pixels = Pixels(8);
    // Surplus pixels and a bad block after a finished image leave the picture usable; the other
    // cases refuse the file. The resize calls count the layout: 13 bytes of header, 768 of global
    // table and 10 of image descriptor. Cutting at +10 removes the image data entirely, and
    // cutting at +5 ends inside the descriptor.
    std::vector<Case> cases = {
        {"code above the next free one", gifWithData(codes9({256, 1, 2, 300, 3, 4, 5, 6, 7, 8, 257})), false,
            {"Invalid LZW code: 300\n", lzw}},
        {"non-literal first code", gifWithData(codes9({256, 258, 1, 2, 3, 4, 5, 6, 7, 8, 257})), false,
            {"Invalid LZW code: 258\n", lzw}},
        {"too few pixels", gifWithData(codes9({256, 1, 2, 257})), false, {"GIF image data of 'in' holds 2 of its 8 pixels\n", lzw}},
        {"too many pixels", gifWithData(codes9({256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 257})), true,
            {"Warning: GIF image data of 'in' holds 2 pixels more than its 4x2 image; they are left out\n"}},
        {"minimum code size 12", gifWithData({12, 1, 0, 0}), false, {"Invalid LZW minimum code size: 12\n", lzw}},
        {"truncated sub-block", gifWithData(truncated), false, {"error at GIF reading loop\n", lzw}},
        {"no image data before the trailer", gifWithData({';'}), false,
            {"GIF image has no image data (the trailer follows its descriptor)\n", lzw}},
        {"file ends before the image data", [&] { Bytes f = withImages({plain}); f.resize(13 + 768 + 10); return f; }(), false,
            {"GIF image data missing: the file ends where it should start\n", lzw}},
        {"cut inside the image descriptor", [&] { Bytes f = withImages({plain}); f.resize(13 + 768 + 5); return f; }(), false,
            {"  Error: GIF file 'in' ends inside an image descriptor\n"}},
        {"no image at all", withImages({}), false, {"  Error: GIF file 'in' holds no image\n"}},
        {"zero-size image", [&] { GifImageSpec e = plain; e.width = 0; e.pixels.clear(); return withImages({e}); }(), false,
            {"  Error: GIF file 'in' holds an image of zero size (0x2)\n"}},
        {"cut local colour table", [&] { GifImageSpec l = plain; l.localColors = 16; Bytes f = withImages({l}, false);
             // Sixteen local colours need 48 bytes, and only 20 are left behind the descriptor.
             f.resize(13 + 768 + 10 + 20); return f; }(), false,
            {"Unable to read the local color table of 'in': unexpected end of file\n"}},
        {"huge image in a tiny file", [&] { GifImageSpec h = plain; h.width = 16000; h.height = 16000; return withImages({h}); }(), false,
            {"  Error: GIF file 'in' claims an image of 16000x16000 pixels, more than its 16 bytes of data can hold\n"}},
        {"image wider than a game can use", [&] { GifImageSpec h = plain; h.width = 65535; return withImages({h}); }(), false,
            {"  Error: GIF file 'in' holds an image of 65535x2 pixels; a picture may be at most 16384x16384\n"}},
        {"illegal block after the image", [&] { Bytes f = withImages({plain}); f.back() = 'x'; return f; }(), true, {"Illegal GIF block in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = Read(Format::gif, c.file);
        EXPECT_EQ(r.ok, c.ok);
        for (const char* m : c.messages)
            EXPECT_TRUE(Has(r.log, m)) << r.log;
    }
    // Surplus pixels are left out, the image stands.
    ReadResult r = Read(Format::gif, gifWithData(codes9({256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 257})));
    // The first and the last pixel show that the surplus neither shifted the image nor wrapped
    // round to its start.
    EXPECT_EQ(At(r.picture.bitmap, 0, 0), 1);
    EXPECT_EQ(At(r.picture.bitmap, 3, 1), 8);
    // The KwKwK case: code 258 right after it is defined repeats 1 1.
    r = Read(Format::gif, gifWithData(codes9({256, 1, 258, 259, 257}), 6, 1));
    // Codes 1, 258 and 259 yield one, two and three pixels, exactly the six of this image. Both
    // 258 and 259 are used before the decoder has finished defining them.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log, "") ;
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(At(r.picture.bitmap, x, 0), 1);

    // These files fail before any image is reached. The short screen descriptor has 2 of its 7
    // bytes, and the file cut to 100 bytes keeps 87 of the 768 table bytes.
    struct Refusal {
        const char* name;
        Bytes file;
        const char* message;
    } refusals[] = {
        {"no signature", {'G', 'I', 'X', '8', '9', 'a'}, "Invalid GIF file format in: "},
        {"version", {'G', 'I', 'F', '9', '0', 'a'}, "Unknown GIF file version number in: "},
        {"huge screen", [] { GifLayout s; s.width = 65535; s.height = 65535; return MakeGif(s); }(), "unusable screen size of 65535x65535"},
        {"screen larger than a game can use", [] { GifLayout s; s.width = 16385; return MakeGif(s); }(),
            "has a screen of 16385x2 pixels; a picture may be at most 16384x16384"},
        {"zero screen", [] { GifLayout s; s.width = 0; return MakeGif(s); }(), "unusable screen size of 0x2"},
        {"short screen descriptor", {'G', 'I', 'F', '8', '7', 'a', 1, 0}, "screen descriptor"},
        {"short colour table", [] { Bytes b = MakeGif(GifLayout{}); b.resize(100); return b; }(), "color table"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        ReadResult rr = Read(Format::gif, c.file);
        EXPECT_FALSE(rr.ok);
        EXPECT_TRUE(Has(rr.log, c.message)) << rr.log;
    }
}

} // namespace
