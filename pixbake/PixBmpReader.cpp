#include "PixReaders.h"

#include <cstring>

#include "PixReadInternal.h"

using namespace pixread;

/*
 * Bitmap files. Information headers of 12 bytes (the oldest form, 16-bit
 * sizes and 3-byte colour entries), 16 and 64 bytes (the second OS/2 form)
 * and 40, 52, 56, 108 or 124 bytes (the Windows forms) are read; the colour
 * table follows the whole header. Indexed pictures of 1, 4 or 8 bits a pixel
 * are uncompressed or run-length encoded (8 bits RLE8, 4 bits RLE4); 16, 24
 * and 32 bits a pixel are true colour, uncompressed or with bit-field masks.
 * Rows in the file are padded to 4 bytes and stored bottom-up, or top-down
 * when the height is negative (never for run-length encoded data). The
 * record's rows are always bottom-up with one byte a pixel (index kept),
 * stride the width rounded up to 4; filler columns are 0 until the width is
 * aligned. Every index must lie inside the colour table.
 */

namespace {

enum BmpCompression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5 };

struct BmpHeader {
    uint32_t headerSize = 0;
    int64_t width = 0, rows = 0;
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    int entrySize = 4;        // bytes of one colour table entry
    bool os2 = false;         // the 64-byte header numbers its compressions its own way
    uint32_t masks[4] = {};   // red, green, blue, alpha of bit-field pixels
    bool masksInHeader = false;
};

bool KnownHeaderSize(uint32_t n)
{
    for (uint32_t k : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (n == k)
            return true;
    return false;
}

/*
 * Run-length encoded pixels (RLE8, RLE4). Pairs of bytes: a count n > 0 and
 * a value draw n pixels (RLE4: the value's two nibbles in turn); a count of 0
 * is an escape: 0 ends the row, 1 ends the picture, 2 moves right and up by
 * the next two bytes, and 3 or more is an absolute run of that many pixels
 * (RLE4: nibbles), padded to an even number of bytes. Rows run bottom-up.
 * With pixels null the stream is only checked, so a damaged stream is refused
 * before anything is allocated for it. Pixels nothing draws stay 0. Runs
 * may cover a row's padding as stored (some writers encode the padded row);
 * what lies beyond the width is not drawn, beyond the padding is damage.
 * Returns null when the stream is sound, else the reason.
 */
const char* DecodeRle(const std::vector<uint8_t>& data, int bits, int64_t width, int64_t height, uint8_t* pixels,
                      int64_t stride)
{
    const int64_t drawn = width;
    width = (width * bits + 31) / 32 * 32 / bits; // the padded row
    int64_t x = 0, y = 0;
    size_t at = 0, size = data.size();
    auto put = [&](int64_t k, uint8_t v) {
        if (pixels && x + k < drawn)
            pixels[size_t(y * stride + x + k)] = v;
    };
    for (;;) {
        if (at + 2 > size)
            return y >= height ? nullptr : "the data ends before the end-of-picture code";
        uint8_t n = data[at], v = data[at + 1];
        at += 2;
        if (n > 0) {
            if (y >= height || x + n > width)
                return "a run passes the end of its row";
            for (int k = 0; k < n; ++k)
                put(k, bits == 8 ? v : uint8_t(k % 2 == 0 ? v >> 4 : v & 15));
            x += n;
            continue;
        }
        if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            return nullptr;
        } else if (v == 2) {
            if (at + 2 > size)
                return "the data ends inside a move code";
            x += data[at];
            y += data[at + 1];
            at += 2;
            if (x > width || y > height)
                return "a move code leaves the picture";
        } else {
            size_t bytes = bits == 8 ? v : (v + 1u) / 2;
            if (y >= height || x + v > width)
                return "an absolute run passes the end of its row";
            if (at + bytes > size)
                return "the data ends inside an absolute run";
            for (int k = 0; k < v; ++k)
                put(k, bits == 8 ? data[at + size_t(k)] : uint8_t(k % 2 == 0 ? data[at + size_t(k / 2)] >> 4
                                                                               : data[at + size_t(k / 2)] & 15));
            x += v;
            at += (bytes + 1) & ~size_t(1);
        }
    }
}

// One channel of a bit-field pixel scaled to 8 bits; 255 when there is no mask.
uint8_t Channel(uint32_t value, uint32_t mask, uint8_t missing)
{
    if (mask == 0)
        return missing;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    uint32_t m = mask >> shift;
    uint32_t v = (value >> shift) & m;
    return uint8_t((uint64_t(v) * 255 + m / 2) / m);
}

bool ReadTrueColorRows(PixContext& ctx, FILE* f, const char* path, const BmpHeader& h, int64_t fileStride,
                       PixPicture& out)
{
    int32_t width = int32_t(h.width), height = int32_t(h.rows);
    out.trueColor = true;
    out.width = width;
    out.height = height;
    out.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    std::vector<uint8_t> row(static_cast<size_t>(fileStride));
    bool alpha = h.masks[3] != 0;
    for (int32_t r = 0; r < height; ++r) {
        if (!ReadExact(f, row.data(), row.size())) {
            ctx.Fail("Unable to read '%s' pixel data: %s\n", path, PixSystemText());
            return false;
        }
        uint8_t* dst = out.rgba.data() + size_t(h.topDown ? height - 1 - r : r) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            if (h.bitCount == 24) {
                const uint8_t* p = row.data() + 3 * size_t(x);
                dst[0] = p[2];
                dst[1] = p[1];
                dst[2] = p[0];
                dst[3] = 255;
                continue;
            }
            uint32_t v = h.bitCount == 16 ? Le16(row.data() + 2 * size_t(x)) : Le32(row.data() + 4 * size_t(x));
            dst[0] = Channel(v, h.masks[0], 0);
            dst[1] = Channel(v, h.masks[1], 0);
            dst[2] = Channel(v, h.masks[2], 0);
            dst[3] = alpha ? Channel(v, h.masks[3], 255) : 255;
        }
    }
    // A 32-bit file whose alpha channel is 0 everywhere did not mean it as
    // alpha (many writers leave it so): the picture is opaque.
    if (alpha) {
        bool any = false;
        for (size_t i = 3; i < out.rgba.size() && !any; i += 4)
            any = out.rgba[i] != 0;
        if (!any)
            for (size_t i = 3; i < out.rgba.size(); i += 4)
                out.rgba[i] = 255;
    }
    return true;
}

} // namespace

bool PixReadBmpStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out)
{
    const char* path = name.c_str();
    uint8_t fileHeader[14], info[124] = {};
    if (!ReadExact(f, fileHeader, sizeof fileHeader)) {
        ctx.Fail("Unable to read file-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    if (!ReadExact(f, info, 4)) {
        ctx.Fail("Unable to read info-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') {
        ctx.Fail("Invalid file marker in '%s'\n", path);
        return false;
    }
    BmpHeader h;
    h.headerSize = Le32(info);
    if (!KnownHeaderSize(h.headerSize)) {
        ctx.Fail("  Error: bitmap file '%s' has an information header of %u bytes; only headers of 12, 16, 40, 52, "
                 "56, 64, 108 or 124 bytes are supported\n", path, h.headerSize);
        return false;
    }
    if (!ReadExact(f, info + 4, h.headerSize - 4)) {
        ctx.Fail("Unable to read info-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    int64_t storedHeight;
    if (h.headerSize == 12) {
        h.width = Le16(info + 4);
        storedHeight = Le16(info + 6);
        h.bitCount = Le16(info + 10);
        h.entrySize = 3;
    } else {
        h.width = int32_t(Le32(info + 4));
        storedHeight = int32_t(Le32(info + 8));
        h.bitCount = Le16(info + 14);
        h.compression = h.headerSize >= 20 ? Le32(info + 16) : kRgb;
        h.colorsUsed = h.headerSize >= 36 ? Le32(info + 32) : 0;
        h.os2 = h.headerSize == 16 || h.headerSize == 64;
    }
    uint32_t pixelStart = Le32(fileHeader + 10);
    ctx.Progress("File has color depth of %d bit.\n", h.bitCount);
    if (!h.os2 && (h.compression == kJpeg || h.compression == kPng)) {
        ctx.Fail("  Error: bitmap file '%s' holds a %s picture, which BMP readers here do not take\n", path,
            h.compression == kPng ? "PNG" : "JPEG");
        return false;
    }
    bool indexed = h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8;
    bool trueColor = h.bitCount == 16 || h.bitCount == 24 || h.bitCount == 32;
    if (!indexed && !trueColor) {
        ctx.Fail("  Error: bitmap file '%s' has %d bits a pixel; only bitmaps of 1, 4 or 8 bits a pixel (with a "
                 "color table) or of 16, 24 or 32 bits a pixel (true colour) are supported\n", path, h.bitCount);
        return false;
    }
    bool rle = (h.compression == kRle8 && h.bitCount == 8) || (h.compression == kRle4 && h.bitCount == 4);
    bool bitFields = !h.os2 && h.compression == kBitFields && (h.bitCount == 16 || h.bitCount == 32);
    if (h.compression != kRgb && !rle && !bitFields) {
        ctx.Fail("  Error: bitmap file '%s' is compressed (type %u) in a way this reader does not take; it reads "
                 "uncompressed bitmaps, RLE8 at 8 bits and RLE4 at 4 bits a pixel\n", path, h.compression);
        return false;
    }
    const int maxColors = indexed ? 1 << h.bitCount : QEL_MAX_COLORS;
    if (h.colorsUsed > uint32_t(maxColors)) {
        ctx.Fail("  Error: bitmap file '%s' claims %u colors; at most %d are possible\n", path, h.colorsUsed, maxColors);
        return false;
    }
    int colors = h.colorsUsed ? int(h.colorsUsed) : indexed ? maxColors : 0;
    // The oldest header has no count: a shorter table shows in where the
    // pixels start.
    if (h.headerSize == 12 && pixelStart >= 26 && (pixelStart - 26) / 3 < uint32_t(colors) && pixelStart > 26)
        colors = int((pixelStart - 26) / 3);
    if (indexed && !h.colorsUsed)
        ctx.Progress("File does not specify the number of colors used.\n");
    if (indexed)
        ctx.Progress("File supplies a palette of %d colors.\n", colors);
    h.topDown = storedHeight < 0;
    h.rows = h.topDown ? -storedHeight : storedHeight;
    ctx.Progress("Image size is %lldx%lld.\n", static_cast<long long>(h.width), static_cast<long long>(h.rows));
    int64_t stride = (h.width + 3) & ~int64_t(3);
    if (h.width <= 0 || h.rows <= 0 || h.rows > INT32_MAX || stride * h.rows > ctx.m_MaxPixels
        || QelUnencodedRecordSize(stride, h.rows, colors) < 0) {
        ctx.Fail("  Error: bitmap file '%s' has an unusable image size of %lldx%lld\n", path,
            static_cast<long long>(h.width), static_cast<long long>(h.rows));
        return false;
    }
    if (h.width > ctx.m_MaxSide || h.rows > ctx.m_MaxSide) {
        ctx.Fail("  Error: bitmap file '%s' is %lldx%lld pixels; a picture may be at most %dx%d\n", path,
            static_cast<long long>(h.width), static_cast<long long>(h.rows), ctx.m_MaxSide, ctx.m_MaxSide);
        return false;
    }
    if (rle && h.topDown) {
        ctx.Fail("  Error: bitmap file '%s' is run-length encoded with top-down rows, which no bitmap may be\n", path);
        return false;
    }
    int32_t width = int32_t(h.width), height = int32_t(h.rows);
    int64_t fileStride = (h.width * h.bitCount + 31) / 32 * 4;
    int64_t imageBytes = fileStride * height;
    ctx.Progress("Original storage size is %d byte.\n   (%d image, %d colors, %d header)\n",
        int(4 * colors + imageBytes + 40), int(imageBytes), 4 * colors, 40);

    // Bit-field masks: inside the longer headers, else right after the
    // 40-byte one. Uncompressed 16 and 32 bits have fixed masks.
    uint32_t maskBytes = 0;
    if (bitFields) {
        if (h.headerSize >= 52) {
            for (int i = 0; i < 3; ++i)
                h.masks[i] = Le32(info + 40 + 4 * i);
            if (h.headerSize >= 56)
                h.masks[3] = Le32(info + 52);
        } else {
            uint8_t m[12];
            if (!ReadExact(f, m, sizeof m)) {
                ctx.Fail("Unable to read info-header of '%s': %s\n", path, PixSystemText());
                return false;
            }
            for (int i = 0; i < 3; ++i)
                h.masks[i] = Le32(m + 4 * i);
            maskBytes = 12;
        }
    } else if (h.bitCount == 16) {
        h.masks[0] = 0x7C00, h.masks[1] = 0x3E0, h.masks[2] = 0x1F;
    } else if (h.bitCount == 32) {
        h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
    }
    uint32_t expectedStart = 14 + h.headerSize + maskBytes + uint32_t(h.entrySize * colors);
    if (pixelStart < expectedStart) {
        ctx.Fail("  Error: pixel data of bitmap file '%s' starts at offset %u, inside the headers or the color "
                 "table (which end at %u)\n", path, pixelStart, expectedStart);
        return false;
    }
    std::vector<uint8_t> table(size_t(h.entrySize) * size_t(colors));
    if (!ReadExact(f, table.data(), table.size())) {
        ctx.Fail("Unable to read '%s' palette: %s\n", path, PixSystemText());
        return false;
    }
    // The sizes come from the file: make sure the data is there before
    // allocating for it.
    int64_t left = Remaining(f);
    uint32_t gap = pixelStart - expectedStart;
    if ((left >= 0 && left < int64_t(gap) + (rle ? 2 : imageBytes)) || !Skip(f, gap)) {
        errno = 0;
        ctx.Fail("Unable to read '%s' pixel data: %s\n", path, PixSystemText());
        return false;
    }
    if (trueColor)
        return ReadTrueColorRows(ctx, f, path, h, fileStride, out);

    out.palette = QelRgbPalette::Create(colors);
    for (int i = 0; i < colors; ++i) {
        QelRgbEntry& e = out.palette.m_Entries[size_t(i)];
        const uint8_t* p = table.data() + size_t(h.entrySize) * size_t(i);
        e.blue = p[0];
        e.green = p[1];
        e.red = p[2];
    }
    std::vector<uint8_t> encoded;
    if (rle) {
        uint8_t buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            encoded.insert(encoded.end(), buffer, buffer + got);
        if (const char* why = DecodeRle(encoded, h.bitCount, width, height, nullptr, stride)) {
            ctx.Fail("  Error: the run-length encoded pixels of bitmap file '%s' are damaged: %s\n", path, why);
            return false;
        }
    }
    if (!out.bitmap.CreateUnencoded(width, height, int32_t(stride), withPalette ? &out.palette : nullptr)) {
        ctx.Fail("  Error: bitmap file '%s' has an unusable image size of %dx%d\n", path, width, height);
        return false;
    }
    uint8_t* pixels = out.bitmap.Pixels();
    if (rle) {
        DecodeRle(encoded, h.bitCount, width, height, pixels, stride);
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(fileStride));
        const int perByte = 8 / h.bitCount, mask = (1 << h.bitCount) - 1;
        for (int32_t r = 0; r < height; ++r) {
            if (!ReadExact(f, row.data(), row.size())) {
                ctx.Fail("Unable to read '%s' pixel data: %s\n", path, PixSystemText());
                return false;
            }
            uint8_t* dst = pixels + size_t(h.topDown ? height - 1 - r : r) * size_t(stride);
            if (h.bitCount == 8) {
                std::memcpy(dst, row.data(), size_t(width));
                continue;
            }
            // Narrow pixels: the first pixel of a byte is in its high bits.
            for (int32_t x = 0; x < width; ++x) {
                int shift = 8 - h.bitCount * (x % perByte + 1);
                dst[x] = uint8_t((row[size_t(x / perByte)] >> shift) & mask);
            }
        }
    }
    // One rule for every mode: an index the colour table does not hold has
    // no colour, so the picture is refused rather than drawn with a guess.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = pixels[size_t(y) * size_t(stride) + size_t(x)];
            if (v >= colors) {
                ctx.Fail("  Error: bitmap file '%s' uses colour index %d but its colour table holds %d colours\n",
                    path, v, colors);
                return false;
            }
        }
    return true;
}

bool PixReadBmp(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ctx.Fail("Cannot open input file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ctx.Progress("Opened input file %s\n", path.c_str());
    bool ok = PixReadBmpStream(ctx, f, path, withPalette, out);
    if (std::fclose(f) != 0 && ok) {
        ctx.Fail("Unable to close input file '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return ok;
}
