/*
 * Works on pictures that hold one palette index per byte: it swaps those indices for others and
 * finally run-length encodes them if that saves space. The two palette steps build a table from
 * old index to new, with the colour distance of each change, and RemapPixels applies it in place;
 * when it returns false the picture is half changed and must be dropped. PixMapToKey has to run
 * before PixTransparentShare, which counts key pixels, and that share steers PixEncode. Encoding
 * comes last because the other steps read and write plain index bytes.
 */
#include "PixMapping.h"

#include "PixQuantize.h"
#include "PixTrueColor.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMaxDistance = 441.6729559300637; // sqrt(3 x 255^2)

// Straight-line distance in RGB: 0 for equal colours, kMaxDistance between black and white. The
// fourth value of an entry plays no part.
double Distance(const QelRgbEntry& a, const QelRgbEntry& b)
{
    double dr = double(a.red) - b.red, dg = double(a.green) - b.green, db = double(a.blue) - b.blue;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Remaps every pixel byte through the table (step 8 of the mapping, shared by
// the system colour removal). false when an index of n or more ends it.
bool RemapPixels(PixContext& ctx, QelBitmap& bitmap, const uint8_t* table, const int* distance, int n, double& pixelSum)
{
    uint8_t* pixels = bitmap.Pixels();
    size_t size = size_t(bitmap.PixelDataSize());
    // Per-index sums keep the pixel loop free of floating point.
    uint64_t counts[256] = {};
    for (size_t i = 0; i < size; ++i) {
        uint8_t v = pixels[i];
        // Checked before the byte is used, since only the first n table entries were filled in.
        // Pixels before position i have already been rewritten by then.
        if (v >= n) {
            ctx.Fail("QelBitmap file contains invalid color index at pixel %zu\n", i);
            return false;
        }
        ++counts[v];
        pixels[i] = table[v];
    }
    pixelSum = 0;
    // Weights each colour's distance by its pixel count: 3 pixels of an index whose distance is 10
    // add 30.
    for (int i = 0; i < n; ++i)
        pixelSum += double(counts[i]) * distance[i];
    return true;
}

} // namespace

// Fills out only after the whole palette has been read, so a failed read leaves the caller's
// palette as it was. The caller opens and closes the file.
bool PixReadPaletteStream(PixContext& ctx, FILE* f, const std::string& name, QelRgbPalette& out)
{
    const char* path = name.c_str();
    uint8_t header[12];
    // A short read at end of file need not set errno, so it is cleared first to keep an older
    // error out of the message.
    errno = 0;
    if (std::fread(header, 1, sizeof header, f) != sizeof header) {
        ctx.Error("Unable to read palette header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    // Little-endian whatever the host: bytes 00 01 00 00 give 256. A top byte of 0x80 or more
    // comes out negative, which the range check below rejects.
    int32_t count = int32_t(uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 | uint32_t(header[11]) << 24);
    ctx.Note("External palette file contains %d colors\n", count);
    if (count < 0 || count > QEL_MAX_COLORS) {
        ctx.Error("Unable to read palette-colors of '%s': %s\n", path, "invalid number of colors");
        return false;
    }
    QelRgbPalette palette = QelRgbPalette::Create(count);
    uint8_t entries[4 * 256];
    errno = 0;
    if (std::fread(entries, 1, 4 * size_t(count), f) != 4 * size_t(count)) {
        ctx.Error("Unable to read palette-colors of '%s': %s\n", path, PixSystemText());
        return false;
    }
    for (int i = 0; i < count; ++i)
        palette.m_Entries[size_t(i)] = {entries[4 * i], entries[4 * i + 1], entries[4 * i + 2], entries[4 * i + 3]};
    ctx.Note("Loaded %d colors from '%s'\n", palette.NumColors(), path);
    out = std::move(palette);
    return true;
}

// Picks one of four outcomes: quantize a true-colour picture, map a true-colour picture onto the
// named palette, re-index an indexed one, or leave an indexed one alone when neither option is
// given.
bool PixMapToPalette(PixContext& ctx, PixPicture& picture, bool withPalette)
{
    const std::string* value = ctx.m_Cmd.Value("-palmap");
    const std::string* quantize = ctx.m_Cmd.Value("-quantize");
    // Reached with -quantize in two bad cases, and the message depends on which: a -palmap beside
    // it, or a picture that is already indexed.
    if (quantize && (value || !picture.trueColor)) {
        ctx.Fail(value ? "  Error: -quantize makes a palette and -palmap names one: give only one of them\n"
                       : "  Error: -quantize makes a palette for a true-colour picture; this picture has its own\n");
        return false;
    }
    if (quantize)
        return PixQuantize(ctx, picture, *quantize, withPalette);
    if (!value) {
        if (picture.trueColor) {
            ctx.Fail("  Error: a true-colour picture needs a palette to map onto (-palmap)\n");
            return false;
        }
        ctx.Note("  You can use -palmap to map colors to a specified palette\n");
        return true;
    }
    // A copy, because the default extension is added to the string in place.
    std::string name = *value;
    if (!PixAddDefaultExtension(ctx, name, "pal"))
        return false;
    ctx.Note("  Mapping bitmap to palette '%s'.\n", name.c_str());
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        ctx.Fail("Cannot open external palette file %s: %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    ctx.Progress("  Opened external palette file '%s'\n", name.c_str());
    QelRgbPalette outside;
    bool ok = PixReadPaletteStream(ctx, f, name, outside);
    std::fclose(f);
    if (!ok)
        return false;
    if (picture.trueColor)
        return PixMapTrueColor(ctx, picture, outside, "'" + name + "'", withPalette);

    const QelRgbPalette& source = picture.palette;
    int n = source.NumColors();
    uint8_t table[256] = {};
    int distance[256] = {};
    double sum = 0;
    // The nearest outside colour is looked up once per source colour rather than once per pixel.
    // Entries from n upward stay 0 and are not reached, as RemapPixels stops at such an index.
    for (int i = 0; i < n; ++i) {
        const QelRgbEntry& e = source.m_Entries[size_t(i)];
        int to = outside.NearestColor(e.red, e.green, e.blue, 0, 255);
        table[i] = uint8_t(to);
        double d = Distance(e, outside.m_Entries[size_t(to)]);
        // Cut to a whole number for the integer table, so 1.73 counts as 1 in the pixel-weighted
        // figure, while the palette figure sums the full value.
        distance[i] = int(d);
        sum += d;
    }
    // Counts each palette colour once, used or not: two colours, one exact and one 44.1 away, give
    // 100 - 4410 / 882 = 95%.
    ctx.Note("Palette match = %1.2lf%%\n", 100.0 - 100.0 * sum / (n * 441.0));
    double pixelSum = 0;
    // A mapping that ends early leaves pixels of both palettes: no bitmap.
    if (!RemapPixels(ctx, picture.bitmap, table, distance, n, pixelSum))
        return false;
    // Here colours count by how many pixels use them: half the pixels exact and half 44 away
    // average 22, which gives about 95.02%.
    double match = 100.0 - 100.0 * pixelSum / (double(picture.bitmap.PixelDataSize()) * kMaxDistance);
    ctx.Note("Weighted color match = %1.2lf%%\n", match);
    ctx.Note("Color match: %1.2lf%%; ", match);
    // The record's palette block keeps the picture's own colours; the indices
    // now refer to the outside palette, which the game loads beside it.
    return true;
}

void PixMapToKey(PixContext& ctx, PixPicture& picture)
{
    // Set before the option is looked at, so the record carries the key colour even without
    // -transmap.
    picture.bitmap.SetKeyColor(ctx.m_KeyColor);
    const std::string* value = ctx.m_Cmd.Value("-transmap");
    if (!value)
        return;
    bool listed[256] = {};
    int items = 0;
    size_t at = 0;
    const std::string& text = *value;
    // Takes at most eight indices and stops at the first bad item, keeping those before it:
    // "3,17,300,5" lists 3 and 17 only. A trailing comma leaves at equal to the text's size, where
    // substr still gives an empty item, and that ends the loop.
    while (items < 8 && at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long long v;
        if (item.empty() || item.size() > 3 || !PixParseInt(item, v) || v < 0 || v > 255)
            break;
        listed[v] = true;
        ++items;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    if (items == 0) {
        ctx.Error("Warning: no valid colors specified\n");
        return;
    }
    uint8_t* pixels = picture.bitmap.Pixels();
    size_t size = size_t(picture.bitmap.PixelDataSize());
    size_t count = 0;
    for (size_t i = 0; i < size; ++i) {
        if (listed[pixels[i]]) {
            pixels[i] = ctx.m_KeyColor;
            ++count;
        }
    }
    ctx.Note("%.1f%% of bitmap replaced by transparent color %d\n", 100.0 * double(count) / double(size), ctx.m_KeyColor);
}

bool PixRemoveSystemColors(PixContext& ctx, PixPicture& picture)
{
    const std::string* value = ctx.m_Cmd.Value("-nosys");
    if (!value) {
        ctx.Progress("\nNo system color removal desired.\n");
        return true;
    }
    long long mode = 236;
    // Text that is not a number means 236 too, without the warning given below for other numbers.
    if (!PixParseInt(*value, mode))
        mode = 236;
    if (mode == 256)
        return true;
    if (mode != 254 && mode != 236) {
        // Other values have no defined set of system colours.
        ctx.Error("Warning: invalid system color mode '%s', using 236\n", value->c_str());
        mode = 236;
    }
    // Mode 236 gives up 0..9 and 246..255 and keeps 10..245, which is 236 colours; mode 254 gives
    // up only 0 and 255.
    int sysLow = mode == 254 ? 0 : 9;     // 0..sysLow are system colours
    int sysHigh = mode == 254 ? 255 : 246; // sysHigh..255 are system colours
    const QelRgbPalette& source = picture.palette;
    int n = source.NumColors();
    int keepLow = sysLow + 1, keepHigh = sysHigh - 1;
    // A short palette ends the kept range early: with 16 colours in mode 236 it is 10..15. With 8
    // colours the range is empty and every index goes to 0.
    if (keepHigh > n - 1)
        keepHigh = n - 1;
    uint8_t table[256] = {};
    int distance[256] = {};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        int to = i;
        const QelRgbEntry& e = source.m_Entries[size_t(i)];
        // Replacements come from the picture's own palette, limited to the kept range. Kept
        // colours map to themselves at distance 0, and the palette itself is not altered.
        if (i <= sysLow || i >= sysHigh)
            to = keepLow <= keepHigh ? source.NearestColor(e.red, e.green, e.blue, keepLow, keepHigh) : 0;
        table[i] = uint8_t(to);
        double d = Distance(e, source.m_Entries[size_t(to)]);
        distance[i] = int(d);
        sum += d;
    }
    ctx.Note("Palette match = %1.2lf%%\n", 100.0 - 100.0 * sum / (n * 441.0));
    double pixelSum = 0;
    // As with the mapping: a removal that ends early leaves a half-remapped
    // picture, which is no picture to write.
    if (!RemapPixels(ctx, picture.bitmap, table, distance, n, pixelSum))
        return false;
    double match = 100.0 - 100.0 * pixelSum / (double(picture.bitmap.PixelDataSize()) * kMaxDistance);
    ctx.Note("Reduced weighted color match = %1.2lf%% (after removing system colors)\n", match);
    ctx.Note("Reduced color match: %1.2lf%%  (after removing system colors)\n", match);
    return true;
}

// Returns a percentage from 0 to 100. With no key pixel it is exactly 0, the value PixEncode
// compares against to mark the bitmap opaque.
double PixTransparentShare(PixContext& ctx, const PixPicture& picture)
{
    const uint8_t* pixels = picture.bitmap.Pixels();
    size_t size = size_t(picture.bitmap.PixelDataSize());
    size_t count = 0;
    for (size_t i = 0; i < size; ++i)
        count += pixels[i] == ctx.m_KeyColor;
    double share = 100.0 * double(count) / double(size);
    ctx.Note("QelBitmap contains %2.1lf%% transparent pixels (color index %d)\n", share, ctx.m_KeyColor);
    return share;
}

// Lays out header, palette, line table, encoded data and then the optional translation table. With
// 256 colours, 100 lines, 5000 data bytes and a translation table, these start at 0, H, H+1024,
// H+1424 and H+6424 for a header of H bytes. The sum is made in 64 bits so that it cannot wrap
// before the size check.
bool PixApplyEncoding(QelBitmap& bitmap, const QelRleResult& rle, uint8_t flag)
{
    int32_t n = bitmap.NumColors(), height = bitmap.Height();
    bool xlat = bitmap.XlatTableOffset() != 0;
    int64_t total = QEL_BITMAP_HEADER_SIZE + 4 * int64_t(n) + 4 * int64_t(height) + int64_t(rle.data.size()) + (xlat ? n : 0);
    if (total > QEL_MAX_RECORD_SIZE)
        return false;
    QelBitmap out;
    out.m_Data.assign(size_t(total), 0);
    // Brings the old header along with the palette, so the offsets and sizes that differ in the
    // new layout are overwritten below.
    std::memcpy(out.m_Data.data(), bitmap.m_Data.data(), size_t(QEL_BITMAP_HEADER_SIZE + 4 * n));
    int32_t lineOffset = QEL_BITMAP_HEADER_SIZE + 4 * n;
    int32_t pixelOffset = lineOffset + 4 * height;
    out.SetLineTableOffset(lineOffset);
    out.Put32(16, pixelOffset);
    out.Put32(32, int32_t(rle.data.size()));
    for (int32_t k = 0; k < height; ++k)
        out.Put32(size_t(lineOffset) + 4 * size_t(k), rle.lines[size_t(k)]);
    std::memcpy(out.m_Data.data() + pixelOffset, rle.data.data(), rle.data.size());
    if (xlat) {
        // The table takes the last n bytes of the record. Its source position is read from the old
        // record, which stays intact until the final move.
        int32_t at = int32_t(total) - n;
        out.Put32(20, at);
        std::memcpy(out.m_Data.data() + at, bitmap.m_Data.data() + bitmap.XlatTableOffset(), size_t(n));
    }
    out.SetFlags(uint8_t((bitmap.Flags() & ~(QEL_BITMAP_RLE_FULL | QEL_BITMAP_RLE_TRANSPARENCY)) | flag));
    bitmap = std::move(out);
    return true;
}

// The mode only proposes an encoding; modes 1 and 2 also fall back to raw pixels when encoding
// does not shrink them.
void PixEncode(PixContext& ctx, QelBitmap& bitmap, double share, int mode, int level)
{
    uint8_t flags = bitmap.Flags() & ~(QEL_BITMAP_RLE_FULL | QEL_BITMAP_RLE_TRANSPARENCY);
    if (share == 0)
        flags |= QEL_BITMAP_OPAQUE;
    // Stored before encoding, since PixApplyEncoding builds the new flags from the ones in this
    // record.
    bitmap.SetFlags(flags);
    uint8_t chosen = 0;
    switch (mode) {
    case 0: break;
    case 1: chosen = QEL_BITMAP_RLE_FULL; break;
    case 2: chosen = QEL_BITMAP_RLE_TRANSPARENCY; break;
    case 3: chosen = level <= share ? QEL_BITMAP_RLE_TRANSPARENCY : 0; break;
    default:
        // With level 20, a share of 0.5 picks full encoding, 35 picks transparency encoding, and
        // 10 leaves the pixels raw.
        if (share < 1)
            chosen = QEL_BITMAP_RLE_FULL;
        else if (level <= share)
            chosen = QEL_BITMAP_RLE_TRANSPARENCY;
        break;
    }
    if (!chosen)
        return;
    // Encoded data may be larger than the raw pixels: the encoders grow their
    // own buffers and the size decides afterwards.
    QelRleResult rle = chosen == QEL_BITMAP_RLE_FULL
        ? QelEncodeRleFull(bitmap.Pixels(), bitmap.Width(), bitmap.Height())
        : QelEncodeRleTransparency(bitmap.Pixels(), bitmap.Width(), bitmap.Height(), uint8_t(bitmap.KeyColor()));
    double raw = double(bitmap.PixelDataSize());
    double rate = double(rle.data.size()) / raw * 100.0;
    // Must be strictly smaller: 7500 bytes for 10000 raw ones are used and reported as 75.0%,
    // while 10000 or more are discarded.
    if (!rle.data.empty() && int64_t(rle.data.size()) < int64_t(bitmap.PixelDataSize())
        && PixApplyEncoding(bitmap, rle, chosen)) {
        ctx.Note("RLE Compression rate: %.1f%% (Mode %d)\n", rate, mode);
        return;
    }
    // Raw pixels have no line table. This is also reached when the encoded record would exceed the
    // size limit, in which case PixApplyEncoding has left the bitmap untouched.
    bitmap.SetLineTableOffset(0);
    if (!rle.data.empty())
        ctx.Note("Compression rate: %.1f%% -> Old bitmap is used\n", rate);
}
