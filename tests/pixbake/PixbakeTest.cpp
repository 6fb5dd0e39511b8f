// The program end to end: command line, outputs, fixtures made by ImageMagick.
#include "PixTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using Rgb = std::array<int, 3>;

// Components are int, so bytes read from records, palette files and fixtures compare as numbers.
// The call's parentheses also keep the three values together inside EXPECT_EQ and ASSERT_EQ, where
// the commas of a bare Rgb{r, g, b} would split into extra macro arguments.
Rgb MakeRgb(int r, int g, int b)
{
    return Rgb{r, g, b};
}

// Plain substring search: the part may stand anywhere, and an empty part is found in any text.
// Tests that must rule out further output compare the whole string instead.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Takes four strings whatever the format uses: snprintf ignores surplus arguments, so messages
// with one %s or none go through the same call. A format may hold at most four %s, a literal
// percent sign has to be doubled, and text beyond 1023 characters is cut off.
std::string TestFormat(const char* format, const char* a, const char* b, const char* c, const char* d)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}

// Ends in CR LF, unlike most of the messages checked below. The tests compare it as a prefix of
// the standard output, because further start-up text follows it.
const char* kBanner = "Qel framework tool 0.7.0 (RELEASE)\r\n";

// These paths are also handed to the program as -source, and it resolves relative names in the
// test's own directory. The source root therefore has to be absolute.
fs::path Fixtures()
{
    return fs::path(RZ_SOURCE_DIR) / "tests/pixbake/fixtures";
}

// Reads a colour map as text, three numbers per entry, where the position in the file is the
// colour index. A file that cannot be opened gives an empty map, which the pixel comparison then
// counts as a mismatch for each pixel.
std::vector<std::array<int, 3>> ReadMap(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::array<int, 3>> map;
    std::array<int, 3> e;
    // The chain ends at the first value that is missing or not a number, so an incomplete last
    // triple is not added.
    while (in >> e[0] >> e[1] >> e[2])
        map.push_back(e);
    return map;
}

TEST(Pixbake, FixturesDecodeToWhatImageMagickDecodes)
{
    // The height is listed here because the .rgb dumps carry no dimensions; the width follows from
    // their size. The colour count depends on the format: the one-bit BMP gives 2 and the four-bit
    // PNG here 12, while the one-bit GIF gives 256.
    struct Case {
        const char* file;
        std::vector<std::string> options;
        int height;
        int colors; // of the record and the palette file
    } cases[] = {
        {"bmp_odd_width.bmp", {}, 23, 256},
        {"bmp_aligned.bmp", {"-compress", "1"}, 9, 256},
        {"bmp_1bit.bmp", {"-compress", "0"}, 7, 2},
        {"bmp_4bit.bmp", {"-compress", "0"}, 10, 16},
        {"bmp_4bit_v5.bmp", {}, 6, 16},
        {"bmp_8bit_v5.bmp", {"-compress", "0"}, 5, 256},
        {"gif89_odd_width.gif", {"-compress", "2", "-trans", "4"}, 23, 256},
        {"gif87.gif", {"-compress", "0"}, 23, 256},
        {"gif_interlaced.gif", {"-compress", "1"}, 21, 256},
        {"gif_transparent.gif", {}, 16, 256},
        {"gif_two_frames.gif", {"-compress", "2"}, 12, 256},
        {"gif_table_full.gif", {}, 80, 256},
        {"gif_1bit.gif", {"-compress", "0"}, 5, 256},
        {"gif_2bit.gif", {"-compress", "0"}, 6, 256},
        {"gif_4bit.gif", {}, 7, 256},
        {"gif_7bit.gif", {"-compress", "0"}, 8, 256},
        {"gif_local_3bit.gif", {"-compress", "0"}, 6, 256},
        {"bmp_rle8.bmp", {"-compress", "0"}, 10, 256},
        {"bmp_os2_8bit.bmp", {}, 9, 256},
        {"bmp_os2_4bit.bmp", {"-compress", "0"}, 6, 16},
        {"bmp_os2_1bit.bmp", {"-compress", "0"}, 5, 2},
        {"png_1bit.png", {"-compress", "0"}, 7, 2},
        {"png_2bit.png", {"-compress", "1"}, 6, 4},
        {"png_4bit.png", {"-compress", "0"}, 5, 12},
        {"png_8bit.png", {}, 10, 136},
    };
    fs::path dir = TestDir("fixtures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path source = Fixtures() / c.file;
        // The stem ties together the fixture, its .rgb and .map files and the two outputs. The
        // same bare name can go to -bin and -pal because the program appends .bin and .pal.
        std::string base = fs::path(c.file).stem().string();
        std::vector<std::string> args{"-source", source.string(), "-bin", base, "-pal", base, "-quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        PixRun run = RunPixbake(args, dir);
        // An ASSERT leaves the whole test, not just this fixture, so the fixtures after it are not
        // tried. The steps below depend on the files this run wrote.
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        QelBitmap b = LoadBitmap(dir / (base + ".bin"));
        // The dimensions and offsets read below come out of this data, so the record has to be
        // valid before they are used for indexing.
        ASSERT_TRUE(QelBitmap::Validate(b.m_Data.data(), b.m_Data.size(), nullptr));
        Bytes rgb = ReadBytes(Fixtures() / (base + ".rgb"));
        auto map = ReadMap(Fixtures() / (base + ".map"));
        ASSERT_EQ(b.Height(), c.height);
        ASSERT_EQ(b.NumColors(), c.colors);
        // The dump holds three bytes a pixel without row padding, so dividing by 3 and by the
        // height gives the picture's real width.
        int width = int(rgb.size() / 3 / size_t(c.height));
        // Record widths are rounded up to a multiple of 4: a width of 5 becomes 8, and 40 stays
        // 40.
        ASSERT_EQ(b.Width(), (width + 3) & ~3);
        Bytes pixels = TopDownPixels(b);
        ASSERT_EQ(pixels.size(), size_t(b.Width()) * size_t(b.Height()));
        // Every index is the file's own: ImageMagick's colour map at that
        // index is the pixel's colour.
        int mismatches = 0;
        // Stops at the picture's real width, so the filler columns that pad the record's rows are
        // left out.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < width; ++x) {
                // The two buffers have different row lengths: the record steps by its padded
                // width, the dump by the real width.
                size_t index = pixels[size_t(y * b.Width() + x)];
                const uint8_t* want = &rgb[3 * size_t(y * width + x)];
                // The bounds test comes first, so an index beyond the map counts as a mismatch and
                // is not used to read it. Counting gives one failure per fixture where a check per
                // pixel could print thousands.
                mismatches += index >= map.size() || map[index] != MakeRgb(want[0], want[1], want[2]);
            }
        EXPECT_EQ(mismatches, 0);
        // The palette file and the record's palette hold ImageMagick's colour
        // map, padded with black.
        Bytes pal = ReadBytes(dir / (base + ".pal"));
        // A palette file is a 12-byte header and 4 bytes per colour, so 256 colours make 12 + 1024
        // = 1036 bytes.
        ASSERT_EQ(pal.size(), 12u + 4u * size_t(b.NumColors()));
        ASSERT_TRUE(QelRgbPalette::Validate(pal.data(), pal.size()));
        // The map may be shorter than the record's palette, as for pictures of few colours that
        // are stored with 256 entries, but a longer one would mean that colours were lost.
        ASSERT_LE(map.size(), size_t(b.NumColors()));
        for (size_t i = 0; i < size_t(b.NumColors()); ++i) {
            std::array<int, 3> want = i < map.size() ? map[i] : std::array<int, 3>{0, 0, 0};
            // Entry i starts at byte 12 + 4 * i with red, green and blue; its fourth byte is not
            // compared.
            EXPECT_EQ(MakeRgb(pal[12 + 4 * i], pal[13 + 4 * i], pal[14 + 4 * i]), want) << i;
            QelRgbEntry e = b.Color(int(i));
            EXPECT_EQ(MakeRgb(e.red, e.green, e.blue), want) << i;
        }
    }
}

// A random outside palette with a duplicate entry (ties go to the lower index).
std::vector<QelRgbEntry> RandomPalette(unsigned seed, int n)
{
    // The generator's sequence is fixed by the standard, so a seed gives the same palette in each
    // run and a failure can be repeated. Components are multiples of 4 from 0 to 252.
    std::mt19937 rng(seed);
    std::vector<QelRgbEntry> p(static_cast<size_t>(n));
    for (auto& e : p)
        e = {uint8_t(rng() % 64 * 4), uint8_t(rng() % 64 * 4), uint8_t(rng() % 64 * 4), 0};
    // Needs n of at least 3 for two separate entries. With 256 colours entry 255 repeats entry
    // 128, with 40 colours entry 39 repeats entry 20, and the mapping is expected to choose 128
    // and 20.
    p[size_t(n - 1)] = p[size_t(n / 2)];
    return p;
}

// The reference for the program's colour mapping: a linear search by Euclidean distance in RGB.
// The strict comparison keeps the first of equally near entries, and an empty palette gives 0.
int BruteForceNearest(const std::vector<QelRgbEntry>& p, int r, int g, int b)
{
    // The largest possible distance is that from black to white, about 442, so the first entry
    // replaces this start value whatever its colour.
    double best = 1e9;
    int want = 0;
    for (size_t j = 0; j < p.size(); ++j) {
        double dr = p[j].red - r, dg = p[j].green - g, db = p[j].blue - b;
        double d = std::sqrt(dr * dr + dg * dg + db * db);
        if (d < best) {
            best = d;
            want = int(j);
        }
    }
    return want;
}

// Declared ahead because the true-colour test needs it before its definition further down.
Bytes PaletteFile(const std::vector<QelRgbEntry>& entries, int32_t count);

// Each picture is first run without a palette, which has to fail, then with -palmap. The pixels
// are checked against a four-byte-a-pixel dump, whose alpha decides between the key colour and the
// nearest palette entry.
TEST(Pixbake, TrueColourFixturesMapOntoThePaletteLikeABruteForceSearch)
{
    fs::path dir = TestDir("truecolour");
    const char* files[] = {"bmp_24bit.bmp", "png_grey.png", "png_rgb.png", "png_rgba.png"};
    // A full palette and a short one: with 40 colours the record and the palette file have to take
    // their size from the outside palette and not from a fixed 256.
    for (int n : {256, 40}) {
        std::vector<QelRgbEntry> outside = RandomPalette(unsigned(n), n);
        WriteBytes(dir / "game.pal", PaletteFile(outside, n));
        for (const char* file : files) {
            SCOPED_TRACE(std::string(file) + " onto " + std::to_string(n) + " colours");
            std::string source = (Fixtures() / file).string();
            // Without a palette there is nothing to map onto.
            PixRun refused = RunPixbake({"-source", source, "-bin", "t", "-pal", "t"}, dir);
            // All passes share one directory and the names t.bin and t.pal. From the second pass
            // on, the outputs of the previous successful run are still there, so the two checks
            // below also show that a refused run removes older files.
            EXPECT_EQ(refused.status, 1);
            EXPECT_TRUE(Has(refused.err, "  Error: a true-colour picture needs a palette to map onto (-palmap)\n")) << refused.err;
            EXPECT_FALSE(fs::exists(dir / "t.bin"));
            EXPECT_FALSE(fs::exists(dir / "t.pal"));

            PixRun run = RunPixbake({"-source", source, "-bin", "t", "-pal", "t", "-palmap", "game", "-trans", "7",
                                     "-compress", "0", "-quiet"}, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            QelBitmap b = LoadBitmap(dir / "t.bin");
            // The record carries the palette its indices refer to, and so does -pal.
            ASSERT_EQ(b.NumColors(), n);
            Bytes pal = ReadBytes(dir / "t.pal");
            // Compares the whole file, header and fourth entry bytes included, with the palette
            // that was given to -palmap.
            ASSERT_EQ(pal, PaletteFile(outside, n));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(b.Color(i).blue, outside[size_t(i)].blue);
            EXPECT_EQ(b.KeyColor(), 7);
            Bytes rgba = ReadBytes(Fixtures() / (fs::path(file).stem().string() + ".rgba"));
            int height = b.Height();
            int width = int(rgba.size() / 4 / size_t(height));
            ASSERT_EQ(b.Width(), (width + 3) & ~3);
            Bytes pixels = TopDownPixels(b);
            int mismatches = 0, transparent = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = &rgba[4 * size_t(y * width + x)];
                    // Alpha below 128 means transparent and has to give the key colour 7. Other
                    // pixels are searched over the full palette, entry 7 included, so an opaque
                    // pixel nearest to that entry is expected at index 7 too.
                    int want = p[3] < 128 ? 7 : BruteForceNearest(outside, p[0], p[1], p[2]);
                    transparent += p[3] < 128;
                    mismatches += pixels[size_t(y * b.Width() + x)] != want;
                }
            EXPECT_EQ(mismatches, 0);
            // Makes sure the fixtures cover both branches: the RGBA picture has to contain
            // transparent pixels, and the other three must have none.
            EXPECT_EQ(transparent > 0, std::string(file) == "png_rgba.png");
        }
    }
}

// -quantize makes the palette from the picture: the key colour's entry stays
// free, every other pixel takes the nearest of the made colours.
TEST(Pixbake, QuantizeMakesThePaletteFromATrueColourPicture)
{
    fs::path dir = TestDir("quantize");
    for (const char* file : {"png_rgb.png", "png_rgba.png", "bmp_24bit.bmp"}) {
        // Key 0 puts the reserved entry at the front of the palette and key 5 puts it in the
        // middle, so the shift of the colours behind it is tested in both positions.
        for (int key : {0, 5}) {
            SCOPED_TRACE(std::string(file) + ", key " + std::to_string(key));
            std::string source = (Fixtures() / file).string();
            PixRun run = RunPixbake({"-source", source, "-bin", "q", "-pal", "q", "-quantize", "16", "-trans",
                                     std::to_string(key), "-compress", "0", "-quiet"}, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            QelBitmap b = LoadBitmap(dir / "q.bin");
            Bytes pal = ReadBytes(dir / "q.pal");
            ASSERT_EQ(pal.size(), 12u + 4 * 16);
            ASSERT_EQ(b.NumColors(), 16);
            // Collected from the palette file after each entry has been compared with the
            // record's, then used as the set of candidates for the nearest-colour check. The
            // colours themselves are not prescribed, only how pixels are assigned to them.
            std::vector<QelRgbEntry> made;
            for (int i = 0; i < 16; ++i) {
                QelRgbEntry e{pal[size_t(12 + 4 * i)], pal[size_t(13 + 4 * i)], pal[size_t(14 + 4 * i)], 0};
                EXPECT_EQ(MakeRgb(b.Color(i).red, b.Color(i).green, b.Color(i).blue), MakeRgb(e.red, e.green, e.blue));
                // The reserved entry is expected to be black in both outputs.
                if (i == key) {
                    EXPECT_EQ(MakeRgb(e.red, e.green, e.blue), MakeRgb(0, 0, 0));
                }
                made.push_back(e);
            }
            Bytes rgba = ReadBytes(Fixtures() / (fs::path(file).stem().string() + ".rgba"));
            int height = b.Height(), width = int(rgba.size() / 4 / size_t(height));
            Bytes pixels = TopDownPixels(b);
            int mismatches = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = &rgba[4 * size_t(y * width + x)];
                    int got = pixels[size_t(y * b.Width() + x)];
                    // A transparent pixel has to take the key index; its stored colour does not
                    // matter.
                    if (p[3] < 128) {
                        mismatches += got != key;
                        continue;
                    }
                    // The key's entry is taken out before the search. Otherwise a dark opaque
                    // pixel could be expected at the black key entry, which would make it
                    // transparent.
                    std::vector<QelRgbEntry> others = made;
                    others.erase(others.begin() + key);
                    int want = BruteForceNearest(others, p[0], p[1], p[2]);
                    // Turns a position in the shortened list back into a palette index. With key
                    // 5, position 4 is still entry 4, but position 5 is entry 6, because entry 5
                    // was erased.
                    mismatches += got != (want < key ? want : want + 1);
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
    // Covers both ends of the allowed range, a key colour outside the made palette and the clash
    // with -palmap. No game.pal exists in this directory, so the clash has to be reported whether
    // or not the named palette can be read.
    struct Refusal {
        std::vector<std::string> args;
        const char* message;
    } refusals[] = {
        {{"-quantize", "2"}, "  Error: invalid -quantize value '2'; give the palette's number of colors, 3 to 256\n"},
        {{"-quantize", "257"}, "  Error: invalid -quantize value '257'"},
        {{"-quantize", "8", "-trans", "9"}, "  Error: the key color 9 lies outside a palette of 8 colors (-quantize)\n"},
        {{"-quantize", "8", "-palmap", "game"}, "  Error: -quantize makes a palette and -palmap names one: give only one of them\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        // The names are those of the successful runs above, so the first refusal also has to
        // remove their q.bin and q.pal.
        std::vector<std::string> args{"-source", (Fixtures() / "png_rgb.png").string(), "-bin", "q", "-pal", "q"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        PixRun run = RunPixbake(args, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, r.message)) << run.err;
        EXPECT_FALSE(fs::exists(dir / "q.bin"));
        EXPECT_FALSE(fs::exists(dir / "q.pal"));
    }
    // An indexed picture brings its own palette, so -quantize is an error here and is not silently
    // ignored.
    PixRun indexed = RunPixbake({"-source", (Fixtures() / "png_8bit.png").string(), "-bin", "q", "-quantize", "8"}, dir);
    EXPECT_TRUE(Has(indexed.err, "  Error: -quantize makes a palette for a true-colour picture; this picture has its own\n"))
        << indexed.err;
}

// A tRNS chunk's fully transparent index is the key colour unless -trans says otherwise.
TEST(Pixbake, PngTransparentIndexIsTheKeyColour)
{
    fs::path dir = TestDir("trns");
    for (const char* file : {"png_4bit_trns.png", "png_8bit_trns.png"}) {
        SCOPED_TRACE(file);
        std::string source = (Fixtures() / file).string();
        std::string base = fs::path(file).stem().string();
        // Run without -trans, so the key colour can come from the picture's tRNS chunk.
        PixRun run = RunPixbake({"-source", source, "-bin", "k", "-compress", "0", "-quiet"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        QelBitmap b = LoadBitmap(dir / "k.bin");
        Bytes rgb = ReadBytes(Fixtures() / (base + ".rgb"));
        int height = b.Height(), width = int(rgb.size() / 3 / size_t(height));
        Bytes pixels = TopDownPixels(b);
        // Every pixel that is not transparent has its colour; ImageMagick's
        // colours of the transparent ones are not the palette's.
        int keyed = 0, mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int index = pixels[size_t(y * b.Width() + x)];
                // Counts pixels at the record's key index; the colour comparison below skips
                // these.
                keyed += index == b.KeyColor();
                QelRgbEntry e = b.Color(index);
                const uint8_t* want = &rgb[3 * size_t(y * width + x)];
                mismatches += index != b.KeyColor() && MakeRgb(e.red, e.green, e.blue) != MakeRgb(want[0], want[1], want[2]);
            }
        EXPECT_EQ(mismatches, 0);
        // Without a single keyed pixel the test would pass on a picture that has no transparency
        // at all.
        EXPECT_GT(keyed, 0);
        // An explicit -trans wins over the picture's own transparent index. The output name is
        // reused, so the record read next is that of this run.
        PixRun given = RunPixbake({"-source", source, "-bin", "k", "-trans", "3", "-quiet"}, dir);
        EXPECT_EQ(LoadBitmap(dir / "k.bin").KeyColor(), 3) << given.err;
    }
}

// Every damaged picture fails: status 1, the reason in the log and on the
// terminal, no output, and memory bounded by what the file holds.
TEST(Pixbake, DamagedPicturesAreRefusedWithinBoundedMemory)
{
    fs::path dir = TestDir("damaged");
    GifImageSpec plain;
    // Eight pixels fill the default image of 4 x 2. The damaged GIF cases start from this sound
    // image and change one thing.
    plain.pixels = Bytes(8, 1);
    // Builds a GIF from the given images and lets the caller alter the layout just before it is
    // written. The generic parameter lets each case pass its own lambda.
    auto gif = [&](std::vector<GifImageSpec> images, auto change) {
        GifLayout s;
        s.images = std::move(images);
        change(s);
        return MakeGif(s);
    };
    auto keep = [](GifLayout&) {};
    // Keeps the image's size but supplies the LZW bytes directly, for streams a normal encoding of
    // the pixels would not produce.
    auto withData = [&](Bytes data) {
        GifImageSpec im = plain;
        im.data = std::move(data);
        return gif({im}, keep);
    };
    // A 4x4 screen whose one image claims 16000 x 8000 pixels; the data is
    // sound LZW (strings grown to their longest, then repeated) and holds
    // about 115 million of them: fewer than the image needs.
    Bytes longStrings = [] {
        // With a minimum code size of 8, code 256 clears the table, 257 ends the data and 258 is
        // the first free entry. Each code from 258 on is used at the moment it is defined, which
        // makes its string one pixel longer than the last: 258 stands for 2 pixels and 4095 for
        // 3839.
        std::vector<int> codes{256, 0};
        for (int c = 258; c < 4096; ++c)
            codes.push_back(c);
        // 30000 times 3839 is 115,170,000 pixels. The growing strings before add about 7.4
        // million, which still leaves the image short of its 128,000,000, so decoding runs out of
        // data near the end.
        codes.insert(codes.end(), 30000, 4095);
        codes.push_back(257);
        return GifCodes(codes);
    }();
    Bytes rgbPng = ReadBytes(Fixtures() / "png_rgb.png");
    Bytes crc = rgbPng;
    // Offset 8 from the start of the chunk type skips the four type letters and four data bytes.
    // One flipped bit in the data no longer agrees with the chunk's stored CRC.
    crc[size_t(std::search(crc.begin(), crc.end(), "IDAT", "IDAT" + 4) - crc.begin()) + 8] ^= 0x40;
    // Half of a sound file, so the signature and the header are intact and the data stops early.
    Bytes cut(rgbPng.begin(), rgbPng.begin() + long(rgbPng.size() / 2));
    auto png = [](auto change) {
        PngLayout s;
        change(s);
        return MakePng(s);
    };
    auto bmp = [](auto change) {
        BmpLayout s;
        change(s);
        return MakeBmp(s);
    };
    // The cases change the defaults of the layouts. A default BMP is 5 x 3 at 8 bits, padded to 8
    // bytes a row, hence 24 pixel bytes for the index 252 case. In the RLE8 data 200, 1 is a run
    // of 200 pixels in a row of 5. The PNG rows 0, 0, 1 and 0, 2, 0 are a filter byte and two
    // indices, the second row using index 2 of a two-colour palette.
    struct Case {
        const char* name;
        // The extension selects the reader, so BMP bytes under the name p.png reach the PNG reader
        // and test its signature check.
        const char* file;
        Bytes bytes;
        std::string message; // %s: the file's name
    } cases[] = {
        {"GIF, invalid LZW code", "p.gif", withData(GifCodes({256, 1, 2, 300, 3, 257})), "Invalid LZW code: 300\n"},
        {"GIF, code past the table", "p.gif", withData(GifCodes({256, 1, 260, 3, 257})), "Error at LZW section of GIF picture\n"},
        {"GIF, image cut short", "p.gif", [&] { Bytes f = gif({plain}, keep); f.resize(f.size() - 4); return f; }(),
            "Error at LZW section of GIF picture\n"},
        {"GIF, no image", "p.gif", gif({}, keep), "  Error: GIF file '%s' holds no image\n"},
        {"GIF, no image data", "p.gif", withData({';'}), "Error at LZW section of GIF picture\n"},
        {"GIF, no palette at all", "p.gif", gif({plain}, [](GifLayout& s) { s.globalTable = false; }),
            "GIF picture owns no color table\n"},
        {"GIF, image of zero size", "p.gif", [&] { GifImageSpec z = plain; z.height = 0; z.pixels.clear(); return gif({z}, keep); }(),
            "  Error: GIF file '%s' holds an image of zero size (4x0)\n"},
        {"GIF, huge image in a small file", "p.gif", [&] { GifImageSpec h = plain; h.width = h.height = 16000; return gif({h}, keep); }(),
            "more than its 16 bytes of data can hold\n"},
        {"GIF, a long image on a tiny screen", "p.gif", [&] {
             GifImageSpec h = plain;
             h.width = 16000;
             h.height = 8000;
             h.data = longStrings;
             return gif({h}, [](GifLayout& s) { s.width = s.height = 4; });
         }(), "Error at LZW section of GIF picture\n"},
        {"BMP, index beyond the colour table", "p.bmp", bmp([](BmpLayout& s) { s.colorsUsed = s.tableColors = 101; s.pixels.assign(24, 252); }),
            "  Error: bitmap file '%s' uses colour index 252 but its colour table holds 101 colours\n"},
        {"BMP, RLE8 run past its row", "p.bmp", bmp([](BmpLayout& s) { s.compression = 1; s.pixels = {200, 1, 0, 1}; }),
            "are damaged: a run passes the end of its row\n"},
        {"BMP, RLE8 cut short", "p.bmp", bmp([](BmpLayout& s) { s.compression = 1; s.pixels = {2, 1, 0, 0, 0}; }),
            "are damaged: the data ends before the end-of-picture code\n"},
        {"BMP holding a PNG", "p.bmp", bmp([](BmpLayout& s) { s.compression = 5; s.bits = 0; }),
            "  Error: bitmap file '%s' holds a PNG picture, which BMP readers here do not take\n"},
        {"BMP, huge in a small file", "p.bmp", bmp([](BmpLayout& s) { s.width = s.height = 16000; s.pixels = {1, 2, 3, 4}; }),
            "Unable to read '%s' pixel data: unexpected end of file\n"},
        {"BMP, wider than a game can use", "p.bmp", bmp([](BmpLayout& s) { s.width = 20000; s.height = 1; }),
            "  Error: bitmap file '%s' is 20000x1 pixels; a picture may be at most 16384x16384\n"},
        {"PNG, CRC error", "p.png", crc, "  Error: PNG file '%s' cannot be read: "},
        {"PNG, cut short", "p.png", cut, "  Error: PNG file '%s' cannot be read: "},
        {"PNG, claims more than its data holds", "p.png",
            png([](PngLayout& s) { s.width = s.height = 16000; s.colorType = 2; s.plte.clear(); }),
            "  Error: PNG file '%s' claims 16000x16000 pixels, more than its "},
        {"PNG, wider than a game can use", "p.png", png([](PngLayout& s) { s.width = 20000; s.height = 1; }),
            "  Error: PNG file '%s' is 20000x1 pixels; a picture may be at most 16384x16384\n"},
        {"PNG, index beyond the palette", "p.png", png([](PngLayout& s) { s.rows = {0, 0, 1, 0, 2, 0}; }),
            "  Error: bitmap file '%s' uses colour index 2 but its colour table holds 2 colours\n"},
        {"PNG, not a PNG", "p.png", bmp([](BmpLayout&) {}), "  Error: '%s' is not a PNG file (no PNG signature)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.file, c.bytes);
        // Stands for the output of an earlier run, so its absence afterwards shows that the
        // failure removed it and did not merely write nothing.
        WriteBytes(dir / "o.bin", {1, 2, 3});
        PixRun run = RunPixbake({"-source", c.file, "-bin", "o", "-errors", "log", "-quiet"}, dir);
        // Puts the file's name where the message has %s; messages without one pass through
        // unchanged.
        std::string want = TestFormat(c.message.c_str(), c.file, "", "", "");
        EXPECT_EQ(run.status, 1);
        Bytes log = ReadBytes(dir / "log.err");
        EXPECT_TRUE(Has(std::string(log.begin(), log.end()), want)) << std::string(log.begin(), log.end());
        EXPECT_TRUE(Has(run.err, want)) << run.err;
        EXPECT_FALSE(fs::exists(dir / "o.bin"));
        // The limit is 64 MB, while a 16000 x 16000 picture takes 256 MB at one byte a pixel.
        // Reserving memory from the claimed size before checking the data would exceed it.
        EXPECT_LT(run.peakKb, 64 * 1024);
        fs::remove(dir / c.file);
    }
}

TEST(Pixbake, StartUpBannerHelpAndQuiet)
{
    fs::path dir = TestDir("startup");
    PixRun none = RunPixbake({}, dir);
    EXPECT_EQ(none.status, 0);
    // Searching backwards from position 0 can match at position 0 alone, so this tests for a
    // prefix without scanning the rest of the text.
    EXPECT_EQ(none.out.rfind(kBanner, 0), 0u);
    EXPECT_TRUE(none.out.ends_with(")\r\nUse '-help' to get help\n\n")) << none.out;
    EXPECT_TRUE(Has(none.out, "\r\n (compiled "));

    PixRun help = RunPixbake({"-help"}, dir);
    EXPECT_EQ(help.status, 0);
    // The syntax line shows the program's full path, so the expected text depends on the build
    // directory.
    EXPECT_TRUE(Has(help.out, "  Syntax: " + std::string(RZ_BIN_DIR) + "/pixbake option[s]\n"));
    EXPECT_TRUE(Has(help.out, " -help             prints this listing of options\n"));
    EXPECT_TRUE(Has(help.out, " -quiet              forces program to run quietly\n"));
    EXPECT_TRUE(Has(help.out, " -nosys 256/254/236 excludes a set of system colors from the output\n\n"));
    // The listing leaves -pal out although the program accepts it. The trailing space keeps
    // -palmap from matching.
    EXPECT_FALSE(Has(help.out, "-pal "));
    // What it reads, after the options.
    EXPECT_TRUE(Has(help.out, "excludes a set of system colors from the output\n\n  Input files read:\n"
                              "   *.bmp  1, 4 or 8 bits a pixel")) << help.out;
    EXPECT_TRUE(Has(help.out, "   *.gif  87a or 89a, global or local color tables of 2 to 256 colors\n")) << help.out;
    EXPECT_TRUE(Has(help.out, "   *.png  indexed at 1, 2, 4 or 8 bits")) << help.out;
    EXPECT_TRUE(Has(help.out, "A true-color picture needs -palmap")) << help.out;

    // Quiet: no banner, no progress, no failure line; errors and warnings stay.
    PixRun quiet = RunPixbake({"-quiet", "-trans", "abc"}, dir);
    EXPECT_EQ(quiet.out, "");
    // Compared as a whole: the missing -source is the one message, and the bad -trans value brings
    // no warning of its own here.
    EXPECT_EQ(quiet.err, "Error: Use '-source' to specify an input filename\n");
    PixRun loud = RunPixbake({"-trans", "abc"}, dir);
    EXPECT_EQ(loud.out.rfind(kBanner, 0), 0u);
    EXPECT_EQ(loud.err, "Error: Use '-source' to specify an input filename\nQelBitmap compilation failed.\n");
}

TEST(Pixbake, InputExtensionSelectsTheReader)
{
    fs::path dir = TestDir("extension");
    // Mixed-case copies show that the extension is matched without regard to case.
    fs::copy_file(Fixtures() / "gif87.gif", dir / "pic.Gif");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "pic.bMp");
    // A dot in a directory name does not count as an extension, as dir.d/pic shows. The error for
    // an unknown extension prints it in capitals. In missing.gif the extension is accepted and
    // opening the file fails.
    struct Case {
        const char* source;
        const char* message;
        bool written;
    } cases[] = {
        {"pic.Gif", "Detected .GIF file format.\n", true},
        {"pic.bMp", "Detected .BMP file format.\n", true},
        {"pic", "Error: Input file 'pic' has no extension.\n", false},
        {"dir.d/pic", "Error: Input file 'dir.d/pic' has no extension.\n", false},
        {"pic.tga", "Error: input file 'pic.tga' has wrong extension: .TGA\n", false},
        {"missing.gif", "Cannot open input file missing.gif: No such file or directory\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Removed before each run so that the check for the file tells about this run and not an
        // earlier case.
        fs::remove(dir / "out.bin");
        PixRun run = RunPixbake({"-source", c.source, "-bin", "out"}, dir);
        EXPECT_EQ(run.status, c.written ? 0 : 1);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        EXPECT_EQ(fs::exists(dir / "out.bin"), c.written);
        // The failure line has to appear exactly when no output was written.
        EXPECT_EQ(Has(run.err, "QelBitmap compilation failed.\n"), !c.written);
    }
}

TEST(Pixbake, OutputNamesAndWriterMessages)
{
    fs::path dir = TestDir("outputs");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    fs::create_directories(dir / "a");
    // A name without an extension gets .bin, also behind a directory, while a name that has one is
    // kept: x.y.z stays x.y.z.
    struct Case {
        const char* bin;
        const char* file;
    } cases[] = {{"out", "out.bin"}, {"out.dat", "out.dat"}, {"a/b", "a/b.bin"}, {"x.y.z", "x.y.z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin);
        PixRun run = RunPixbake({"-source", "p.bmp", "-bin", c.bin}, dir);
        EXPECT_TRUE(fs::exists(dir / c.file));
        EXPECT_TRUE(Has(run.out, std::string("\nOpened output file ") + c.file + "\n"));
        // The size on disk is the reference for both the writer's message and the summary line, so
        // the three figures have to agree.
        size_t size = fs::file_size(dir / c.file);
        // The text is matched letter for letter, spelling included, so the program and this line
        // have to change together.
        EXPECT_TRUE(Has(run.out, "Sucessfully wrote " + std::to_string(size) + " bytes to '" + c.file + "'\n"));
        EXPECT_TRUE(Has(run.err, "bitmap: 40x9, 256 colors, size=" + std::to_string(size) + "\n")) << run.err;
    }
    // A device named as output is written, never replaced by a file.
    fs::create_symlink("/dev/null", dir / "dev.bin");
    PixRun device = RunPixbake({"-source", "p.bmp", "-bin", "dev.bin"}, dir);
    EXPECT_TRUE(Has(device.out, "Sucessfully wrote ")) << device.err;
    // is_symlink looks at the link itself and the next check at what it points to. Together they
    // show that the output went through the link and did not take its place.
    EXPECT_TRUE(fs::is_symlink(dir / "dev.bin"));
    EXPECT_TRUE(fs::is_character_file(dir / "dev.bin"));
    PixRun noBin = RunPixbake({"-source", "p.bmp"}, dir);
    EXPECT_TRUE(Has(noBin.err, "No output filename given\n"));
    PixRun badDir = RunPixbake({"-source", "p.bmp", "-bin", "nodir/x"}, dir);
    EXPECT_TRUE(Has(badDir.err, "Cannot open output file nodir/x.bin: No such file or directory\n")) << badDir.err;
    // Past the limit of 511 characters. The same name is tried as output and as input, since both
    // are bound by it.
    std::string longName(520, 'n');
    PixRun tooLong = RunPixbake({"-source", "p.bmp", "-bin", longName}, dir);
    EXPECT_TRUE(Has(tooLong.err, "Error: file name longer than 511 characters: ")) << tooLong.err;
    EXPECT_TRUE(Has(tooLong.err, "QelBitmap compilation failed.\n"));
    PixRun longSource = RunPixbake({"-source", longName + ".bmp", "-bin", "o"}, dir);
    EXPECT_TRUE(Has(longSource.err, "Error: file name longer than 511 characters: ")) << longSource.err;

    // With "-nopal " and "-pal" the record has no palette, the file still gets the source palette.
    PixRun nopal = RunPixbake({"-source", "p.bmp", "-bin", "np", "-nopal", "-pal", "np"}, dir);
    QelBitmap b = LoadBitmap(dir / "np.bin");
    EXPECT_EQ(b.NumColors(), 0);
    EXPECT_EQ(b.XlatTableOffset(), 0);
    // Without a palette the pixels start at byte 36, or behind a line table of 4 bytes a row. For
    // this picture of 9 rows the offset is 36 without the table and 36 + 36 = 72 with it; either
    // passes.
    EXPECT_EQ(b.LineTableOffset() ? b.PixelDataOffset() - 4 * b.Height() : b.PixelDataOffset(), 36);
    Bytes pal = ReadBytes(dir / "np.pal");
    EXPECT_EQ(pal.size(), 12u + 4 * 256);
    EXPECT_TRUE(Has(nopal.out, "\nOpened palette output file np.pal\nSucessfully wrote 1036 bytes to 'np.pal'\n"));
}

TEST(Pixbake, WriteFailureLeavesNoPartialFile)
{
    fs::path dir = TestDir("writefail");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    // Files beyond 600 bytes cannot be written: the bitmap record (1000+ bytes) fails.
    PixRun run = RunPixbake({"-source", "p.bmp", "-bin", "out", "-compress", "0"}, dir, 600);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "Unable to write binary bitmap file to 'out.bin': File too large\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "QelBitmap compilation failed.\n"));
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    // Walks the whole directory, so a temporary file under another name would be noticed as well.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename() == "p.bmp") << e.path();

    // A failing palette file fails the run: neither the bitmap nor a partial palette is left.
    BmpLayout s;
    // Four pixels without a palette make a record far below 600 bytes, while the palette file
    // needs 1036. The bitmap therefore fits and the palette is what fails.
    s.width = 4;
    s.height = 1;
    WriteBytes(dir / "s.bmp", MakeBmp(s));
    run = RunPixbake({"-source", "s.bmp", "-bin", "s", "-nopal", "-pal", "s", "-compress", "0"}, dir, 600);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "Unable write binary palette file to 's.pal': File too large\n")) << run.err;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"p.bmp", "s.bmp"}));
}

TEST(Pixbake, OptionValueWarnings)
{
    fs::path dir = TestDir("warnings");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    // Bad values warn and fall back to a default; the run goes on and writes a record. A key of -5
    // gives 0 without a warning, and of two -trans options the first one counts.
    struct Case {
        std::vector<std::string> options;
        const char* warning; // null: none
        uint16_t key;
        int lineTable; // -1 any
    } cases[] = {
        {{"-trans", "-5"}, nullptr, 0, -1},
        {{"-trans", "300"}, "Warning: invalid key-color '300'\n", 0, -1},
        {{"-trans", "abc"}, "Warning: invalid key-color 'abc'\n", 0, -1},
        {{"-trans", "17", "-trans", "18"}, nullptr, 17, -1},
        {{"-compress", "4"}, "Warning: invalid compression flag '4'\n", 0, 0},
        {{"-level", "150"}, "Warning: invalid transparency level '150'\n", 0, -1},
        {{"-compress", "3", "-level", "x"}, "Warning: invalid transparency level 'x'\n", 0, 0},
    };
    for (const Case& c : cases) {
        // The value of the first option labels the case, so each case needs at least two entries
        // in its options.
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args{"-source", "p.bmp", "-bin", "o", "-quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        PixRun run = RunPixbake(args, dir);
        // Compares the whole error output, which shows that warnings still appear under -quiet and
        // that nothing else does. The null is replaced because a string must not be compared with
        // a null pointer.
        EXPECT_EQ(run.err, c.warning ? c.warning : "");
        QelBitmap b = LoadBitmap(dir / "o.bin");
        EXPECT_EQ(b.KeyColor(), c.key);
        // An offset of 0 means that the record has no line table; the cases marked -1 leave this
        // open.
        if (c.lineTable >= 0) {
            EXPECT_EQ(b.LineTableOffset(), c.lineTable);
        }
    }
}

TEST(Pixbake, ErrorsFileTakesTheLog)
{
    fs::path dir = TestDir("errors");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    PixRun run = RunPixbake({"-source", "p.bmp", "-bin", "o", "-errors", "log"}, dir);
    EXPECT_EQ(run.status, 0);
    // In a successful run the messages that would go to the error output are found in log.err
    // instead.
    EXPECT_EQ(run.err, "");
    std::ifstream in(dir / "log.err");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_TRUE(Has(log.str(), "Detected .BMP file format.\n")) << log.str();
    EXPECT_TRUE(Has(log.str(), "bitmap: 40x9, 256 colors"));

    PixRun bad = RunPixbake({"-source", "p.bmp", "-bin", "o2", "-errors", "nodir/log"}, dir);
    EXPECT_EQ(bad.status, 1);
    // An error log that cannot be opened ends the run with this one line, before the input is
    // opened and before an output is made.
    EXPECT_EQ(bad.err, "Cannot open error log file: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "o2.bin"));
    EXPECT_FALSE(Has(bad.out, "Opened input file"));
}

// Names of the files in a directory and their bytes.
std::map<std::string, Bytes> Listing(const fs::path& dir)
{
    // Sorted by name, so two listings compare equal whatever order the directory is read in. A
    // link to a file is listed with that file's bytes, and anything that is not a regular file
    // gets an empty entry.
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = fs::is_regular_file(e.path()) ? ReadBytes(e.path()) : Bytes{};
    return files;
}

TEST(Pixbake, OutputThatNamesAnInputOrAnotherOutputIsRefused)
{
    fs::path dir = TestDir("refusals");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    // The content is not a palette. It does not matter, because the clash of names has to be found
    // before the file is read.
    WriteBytes(dir / "ext.pal", ReadBytes(Fixtures() / "bmp_aligned.bmp"));
    fs::create_directories(dir / "sub");
    // The symbolic link and the hard link below give the input two more names, so comparing path
    // strings would not be enough to find the clash.
    fs::create_symlink("p.bmp", dir / "link.bmp");
    fs::create_hard_link(dir / "p.bmp", dir / "hard.bmp");
    const std::string absolute = (dir / "p.bmp").string();
    // The order of the four strings is the output's name, its option, the input's name and its
    // option.
    const char* isInput = "Error: the output file '%s' of %s is the input file '%s' of %s - nothing written\n";
    // Names are expected in the message as they were given, with a default extension added where
    // it was missing. In the two cases of clashing outputs o.bin does not exist yet, so the
    // program has to see that sub/../o.bin is the same path without looking at an existing file.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-source", "p.bmp", "-bin", "o", "-pal", "p.bmp"}, TestFormat(isInput, "p.bmp", "-pal", "p.bmp", "-source")},
        {{"-source", "p.bmp", "-bin", "p.bmp"}, TestFormat(isInput, "p.bmp", "-bin", "p.bmp", "-source")},
        {{"-source", "p.bmp", "-bin", "o", "-errors", "p.bmp"}, TestFormat(isInput, "p.bmp", "-errors", "p.bmp", "-source")},
        {{"-source", "p.bmp", "-bin", "sub/../p.bmp"}, TestFormat(isInput, "sub/../p.bmp", "-bin", "p.bmp", "-source")},
        {{"-source", absolute, "-bin", "p.bmp"}, TestFormat(isInput, "p.bmp", "-bin", absolute.c_str(), "-source")},
        {{"-source", "p.bmp", "-bin", "link.bmp"}, TestFormat(isInput, "link.bmp", "-bin", "p.bmp", "-source")},
        {{"-source", "p.bmp", "-bin", "hard.bmp"}, TestFormat(isInput, "hard.bmp", "-bin", "p.bmp", "-source")},
        {{"-source", "p.bmp", "-bin", "o", "-palmap", "ext", "-pal", "./ext"},
            TestFormat(isInput, "./ext.pal", "-pal", "ext.pal", "-palmap")},
        {{"-source", "p.bmp", "-bin", "o", "-pal", "sub/../o.bin"},
            "Error: the output files 'o.bin' of -bin and 'sub/../o.bin' of -pal are one file - nothing written\n"},
        {{"-source", "p.bmp", "-bin", "o", "-errors", "o.bin"},
            "Error: the output files 'o.bin' of -bin and 'o.bin' of -errors are one file - nothing written\n"},
    };
    // Taken once before the loop: each refused run has to leave the directory exactly like this,
    // so the cases cannot affect each other.
    const auto before = Listing(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        PixRun run = RunPixbake(c.args, dir);
        EXPECT_EQ(run.status, 1);
        // The message is the entire error output; a refusal does not add the usual failure line.
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(Has(run.out, "Opened")) << run.out;
        EXPECT_TRUE(Listing(dir) == before);
        // The listing follows links, so it would not notice a link replaced by a plain file with
        // the same bytes.
        EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
    }
    // Devices are written through, not replaced: two outputs on one device run.
    PixRun device = RunPixbake({"-source", "p.bmp", "-bin", "/dev/null", "-pal", "/dev/null", "-quiet"}, dir);
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(device.err, "");
}

// A failed run exits 1 and leaves neither output, also none of an earlier run.
TEST(Pixbake, FailedRunLeavesNoOutput)
{
    fs::path dir = TestDir("failures");
    fs::copy_file(Fixtures() / "bmp_aligned.bmp", dir / "p.bmp");
    // Four bytes, fewer than the 12 of a palette header.
    WriteBytes(dir / "short.pal", {'C', 'M', 'A', 'P'});
    // A directory can pass the opening step and fail at the first read, which is why the expected
    // message is about reading.
    fs::create_directories(dir / "dir.pal");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-source", "p.bmp", "-palmap", "nofile"}, "Cannot open external palette file nofile.pal: No such file or directory\n"},
        {{"-source", "p.bmp", "-palmap", "short"}, "Unable to read palette header of 'short.pal': unexpected end of file\n"},
        {{"-source", "p.bmp", "-palmap", "dir.pal"}, "Unable to read palette header of 'dir.pal': Is a directory\n"},
        {{"-source", "gone.gif"}, "Cannot open input file gone.gif: No such file or directory\n"},
        {{"-source", "p.tga"}, "Error: input file 'p.tga' has wrong extension: .TGA\n"},
        {{"-bin", "o"}, "Error: Use '-source' to specify an input filename\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Both outputs are put back before each case, since the case before removed them.
        WriteBytes(dir / "o.bin", {1, 2, 3});
        WriteBytes(dir / "o.pal", {4, 5, 6});
        std::vector<std::string> args = c.args;
        // The case without -source already names its -bin output, so it needs just the palette
        // added.
        if (args[0] == "-source")
            args.insert(args.end(), {"-bin", "o", "-pal", "o"});
        else
            args.insert(args.end(), {"-pal", "o"});
        PixRun run = RunPixbake(args, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        EXPECT_TRUE(run.err.ends_with("QelBitmap compilation failed.\n")) << run.err;
        EXPECT_FALSE(fs::exists(dir / "o.bin"));
        EXPECT_FALSE(fs::exists(dir / "o.pal"));
        EXPECT_EQ(Listing(dir).size(), 3u); // p.bmp, short.pal, dir.pal
    }
}

// A random 256-colour picture and a random outside palette.
struct Mapped {
    int status = -1;
    bool written = false;
    // Read by the tests only after runs that wrote m.bin.
    QelBitmap bitmap;
    // Error output followed by standard output, so a test can look for a message without knowing
    // which stream carries it.
    std::string log;
};

// Writes the picture and the palette, runs the program and gathers the results. It leaves an old
// m.bin where it is, so written alone does not prove that this run made the file; tests of
// failures check the status as well. The picture stays in the directory for later direct runs.
Mapped RunPalmap(const fs::path& dir, const BmpLayout& layout, const Bytes& palFile, std::vector<std::string> extra = {})
{
    WriteBytes(dir / "m.bmp", MakeBmp(layout));
    WriteBytes(dir / "ext.pal", palFile);
    std::vector<std::string> args{"-source", "m.bmp", "-bin", "m", "-palmap", "ext"};
    args.insert(args.end(), extra.begin(), extra.end());
    PixRun run = RunPixbake(args, dir);
    Mapped m;
    m.status = run.status;
    m.written = fs::exists(dir / "m.bin");
    m.bitmap = LoadBitmap(dir / "m.bin");
    m.log = run.err + run.out;
    return m;
}

Bytes PaletteFile(const std::vector<QelRgbEntry>& entries, int32_t count)
{
    QelRgbPalette p;
    p.m_Entries = entries;
    Bytes b = p.Serialize();
    // Overwrites the count in bytes 8 to 11, low byte first, so it can disagree with the entries
    // that follow. 257 becomes 1, 1, 0, 0, and -1 becomes four bytes of 255.
    for (int i = 0; i < 4; ++i)
        b[size_t(8 + i)] = uint8_t(uint32_t(count) >> (8 * i));
    return b;
}

// An indexed picture is treated differently from a true-colour one: its pixels move onto the
// outside palette, but the record keeps the palette of the picture. Both halves are checked here.
TEST(Palmap, EveryPixelGetsTheBruteForceNearestColourAndTheRecordKeepsThePicturesPalette)
{
    fs::path dir = TestDir("palmap");
    std::mt19937 rng(11);
    BmpLayout s;
    s.width = 50;
    s.height = 20;
    // Rows of 50 pixels are padded to 52 bytes, and the padding is random too. This shows that the
    // filler columns of the result do not come from the file.
    s.pixels.resize(52 * 20);
    for (auto& p : s.pixels)
        p = uint8_t(rng());
    std::vector<QelRgbEntry> outside(256);
    for (auto& e : outside)
        e = {uint8_t(rng() % 64 * 4), uint8_t(rng() % 64 * 4), uint8_t(rng() % 64 * 4), 0};
    outside[40] = outside[30]; // a duplicate: ties go to the lower index
    Mapped m = RunPalmap(dir, s, PaletteFile(outside, 256), {"-compress", "0"});
    // The palette block is the picture's own (MakeBmp: red i, green 255 - i,
    // blue i / 2); only the indices moved onto the outside palette.
    ASSERT_EQ(m.bitmap.NumColors(), 256);
    for (int i = 0; i < 256; ++i) {
        QelRgbEntry e = m.bitmap.Color(i);
        ASSERT_EQ(MakeRgb(e.red, e.green, e.blue), MakeRgb(i, 255 - i, i / 2));
    }
    // Source colour of index i in MakeBmp: red i, green 255 - i, blue i / 2.
    const uint8_t* pixels = m.bitmap.Pixels();
    for (size_t y = 0; y < 20; ++y)
        for (size_t x = 0; x < 52; ++x) {
            int src = s.pixels[y * 52 + x];
            double best = 1e9;
            int want = 0;
            for (int j = 0; j < 256; ++j) {
                // The source colour is worked out from the index: 100 stands for red 100, green
                // 155, blue 50.
                double dr = outside[size_t(j)].red - src, dg = outside[size_t(j)].green - (255 - src),
                       db = outside[size_t(j)].blue - src / 2;
                double d = std::sqrt(dr * dr + dg * dg + db * db);
                if (d < best) {
                    best = d;
                    want = j;
                }
            }
            // No -trans is given, so the key colour is 0.
            if (x >= 50)
                want = 0; // filler columns take the key colour after the mapping
            ASSERT_EQ(pixels[y * 52 + x], want) << x << "," << y;
        }
    EXPECT_TRUE(Has(m.log, "  Mapping bitmap to palette 'ext.pal'.\n"));
    EXPECT_TRUE(Has(m.log, "  Opened external palette file 'ext.pal'\n"));
    EXPECT_TRUE(Has(m.log, "External palette file contains 256 colors\nLoaded 256 colors from 'ext.pal'\n"));
}

TEST(Palmap, MatchStatisticsAndBadPaletteFiles)
{
    fs::path dir = TestDir("palmap_bad");
    BmpLayout s;
    s.width = 4;
    s.height = 2;
    s.colorsUsed = s.tableColors = 4;
    std::vector<QelRgbEntry> same;
    for (int i = 0; i < 4; ++i)
        same.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    // Reversing puts the colour of source index i at outside index 3 - i. All matches are exact,
    // yet each index has to change.
    std::reverse(same.begin(), same.end());
    Mapped exact = RunPalmap(dir, s, PaletteFile(same, 4));
    EXPECT_TRUE(Has(exact.log, "Palette match = 100.00%\n")) << exact.log;
    EXPECT_TRUE(Has(exact.log, "Weighted color match = 100.00%\n"));
    EXPECT_EQ(exact.bitmap.Pixels()[0], 3); // source index 0 is outside index 3
    EXPECT_EQ(exact.bitmap.NumColors(), 4);

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"negative count", PaletteFile(same, -1), "Unable to read palette-colors of 'ext.pal': invalid number of colors\n"},
        {"count 257", PaletteFile(same, 257), "Unable to read palette-colors of 'ext.pal': invalid number of colors\n"},
        {"short entries", PaletteFile(same, 8), "Unable to read palette-colors of 'ext.pal': unexpected end of file\n"},
        {"short header", {'C', 'M', 'A', 'P', 1}, "Unable to read palette header of 'ext.pal': unexpected end of file\n"},
    };
    // A palette that cannot be read fails the run: no bitmap on the picture's
    // own palette in place of the mapped one, also none left from an earlier run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the check for removal below: a file has to be there before the failing run. The
        // first case finds the one from the exact match, later cases the one written at the end of
        // the loop.
        ASSERT_TRUE(fs::exists(dir / "m.bin"));
        Mapped m = RunPalmap(dir, s, c.file);
        EXPECT_TRUE(Has(m.log, c.message)) << m.log;
        EXPECT_TRUE(Has(m.log, "QelBitmap compilation failed.\n"));
        EXPECT_EQ(m.status, 1);
        EXPECT_FALSE(m.written);
        WriteBytes(dir / "m.bin", {1, 2, 3});
    }
    // Uses the m.bmp left by the runs above.
    PixRun missing = RunPixbake({"-source", "m.bmp", "-bin", "m", "-palmap", "nofile"}, dir);
    EXPECT_TRUE(Has(missing.err, "Cannot open external palette file nofile.pal: No such file or directory\n")) << missing.err;
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(fs::exists(dir / "m.bin"));

    // The record keeps the picture's 4 colours: a key colour of 5 is none of
    // them, and the engine's validation refuses the bitmap before it is written.
    WriteBytes(dir / "m.bin", {1, 2, 3});
    Mapped key = RunPalmap(dir, s, PaletteFile(same, 4), {"-trans", "5"});
    EXPECT_TRUE(Has(key.log, ": invalid key color\n")) << key.log;
    EXPECT_TRUE(Has(key.log, "Error: the bitmap made for 'm.bin' fails the engine's bitmap validation - nothing written\n"));
    EXPECT_EQ(key.status, 1);
    EXPECT_FALSE(key.written);

    // Mapped onto entries 4 to 7 of a longer palette, the indices lie beyond
    // the picture's palette, where system colour removal has no colours: the
    // run fails instead of writing a half-remapped bitmap.
    std::vector<QelRgbEntry> longer = same;
    // Four filler colours push the matching ones to entries 4 to 7. Source index i now maps to 7 -
    // i, so pixel 0 gets index 7 while the picture's palette has 4 colours.
    longer.insert(longer.begin(), 4, QelRgbEntry{1, 1, 1, 0});
    Mapped nosys = RunPalmap(dir, s, PaletteFile(longer, 8), {"-nosys", "254"});
    EXPECT_TRUE(Has(nosys.log, "QelBitmap file contains invalid color index at pixel 0\n")) << nosys.log;
    EXPECT_EQ(nosys.status, 1);
    EXPECT_FALSE(nosys.written);
}

TEST(Palette, TransmapAndSystemColourRemoval)
{
    fs::path dir = TestDir("transmap");
    BmpLayout s;
    s.width = 16;
    s.height = 16;
    // Each index occurs once, and pixel i holds index i. Rows of 16 need no padding, so position
    // and index are the same number throughout the checks.
    s.pixels.resize(256);
    for (size_t i = 0; i < 256; ++i)
        s.pixels[i] = uint8_t(i);
    WriteBytes(dir / "t.bmp", MakeBmp(s));
    // Compiles the t.bmp that is in the directory at the time, with key colour 5, and returns the
    // record and the joined output. Replacing t.bmp therefore changes the picture for later calls.
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"-source", "t.bmp", "-bin", "t", "-compress", "0", "-trans", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        PixRun r = RunPixbake(args, dir);
        return std::make_pair(LoadBitmap(dir / "t.bin"), r.err + r.out);
    };
    // The list is read up to the first item that is not a number, so 12,abc,7 gives just 12 and
    // 3,,4 just 3. At most eight colours are taken, and 1000 is no valid index and leaves none.
    struct Case {
        const char* list;
        std::vector<int> keyed;
    } cases[] = {
        {"12,40,7", {12, 40, 7}},
        {"12,abc,7", {12}},
        {"1,2,3,4,5,6,7,8,9", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1000", {}},
        {"3,,4", {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto [b, log] = run({"-transmap", c.list});
        for (int i = 0; i < 256; ++i) {
            bool keyed = std::find(c.keyed.begin(), c.keyed.end(), i) != c.keyed.end();
            // Index 5 is itself the key colour, so naming it in the list changes nothing.
            EXPECT_EQ(b.Pixels()[i], keyed ? 5 : i) << i;
        }
        EXPECT_EQ(Has(log, "Warning: no valid colors specified\n"), c.keyed.empty());
        EXPECT_EQ(b.KeyColor(), 5);
    }
    auto [b, log] = run({"-transmap", "12,40,7"});
    // Three of 256 pixels are 1.17 percent, printed as 1.2.
    EXPECT_TRUE(Has(log, "1.2% of bitmap replaced by transparent color 5\n")) << log;

    // System colours: which indices change.
    struct Sys {
        const char* mode;
        int low, high; // indices < low or > high change
    } modes[] = {{"254", 1, 254}, {"236", 10, 245}, {"abc", 10, 245}, {"256", 0, 255}, {"100", 10, 245}};
    // 254 protects one index at each end and 236 protects ten. 256 excludes nothing, and values
    // that are not a known mode behave like 236.
    for (const Sys& m : modes) {
        SCOPED_TRACE(m.mode);
        auto [bb, ll] = run({"-nosys", m.mode});
        for (int i = 0; i < 256; ++i) {
            // The key colour gets no exception: index 5 lies below 10 and is moved away as well
            // under 236.
            bool system = i < m.low || i > m.high;
            if (system) {
                // Only the range is checked, not which colour was chosen; the 16-colour picture
                // below tests the choice itself.
                EXPECT_TRUE(bb.Pixels()[i] >= m.low && bb.Pixels()[i] <= m.high) << i;
            } else {
                EXPECT_EQ(bb.Pixels()[i], i) << i;
            }
        }
    }
    auto [odd, oddLog] = run({"-nosys", "100"});
    EXPECT_TRUE(Has(oddLog, "Warning: invalid system color mode '100', using 236\n")) << oddLog;
    auto [none, noneLog] = run({});
    EXPECT_TRUE(Has(noneLog, "\nNo system color removal desired.\n"));

    // A 16-colour picture: 0 to 9 map into 10 to 15.
    BmpLayout small;
    small.width = 16;
    small.height = 1;
    small.colorsUsed = small.tableColors = 16;
    small.pixels.resize(16);
    for (size_t i = 0; i < 16; ++i)
        small.pixels[i] = uint8_t(i);
    WriteBytes(dir / "t.bmp", MakeBmp(small));
    // The upper system range lies beyond this short palette, so the colours left to map onto are
    // 10 to 15.
    auto [sb, sl] = run({"-nosys", "236"});
    for (int i = 0; i < 16; ++i) {
        // The nearest of (i, 255 - i, i / 2) within 10..15 is 10.
        EXPECT_EQ(sb.Pixels()[i], i < 10 ? 10 : i) << i;
    }
    EXPECT_TRUE(Has(sl, "Reduced color match: ")) << sl;
    EXPECT_TRUE(Has(sl, "QelBitmap contains 0.0% transparent pixels (color index 5)\n")) << sl;
    // After the removal no pixel has the key index 5 any more, so the record has to be marked
    // opaque.
    EXPECT_EQ(sb.Flags() & QEL_BITMAP_OPAQUE, QEL_BITMAP_OPAQUE);
}

} // namespace
