#include "PixReaders.h"

#include <cerrno>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

bool ReadExact(FILE* f, void* buffer, size_t n)
{
    errno = 0;
    return std::fread(buffer, 1, n, f) == n;
}

// Bytes left in the stream from the current position, or -1 when unknown.
int64_t Remaining(FILE* f)
{
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end < here ? -1 : end - here;
}

// Skips n bytes of the stream; false when the stream ends first.
bool Skip(FILE* f, uint64_t n)
{
    uint8_t buffer[256];
    while (n > 0) {
        size_t part = n < sizeof buffer ? size_t(n) : sizeof buffer;
        if (!ReadExact(f, buffer, part))
            return false;
        n -= part;
    }
    return true;
}

} // namespace

// ---- BMP ----

/*
 * Bitmap files with a colour table: 1, 4 or 8 bits a pixel, uncompressed.
 * The information header may be any of the usual lengths (40, 52, 56, 108 or
 * 124 bytes); only its first 40 bytes are used and the colour table follows
 * the whole header. Rows in the file are padded to 4 bytes and stored
 * bottom-up, or top-down when the height is negative; the record's rows are
 * always bottom-up with one byte a pixel (index kept), stride the width
 * rounded up to 4. Pixel data may start after a gap behind the colour table.
 */
bool PixReadBmpStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out)
{
    const char* path = name.c_str();
    uint8_t fileHeader[14], info[40];
    if (!ReadExact(f, fileHeader, sizeof fileHeader)) {
        ctx.Error("Unable to read file-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    if (!ReadExact(f, info, sizeof info)) {
        ctx.Error("Unable to read info-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') {
        ctx.Error("Invalid file marker in '%s'\n", path);
        return false;
    }
    uint32_t headerSize = Le32(info);
    int32_t width = int32_t(Le32(info + 4)), storedHeight = int32_t(Le32(info + 8));
    int bitCount = Le16(info + 14);
    uint32_t compression = Le32(info + 16), colorsUsed = Le32(info + 32);
    uint32_t pixelStart = Le32(fileHeader + 10);
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124) {
        ctx.Error("  Error: bitmap file '%s' has an information header of %u bytes; only headers of 40, 52, 56, 108 "
                  "or 124 bytes are supported\n", path, headerSize);
        return false;
    }
    if (!Skip(f, headerSize - 40)) {
        ctx.Error("Unable to read info-header of '%s': %s\n", path, PixSystemText());
        return false;
    }
    ctx.Progress("File has color depth of %d bit.\n", bitCount);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8) {
        // A wider choice of depths than 256 colours only; the message says
        // which ones.
        ctx.Error("  Error: bitmap file '%s' has %d bits a pixel; only bitmaps of 1, 4 or 8 bits a pixel (with a "
                  "color table) are supported\n", path, bitCount);
        return false;
    }
    if (compression != 0) {
        ctx.Error("  Error: bitmap file '%s' is compressed (type %u); only uncompressed bitmaps are supported\n", path, compression);
        return false;
    }
    const int maxColors = 1 << bitCount;
    if (colorsUsed > uint32_t(maxColors)) {
        ctx.Error("  Error: bitmap file '%s' claims %u colors; at most %d are possible\n", path, colorsUsed, maxColors);
        return false;
    }
    int colors = colorsUsed ? int(colorsUsed) : maxColors;
    if (!colorsUsed)
        ctx.Progress("File does not specify the number of colors used.\n");
    ctx.Progress("File supplies a palette of %d colors.\n", colors);
    bool topDown = storedHeight < 0;
    int64_t rows = topDown ? -int64_t(storedHeight) : int64_t(storedHeight);
    ctx.Progress("Image size is %dx%lld.\n", width, static_cast<long long>(rows));
    int64_t stride = (int64_t(width) + 3) & ~int64_t(3);
    if (width <= 0 || rows <= 0 || rows > INT32_MAX || stride * rows > ctx.m_MaxPixels
        || QelUnencodedRecordSize(stride, rows, colors) < 0) {
        ctx.Error("  Error: bitmap file '%s' has an unusable image size of %dx%lld\n", path, width,
            static_cast<long long>(rows));
        return false;
    }
    int32_t height = int32_t(rows);
    int64_t fileStride = (int64_t(width) * bitCount + 31) / 32 * 4;
    int64_t imageBytes = fileStride * height;
    ctx.Progress("Original storage size is %d byte.\n   (%d image, %d colors, %d header)\n",
        int(4 * colors + imageBytes + 40), int(imageBytes), 4 * colors, 40);
    uint32_t expectedStart = 14 + headerSize + 4 * uint32_t(colors);
    if (pixelStart < expectedStart) {
        ctx.Error("  Error: pixel data of bitmap file '%s' starts at offset %u, inside the headers or the color "
                  "table (which end at %u)\n", path, pixelStart, expectedStart);
        return false;
    }
    std::vector<uint8_t> table(4 * size_t(colors));
    if (!ReadExact(f, table.data(), table.size())) {
        ctx.Error("Unable to read '%s' palette: %s\n", path, PixSystemText());
        return false;
    }
    // The sizes come from the file: make sure the data is there before
    // allocating for it.
    int64_t left = Remaining(f);
    uint32_t gap = pixelStart - expectedStart;
    if ((left >= 0 && left < int64_t(gap) + imageBytes) || !Skip(f, gap)) {
        errno = 0;
        ctx.Error("Unable to read '%s' pixel data: %s\n", path, PixSystemText());
        return false;
    }
    out.palette = QelRgbPalette::Create(colors);
    for (int i = 0; i < colors; ++i) {
        QelRgbEntry& e = out.palette.m_Entries[size_t(i)];
        e.blue = table[4 * size_t(i)];
        e.green = table[4 * size_t(i) + 1];
        e.red = table[4 * size_t(i) + 2];
    }
    if (!out.bitmap.CreateUnencoded(width, height, int32_t(stride), withPalette ? &out.palette : nullptr)) {
        ctx.Error("  Error: bitmap file '%s' has an unusable image size of %dx%d\n", path, width, height);
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(fileStride));
    uint8_t* pixels = out.bitmap.Pixels();
    for (int32_t r = 0; r < height; ++r) {
        if (!ReadExact(f, row.data(), row.size())) {
            ctx.Error("Unable to read '%s' pixel data: %s\n", path, PixSystemText());
            return false;
        }
        uint8_t* dst = pixels + size_t(topDown ? height - 1 - r : r) * size_t(stride);
        if (bitCount == 8) {
            std::memcpy(dst, row.data(), size_t(stride)); // the filler columns come along, as stored
            continue;
        }
        // Narrow pixels: the first pixel of a byte is in its high bits.
        const int perByte = 8 / bitCount, mask = (1 << bitCount) - 1;
        for (int32_t x = 0; x < width; ++x) {
            int shift = 8 - bitCount * (x % perByte + 1);
            dst[x] = uint8_t((row[size_t(x / perByte)] >> shift) & mask);
        }
    }
    return true;
}

bool PixReadBmp(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ctx.Error("Cannot open input file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ctx.Progress("Opened input file %s\n", path.c_str());
    bool ok = PixReadBmpStream(ctx, f, path, withPalette, out);
    if (std::fclose(f) != 0 && ok) {
        ctx.Error("Unable to close input file '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return ok;
}

// ---- GIF ----

/*
 * GIF's LZW variant. Codes are packed least significant bit first into
 * sub-blocks. With minimum code size m the clear code is C = 2^m, the end code
 * C + 1 and the first free table entry C + 2; codes start m + 1 bits wide and
 * grow by one bit whenever the next free entry reaches a power of two, up to
 * 12 bits (4096 entries). Each code after the first adds one entry: the
 * previous code's string followed by the first byte of the current string.
 * The decoder is one step behind the encoder, so it may receive the code it
 * is just about to add (the next free code): that string is the previous
 * string followed by its own first byte.
 *
 * Every input comes from the file: a code above the next free one, or a
 * first code that is not a literal, is reported and dropped; the output is
 * bounded on every byte; the end of the file inside the sub-blocks ends the
 * data.
 */
int64_t PixGifDecodeLzw(PixContext& ctx, FILE* f, std::vector<uint8_t>& out, uint64_t limit)
{
    int m = std::fgetc(f);
    if (m == EOF)
        return 0;
    if (m > 11) {
        ctx.Error("Invalid LZW minimum code size: %d\n", m);
        return -1;
    }
    const int clear = 1 << m, end = clear + 1;
    static thread_local uint16_t prefix[4096];
    static thread_local uint8_t suffix[4096];
    static thread_local uint8_t stack[4097];
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = uint8_t(i);
    }
    int codeSize = m + 1, nextFree = clear + 2, previous = -1;
    uint8_t firstByte = 0;
    uint32_t bits = 0;
    int held = 0;
    uint64_t produced = 0;

    auto emit = [&](uint8_t b) {
        if (produced < limit)
            out.push_back(b);
        ++produced;
    };

    for (;;) {
        int size = std::fgetc(f);
        if (size == EOF || size == 0)
            break;
        uint8_t block[255];
        size_t got = std::fread(block, 1, size_t(size), f);
        if (got < size_t(size))
            ctx.Error("error at GIF reading loop\n");
        for (size_t i = 0; i < got; ++i) {
            bits |= uint32_t(block[i]) << held;
            held += 8;
            while (held >= codeSize) {
                int code = int(bits & ((1u << codeSize) - 1));
                bits >>= codeSize;
                held -= codeSize;
                if (code == end)
                    return int64_t(produced);
                if (code == clear) {
                    codeSize = m + 1;
                    nextFree = clear + 2;
                    previous = -1;
                    continue;
                }
                if (code > nextFree || (previous < 0 && code >= clear)) {
                    ctx.Error("Invalid LZW code: %d\n", code);
                    continue;
                }
                if (previous < 0) {
                    emit(uint8_t(code));
                    firstByte = uint8_t(code);
                    previous = code;
                    continue;
                }
                int sp = 0;
                int walk = code;
                if (code == nextFree) {
                    stack[sp++] = firstByte;
                    walk = previous;
                }
                while (walk >= clear) {
                    stack[sp++] = suffix[walk];
                    walk = prefix[walk];
                }
                stack[sp++] = uint8_t(walk);
                firstByte = uint8_t(walk);
                while (sp > 0)
                    emit(stack[--sp]);
                if (nextFree < 4096) {
                    prefix[nextFree] = uint16_t(previous);
                    suffix[nextFree] = firstByte;
                    ++nextFree;
                    if (nextFree == (1 << codeSize) && codeSize < 12)
                        ++codeSize;
                }
                previous = code;
            }
        }
        if (got < size_t(size))
            break;
    }
    return int64_t(produced);
}

namespace {

struct GifCanvas {
    int32_t width = 0, height = 0, stride = 0;
    uint8_t* pixels = nullptr; // stored rows, bottom-up: the record's own pixel data
    QelRgbEntry colors[256];
    int colorCount = 0;
};

// One image block after ','. false stops the block loop.
bool ReadGifImage(PixContext& ctx, FILE* f, GifCanvas& canvas)
{
    uint8_t d[9];
    if (!ReadExact(f, d, sizeof d)) {
        ctx.Error("Error at LZW section of GIF picture\n");
        return false;
    }
    int left = Le16(d), top = Le16(d + 2), width = Le16(d + 4), height = Le16(d + 6);
    uint8_t packed = d[8];
    if (packed & 0x80) {
        int n = 1 << ((packed & 7) + 1);
        uint8_t rgb[3 * 256];
        if (!ReadExact(f, rgb, 3 * size_t(n))) {
            ctx.Error("GIF picture owns no color table\n");
            return false;
        }
        for (int i = 0; i < n; ++i)
            canvas.colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        canvas.colorCount = n;
    } else if (canvas.colorCount == 0) {
        ctx.Error("GIF picture owns no color table\n");
        return false;
    }
    uint64_t expected = uint64_t(width) * uint64_t(height);
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t(expected < (1u << 20) ? expected : (1u << 20)));
    int64_t produced = PixGifDecodeLzw(ctx, f, buffer, expected);
    if (produced < 0)
        return false;
    if (uint64_t(produced) != expected) {
        ctx.Error("Error at LZW section of GIF picture\n");
        return false;
    }
    if (top >= canvas.height || left >= canvas.width || expected == 0)
        return true; // outside the screen (or empty): dropped without a message
    int visibleRows = height < canvas.height - top ? height : canvas.height - top;
    int visibleWidth = width < canvas.width - left ? width : canvas.width - left;
    std::vector<int> order(size_t(height), 0);
    if (packed & 0x40) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int decoded = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (int r = start[pass]; r < height; r += step[pass])
                order[size_t(r)] = decoded++;
    } else {
        for (int r = 0; r < height; ++r)
            order[size_t(r)] = r;
    }
    for (int y = 0; y < visibleRows; ++y) {
        const uint8_t* src = buffer.data() + size_t(order[size_t(y)]) * size_t(width);
        uint8_t* dst = canvas.pixels + size_t(canvas.height - 1 - (top + y)) * size_t(canvas.stride) + size_t(left);
        std::memcpy(dst, src, size_t(visibleWidth));
    }
    return true;
}

} // namespace

bool PixReadGifStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out)
{
    const char* path = name.c_str();
    uint8_t sig[6];
    if (!ReadExact(f, sig, sizeof sig) || std::memcmp(sig, "GIF", 3) != 0) {
        ctx.Error("Invalid GIF file format %s: %s\n", path, "no GIF signature");
        return false;
    }
    if (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0) {
        ctx.Error("Unknown GIF file version number %s: %s\n", path, "neither 87a nor 89a");
        return false;
    }
    uint8_t screen[7];
    if (!ReadExact(f, screen, sizeof screen)) {
        ctx.Error("Unable to read the screen descriptor of '%s': %s\n", path, PixSystemText());
        return false;
    }
    GifCanvas canvas;
    canvas.width = Le16(screen);
    canvas.height = Le16(screen + 2);
    int64_t stride = (int64_t(canvas.width) + 3) & ~int64_t(3);
    if (canvas.width == 0 || canvas.height == 0 || stride * canvas.height > ctx.m_MaxPixels
        || QelUnencodedRecordSize(stride, canvas.height, QEL_MAX_COLORS) < 0) {
        ctx.Error("  Error: GIF file '%s' has an unusable screen size of %dx%d\n", path, canvas.width, canvas.height);
        return false;
    }
    canvas.stride = int32_t(stride);
    // A global table of 2 to 256 entries (1 to 8 bits a pixel) fills the
    // first entries of the 256-entry table; the rest stays black, as a
    // short local table leaves it.
    if (screen[4] & 0x80) {
        int n = 1 << ((screen[4] & 7) + 1);
        uint8_t rgb[3 * 256];
        if (!ReadExact(f, rgb, 3 * size_t(n))) {
            ctx.Error("Unable to read the color table of '%s': %s\n", path, PixSystemText());
            return false;
        }
        for (int i = 0; i < n; ++i)
            canvas.colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        canvas.colorCount = n;
    }
    // The canvas is the record's pixel data itself (zero-filled), so a large
    // screen is held once; the colours go into the record at the end.
    out.palette = QelRgbPalette::Create(256);
    bool created = false;
    try {
        created = out.bitmap.CreateUnencoded(canvas.width, canvas.height, canvas.stride, withPalette ? &out.palette : nullptr);
    } catch (const std::bad_alloc&) {
    }
    if (!created) {
        ctx.Error("Not enough memory for GIF conversion %s: %s\n", path, std::strerror(ENOMEM));
        return false;
    }
    canvas.pixels = out.bitmap.Pixels();
    for (;;) {
        int c = std::fgetc(f);
        if (c == EOF || c == ';')
            break;
        if (c == 0)
            continue;
        if (c == '!') {
            if (std::fgetc(f) == EOF)
                break;
            for (;;) {
                int size = std::fgetc(f);
                if (size == EOF || size == 0)
                    break;
                uint8_t skip[255];
                if (std::fread(skip, 1, size_t(size), f) < size_t(size))
                    break;
            }
            continue;
        }
        if (c == ',') {
            bool ok;
            try {
                ok = ReadGifImage(ctx, f, canvas);
            } catch (const std::bad_alloc&) {
                ctx.Error("Not enough memory for GIF conversion\n");
                ok = false;
            }
            if (!ok)
                break;
            continue;
        }
        ctx.Error("Illegal GIF block %s: %s\n", path, "unknown block introducer");
        break;
    }
    for (int i = 0; i < 256; ++i)
        out.palette.m_Entries[size_t(i)] = canvas.colors[i];
    for (int i = 0; i < out.bitmap.NumColors(); ++i)
        out.bitmap.SetColor(i, canvas.colors[i]);
    return true;
}

bool PixReadGif(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ctx.Error("Cannot open input file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = PixReadGifStream(ctx, f, path, withPalette, out);
    std::fclose(f);
    return ok;
}

void PixAlignWidth(PixContext& ctx, QelBitmap& bitmap)
{
    int32_t width = bitmap.Width();
    if (width % 4 == 0) {
        ctx.Note("image width is 32-bit aligned\n");
        return;
    }
    ctx.Note("Warning: image width (%d) is not 32-bit aligned\n", width);
    int32_t stride = (width + 3) & ~3;
    int32_t height = bitmap.Height();
    uint8_t* pixels = bitmap.Pixels();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = width; x < stride; ++x)
            pixels[size_t(y) * size_t(stride) + size_t(x)] = ctx.m_KeyColor;
    ctx.Progress("         image width is now %d pixels.\n", stride);
    bitmap.SetWidth(stride);
}
