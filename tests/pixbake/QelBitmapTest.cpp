/*
 * Checks that pixel rows survive run-length coding, that damaged records and palettes are refused,
 * and that a fast colour search agrees with the plain one. Byte helpers build rows by hand;
 * RawRecord turns them into an unencoded record, PixEncode rewrites that record in place, and
 * Validate and QelDecodeBitmap then judge the result. The encoder tests work on bare rows without
 * a record. Random inputs come from generators with fixed seeds, so a failure repeats on the next
 * run.
 */
#include "PixMapping.h"
#include "PixTrueColor.h"
#include "PixTestUtil.h"
#include "qelbitmap/QelBitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t n, uint8_t v)
{
    return Bytes(n, v);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Counts up from first and starts over after 50 values, so neighbouring pixels differ and, with
// first = 1, the values stay within 1 to 50. That keeps the key colour 0 out of rows meant to hold
// no key: pixel 49 is 50 and pixel 50 is 1 again.
Bytes Iota(size_t n, uint8_t first)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(first + (i % 50));
    return out;
}

// One row and the exact bytes it must turn into. flag picks both the encoder and the decoding
// mode; the row is encoded as a bitmap of height 1, so encoded is the complete output.
struct RleCase {
    const char* name;
    uint8_t flag;
    Bytes row;
    Bytes encoded;
};

TEST(QelRle, EncodesTheDesignExamplesByteForByte)
{
    const uint8_t key = 0;
    Bytes nonKeys = Iota(130, 1);
    // In full mode a byte of 0xC0 or more is a count in its low six bits, followed by the value;
    // anything lower is one pixel. So 64 fives become 0xFF 05 (63 of them) and a plain 05, and a
    // lone 0xC8 needs the count 0xC1 in front. In transparency mode a byte below 0x80 skips that
    // many key pixels, and 0x80 plus n announces n literal pixels. Both counts stop at 127, which
    // splits 130 non-keys into 0xFF with 127 pixels and 0x83 with 3.
    std::vector<RleCase> cases = {
        {"64 equal pixels", QEL_BITMAP_RLE_FULL, Repeat(64, 5), {0xFF, 0x05, 0x05}},
        {"lone 0xC8", QEL_BITMAP_RLE_FULL, {1, 0xC8, 2, 3}, {0x01, 0xC1, 0xC8, 0x02, 0x03}},
        {"lone 0x10", QEL_BITMAP_RLE_FULL, {1, 0x10, 2, 3}, {0x01, 0x10, 0x02, 0x03}},
        {"run of 2 and 63+63", QEL_BITMAP_RLE_FULL, Cat({Repeat(2, 9), Repeat(126, 0xD0)}), {0xC2, 9, 0xFF, 0xD0, 0xFF, 0xD0}},
        {"127 keys", QEL_BITMAP_RLE_TRANSPARENCY, Repeat(127, key), {0x7F}},
        {"128 keys", QEL_BITMAP_RLE_TRANSPARENCY, Repeat(128, key), {0x7F, 0x01}},
        {"254 keys", QEL_BITMAP_RLE_TRANSPARENCY, Repeat(254, key), {0x7F, 0x7F}},
        {"130 non-keys", QEL_BITMAP_RLE_TRANSPARENCY, nonKeys,
            Cat({{0xFF}, Bytes(nonKeys.begin(), nonKeys.begin() + 127), {0x83}, Bytes(nonKeys.begin() + 127, nonKeys.end())})},
        {"127 non-keys then keys", QEL_BITMAP_RLE_TRANSPARENCY, Cat({Iota(127, 1), Repeat(3, key)}),
            Cat({{0xFF}, Iota(127, 1), {0x03}})},
        {"mixed, no leading skip", QEL_BITMAP_RLE_TRANSPARENCY, {7, 8, key, key, key, 9, key, key},
            {0x82, 7, 8, 0x03, 0x81, 9, 0x02}},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        QelRleResult r = c.flag == QEL_BITMAP_RLE_FULL
            ? QelEncodeRleFull(c.row.data(), int32_t(c.row.size()), 1)
            : QelEncodeRleTransparency(c.row.data(), int32_t(c.row.size()), 1, key);
        EXPECT_EQ(r.data, c.encoded);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0], int32_t(c.encoded.size()));
        // The decoder is not told the key colour, so the buffer is filled with it beforehand to
        // stand for skipped pixels.
        Bytes back(c.row.size(), key);
        EXPECT_TRUE(QelDecodeRleLine(c.flag, r.data.data(), r.data.size(), int32_t(c.row.size()), back.data()));
        EXPECT_EQ(back, c.row);
    }
}

TEST(QelRle, RandomRowsRoundTripAndMayGrowPastTheRawSize)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Widths are multiples of 4 from 4 to 320, heights 1 to 6. About a third of the pixels are
        // the key 0 and the others lie between 0xC0 and 0xC3, values that full mode cannot store
        // as a single plain byte.
        int32_t width = 4 * int32_t(1 + rng() % 80), height = int32_t(1 + rng() % 6);
        Bytes pixels(size_t(width) * size_t(height));
        int palette = 1 + int(rng() % 4);
        for (auto& p : pixels)
            p = uint8_t(rng() % 3 == 0 ? 0 : 0xC0 + rng() % palette);
        for (uint8_t flag : {QEL_BITMAP_RLE_FULL, QEL_BITMAP_RLE_TRANSPARENCY}) {
            QelRleResult r = flag == QEL_BITMAP_RLE_FULL ? QelEncodeRleFull(pixels.data(), width, height)
                                                        : QelEncodeRleTransparency(pixels.data(), width, height, 0);
            int32_t start = 0;
            for (int32_t y = 0; y < height; ++y) {
                Bytes row(size_t(width), 0);
                // Table entries are end offsets: a row starts where the one before it ended, the
                // first at 0. Decoding from just that slice proves that no run crosses into the
                // next row.
                int32_t end = r.lines[size_t(y)];
                ASSERT_TRUE(QelDecodeRleLine(flag, r.data.data() + start, size_t(end - start), width, row.data()));
                ASSERT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + long(y) * width));
                start = end;
            }
        }
    }
    // Alternating indices of 0xC0 and above take two bytes each in the full mode.
    Bytes worst;
    for (int i = 0; i < 64; ++i)
        worst.push_back(uint8_t(0xC0 + i % 2));
    EXPECT_EQ(QelEncodeRleFull(worst.data(), 64, 1).data.size(), 128u);
}

// A raw record of the given rows for the encoding choice.
QelBitmap RawRecord(int32_t width, int32_t height, const Bytes& pixels, bool palette = true)
{
    // Callers pass widths that are multiples of 4, so the rows need no filler bytes and one copy
    // fills the pixel area. pixels must not be longer than that area, as the copy does not check.
    QelRgbPalette p = QelRgbPalette::Create(16);
    QelBitmap b;
    EXPECT_TRUE(b.CreateUnencoded(width, height, width, palette ? &p : nullptr));
    std::copy(pixels.begin(), pixels.end(), b.Pixels());
    return b;
}

TEST(QelEncoding, ChoiceFollowsModeLevelAndShare)
{
    PixCommandLine cmd({"pixbake"});
    PixContext ctx(cmd, stdout, stdout);
    ctx.m_Quiet = true;
    // 8 rows of 8 pixels: long runs, so both encodings are shorter than raw.
    Bytes pixels(64, 0);
    for (size_t i = 32; i < 64; ++i)
        pixels[i] = 3;
    // Mode -1 decides by the share: 0.5 gives full encoding, a share that reaches the level gives
    // transparency encoding, and 50 against a level of 80 stays raw. Mode 0 is raw and opaque,
    // mode 1 full and opaque, and mode 2 transparency whatever the share. Mode 3 takes
    // transparency only from the level upwards, hence the pair 79.9 and 80.
    struct Case {
        double share;
        int mode, level;
        uint8_t flags;
    } cases[] = {
        {0.5, -1, 80, QEL_BITMAP_RLE_FULL},
        {80, -1, 80, QEL_BITMAP_RLE_TRANSPARENCY},
        {50, -1, 80, 0},
        {50, -1, 40, QEL_BITMAP_RLE_TRANSPARENCY},
        {0, 0, 80, QEL_BITMAP_OPAQUE},
        {0, 1, 80, QEL_BITMAP_OPAQUE | QEL_BITMAP_RLE_FULL},
        {10, 2, 80, QEL_BITMAP_RLE_TRANSPARENCY},
        {79.9, 3, 80, 0},
        {80, 3, 80, QEL_BITMAP_RLE_TRANSPARENCY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "share " << c.share << " mode " << c.mode << " level " << c.level);
        QelBitmap b = RawRecord(8, 8, pixels);
        PixEncode(ctx, b, c.share, c.mode, c.level);
        EXPECT_EQ(b.Flags(), c.flags);
        EXPECT_EQ(b.LineTableOffset() != 0, (c.flags & 3) != 0);
        EXPECT_TRUE(QelBitmap::Validate(b.m_Data.data(), b.m_Data.size(), nullptr));
        EXPECT_EQ(TopDownPixels(b).size(), 64u);
        Bytes decoded;
        ASSERT_TRUE(QelDecodeBitmap(b, decoded));
        EXPECT_EQ(decoded, pixels);
    }
}

TEST(QelEncoding, EncodedRecordLayoutWithAndWithoutPalette)
{
    PixCommandLine cmd({"pixbake"});
    PixContext ctx(cmd, stdout, stdout);
    ctx.m_Quiet = true;
    Bytes pixels(4 * 3, 9);
    for (bool palette : {true, false}) {
        QelBitmap b = RawRecord(4, 3, pixels, palette);
        // The choice weighs pixel bytes alone. Here 12 raw bytes shrink to 6, and the record is
        // encoded although the line table adds 12 bytes of its own.
        PixEncode(ctx, b, 0, 1, 80);
        // The parts follow each other: 36 header bytes, 4 per colour, 4 per row of line table, the
        // pixel data, then one translation byte per colour. With 16 colours the line table is at
        // 100, the pixels at 112, the translation table at 118, and the record ends at 134;
        // without a palette it ends at 54.
        int32_t n = palette ? 16 : 0;
        EXPECT_EQ(b.NumColors(), n);
        EXPECT_EQ(b.LineTableOffset(), 36 + 4 * n);
        EXPECT_EQ(b.PixelDataOffset(), 36 + 4 * n + 4 * 3);
        EXPECT_EQ(b.PixelDataSize(), 6); // C4 09 per row
        EXPECT_EQ(b.XlatTableOffset(), palette ? b.PixelDataOffset() + 6 : 0);
        EXPECT_EQ(b.m_Data.size(), size_t(36 + 4 * n + 12 + 6 + n));
        // The third and last line table entry is the end of the last row, so it must equal the
        // pixel data size.
        EXPECT_EQ(b.Get32(size_t(b.LineTableOffset()) + 8), 6);
    }
    // A bitmap whose encoding is not shorter stays raw.
    Bytes noisy(8);
    // Eight different values from 0xC0 up would take two bytes each, 16 instead of 8, so the
    // request for full encoding is dropped while the opaque flag remains.
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = uint8_t(0xC0 + i);
    QelBitmap b = RawRecord(8, 1, noisy);
    PixEncode(ctx, b, 0, 1, 80);
    EXPECT_EQ(b.Flags(), QEL_BITMAP_OPAQUE);
    EXPECT_EQ(b.LineTableOffset(), 0);
    EXPECT_EQ(b.PixelDataSize(), 8);
}

TEST(QelValidate, ReportsEachRuleThroughTheSink)
{
    Bytes pixels(16, 1);
    // A null message means the sink must stay silent. Otherwise exactly one message is expected,
    // compared only at its start, so "size=" matches whatever numbers follow. The opaque and
    // transparency pair is the one case that is reported and still valid.
    struct Case {
        const char* name;
        std::function<void(QelBitmap&)> change;
        bool valid;
        const char* message; // after "QelBitmap %p: "
    } cases[] = {
        {"good", [](QelBitmap&) {}, true, nullptr},
        {"marker", [](QelBitmap& b) { b.m_Data[0] = 'X'; }, false, "invalid file type marker\n"},
        {"xlat without colours", [](QelBitmap& b) { b.Put32(28, 0); }, false, "no colors but XlatTableOffset!=0\n"},
        {"key colour 16 of 16", [](QelBitmap& b) { b.SetKeyColor(16); }, false, "invalid key color\n"},
        {"opaque and transparency flags", [](QelBitmap& b) { b.SetFlags(QEL_BITMAP_OPAQUE | QEL_BITMAP_RLE_TRANSPARENCY); }, true,
            "OPAQUE and yet transparency RLE encoded!\n"},
        {"short", [](QelBitmap& b) { b.m_Data.resize(b.m_Data.size() - 17); }, false, "size="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QelBitmap b = RawRecord(4, 4, pixels);
        c.change(b);
        std::vector<std::string> said;
        bool valid = QelBitmap::Validate(b.m_Data.data(), b.m_Data.size(), [&](const std::string& t) { said.push_back(t); });
        EXPECT_EQ(valid, c.valid);
        if (c.message) {
            ASSERT_EQ(said.size(), 1u);
            char prefix[64];
            // Messages carry the address of the checked bytes, so the prefix is built from the
            // same buffer, which must not be reallocated between the check and this line.
            std::snprintf(prefix, sizeof prefix, "QelBitmap %p: ", static_cast<const void*>(b.m_Data.data()));
            EXPECT_EQ(said[0].rfind(std::string(prefix) + c.message, 0), 0u) << said[0];
        } else {
            EXPECT_TRUE(said.empty());
        }
    }
    std::vector<std::string> said;
    EXPECT_FALSE(QelBitmap::Validate(nullptr, 0, [&](const std::string& t) { said.push_back(t); }));
    EXPECT_EQ(said, std::vector<std::string>{"Attempt to use NULL QelBitmap pointer\n"});
    // Without palette any key colour passes.
    QelBitmap none = RawRecord(4, 4, pixels, false);
    none.SetKeyColor(200);
    EXPECT_TRUE(QelBitmap::Validate(none.m_Data.data(), none.m_Data.size(), nullptr));
}

TEST(QelValidate, EncodedRecordsAreCheckedByDecodingNotByTheirRawSize)
{
    PixCommandLine cmd({"pixbake"});
    PixContext ctx(cmd, stdout, stdout);
    ctx.m_Quiet = true;
    // A large, nearly uniform bitmap: its encoding saves far more than 4 x Height bytes.
    Bytes pixels(256 * 64, 0);
    QelBitmap b = RawRecord(256, 64, pixels);
    // Each row of 256 key pixels becomes 0x7F 0x7F 0x02, so 16384 raw bytes shrink to 192. A
    // validator that expected Width x Height pixel bytes would refuse this record.
    PixEncode(ctx, b, 100, 2, 80);
    ASSERT_EQ(b.Flags() & QEL_BITMAP_RLE_TRANSPARENCY, QEL_BITMAP_RLE_TRANSPARENCY);
    EXPECT_TRUE(QelBitmap::Validate(b.m_Data.data(), b.m_Data.size(), nullptr));

    // Damage: a line table entry past the data, a run past the width, a cut record.
    std::vector<std::function<void(QelBitmap&)>> damage = {
        [](QelBitmap& x) { x.Put32(size_t(x.LineTableOffset()), x.PixelDataSize() + 1); },
        [](QelBitmap& x) { x.m_Data[size_t(x.PixelDataOffset())] = 0x70; },
        [](QelBitmap& x) { x.m_Data.resize(size_t(x.PixelDataOffset()) + 3); },
        [](QelBitmap& x) { x.SetLineTableOffset(0x7FFFFFF0); },
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        SCOPED_TRACE(i);
        // The damage edits the bytes in place, so each round starts from a fresh copy. In the last
        // one the offset lies 15 below the largest int32_t, so adding the 256 bytes of the table
        // overflows 32-bit arithmetic.
        QelBitmap d = b;
        damage[i](d);
        std::string said;
        EXPECT_FALSE(QelBitmap::Validate(d.m_Data.data(), d.m_Data.size(), [&](const std::string& t) { said += t; }));
        EXPECT_NE(said.find("damaged encoded pixel data"), std::string::npos);
        Bytes out;
        EXPECT_FALSE(QelDecodeBitmap(d, out));
    }
}

TEST(QelPalette, NearestColourAndValidation)
{
    // Entries not set below stay black. White sits at both 7 and 9, which shows that a tie goes to
    // the lower index and that the first index given is respected. A last index of 300 is accepted
    // with only 16 entries.
    QelRgbPalette p = QelRgbPalette::Create(16);
    p.m_Entries[7] = {255, 255, 255, 0};
    p.m_Entries[9] = {255, 255, 255, 0};
    p.m_Entries[3] = {3, 4, 0, 0};
    EXPECT_EQ(p.NearestColor(255, 255, 255, 0, 255), 7);
    EXPECT_EQ(p.NearestColor(255, 255, 255, 8, 15), 9);
    EXPECT_EQ(p.NearestColor(250, 250, 250, 8, 300), 9);
    EXPECT_EQ(p.NearestColor(1, 1, 1, 1, 15), 1);  // black at 1, ties to the lower index
    EXPECT_EQ(p.NearestColor(9, 9, 9, 5, 4), 0);   // empty range
    EXPECT_EQ(QelRgbPalette::Create(0).NumColors(), 256);

    Bytes good = p.Serialize();
    ASSERT_EQ(good.size(), 12u + 64u);
    EXPECT_TRUE(QelRgbPalette::Validate(good.data(), good.size()));
    EXPECT_TRUE(QelRgbPalette::Validate(good.data(), 0));
    // Each case changes one byte of a good palette. Size 0 leaves the length unchecked, so those
    // cases test the header alone. The count is little-endian at byte 8: a 1 in byte 9 adds 256 to
    // the 16 colours, and 0x80 in byte 11 sets the sign.
    struct Case {
        size_t at;
        uint8_t value;
        size_t size;
        bool valid;
    } cases[] = {
        {0, 'X', 0, false},   // marker
        {4, 2, 0, false},     // version 2
        {4, 0, 0, true},      // version 0 passes
        {6, 1, 0, false},     // reserved
        {9, 1, 0, false},     // 272 colours
        {11, 0x80, 0, false}, // negative count
        {0, 'C', 11, false},  // size below the header
        {0, 'C', 75, false},  // size below the entries
    };
    for (const Case& c : cases) {
        Bytes b = good;
        b[c.at] = c.value;
        EXPECT_EQ(QelRgbPalette::Validate(b.data(), c.size), c.valid) << c.at << " " << int(c.value) << " " << c.size;
    }
    EXPECT_FALSE(QelRgbPalette::Validate(nullptr, 0));
    // Version 0 passes validation, but its search is a different one: white yields 1 although
    // entry 7 matches exactly.
    QelRgbPalette v0 = p;
    v0.m_Version = 0;
    EXPECT_EQ(v0.NearestColor(255, 255, 255, 0, 255), 1);
}

TEST(QelBitmapRecord, SizesAreCheckedIn64Bits)
{
    // Colours cost five bytes each, four in the palette and one for translation, so 16 take 80.
    // Failure is a negative result: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and
    // look like a tiny record.
    EXPECT_EQ(QelUnencodedRecordSize(4, 3, 16), 36 + 80 + 12);
    EXPECT_LT(QelUnencodedRecordSize(65536, 65536, 0), 0);
    EXPECT_LT(QelUnencodedRecordSize(0, 3, 0), 0);
    EXPECT_LT(QelUnencodedRecordSize(4, -3, 0), 0);
    EXPECT_LT(QelUnencodedRecordSize(4, 3, 257), 0);
    EXPECT_LT(QelUnencodedRecordSize(int64_t(1) << 31, 1, 0), 0);
    QelBitmap b;
    EXPECT_FALSE(b.CreateUnencoded(100000, 100000, 100000, nullptr));
    EXPECT_TRUE(b.m_Data.empty());
}

} // namespace

namespace {

// The fast search gives what the palette's own search gives, for every kind
// of palette: random, with duplicates, very short, all one colour, crowded
// into one corner of the cube.
TEST(PixNearestColor, AgreesWithThePalettesOwnSearch)
{
    std::mt19937 rng(21);
    std::vector<QelRgbPalette> palettes;
    auto make = [&](int n, auto colour) {
        QelRgbPalette p = QelRgbPalette::Create(n);
        for (int i = 0; i < n; ++i)
            p.m_Entries[size_t(i)] = colour(i);
        palettes.push_back(p);
    };
    make(256, [&](int) { return QelRgbEntry{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0}; });
    // Four levels per channel allow only 64 different colours, so 256 entries must contain
    // duplicates.
    make(256, [&](int) { return QelRgbEntry{uint8_t(rng() % 4 * 85), uint8_t(rng() % 4 * 85), uint8_t(rng() % 4 * 85), 0}; });
    make(1, [](int) { return QelRgbEntry{10, 200, 30, 0}; });
    make(3, [](int i) { return QelRgbEntry{uint8_t(i * 100), 0, 0, 0}; });
    make(256, [](int) { return QelRgbEntry{7, 7, 7, 0}; });
    make(64, [&](int) { return QelRgbEntry{uint8_t(rng() % 8), uint8_t(rng() % 8), uint8_t(250 + rng() % 6), 0}; });
    for (size_t k = 0; k < palettes.size(); ++k) {
        SCOPED_TRACE(k);
        PixNearestColor fast(palettes[k]);
        int mismatches = 0;
        for (int n = 0; n < 100000; ++n) {
            uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
            // Purely random colours seldom hit an entry exactly, so every fourth query takes one
            // and adds 0 to 2 to its red, wrapping past 255.
            if (n % 4 == 0) // colours of the palette itself and their neighbours
                std::tie(r, g, b) = [&] {
                    const QelRgbEntry& e = palettes[k].m_Entries[rng() % palettes[k].m_Entries.size()];
                    return std::tuple<uint8_t, uint8_t, uint8_t>(uint8_t(e.red + rng() % 3), e.green, e.blue);
                }();
            // Indices are compared, not distances, so the fast search must also settle ties
            // between equal colours the same way. Counting keeps a broken search from printing
            // thousands of failures.
            mismatches += fast.Find(r, g, b) != palettes[k].NearestColor(r, g, b, 0, 255);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
