#include "PixReaders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PixReadInternal.h"

using namespace pixread;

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
 * first code that is not a literal, ends the decoding with failure (the
 * picture cannot be decoded); the output is bounded on every byte; the end
 * of the file inside the sub-blocks ends the data.
 */
int64_t PixGifDecodeLzw(PixContext& ctx, FILE* f, PixGifRows& rows, uint64_t limit)
{
    int m = std::fgetc(f);
    if (m == EOF) {
        ctx.Fail("GIF image data missing: the file ends where it should start\n");
        return -1;
    }
    if (m == ';') {
        // The trailer where the data should be: the image has none.
        ctx.Fail("GIF image has no image data (the trailer follows its descriptor)\n");
        return -1;
    }
    if (m > 11) {
        ctx.Fail("Invalid LZW minimum code size: %d\n", m);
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
        if (produced < limit) {
            if (rows.x == 0) {
                rows.current = nullptr;
                if (rows.keep[size_t(rows.row)]) {
                    rows.pixels.resize(rows.pixels.size() + size_t(rows.visibleWidth));
                    rows.current = rows.pixels.data() + rows.pixels.size() - size_t(rows.visibleWidth);
                }
            }
            if (rows.current && rows.x < rows.visibleWidth)
                rows.current[rows.x] = b;
            if (++rows.x == rows.width) {
                rows.x = 0;
                ++rows.row;
            }
        }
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
                    ctx.Fail("Invalid LZW code: %d\n", code);
                    return -1;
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
    const char* path = "";
    int32_t width = 0, height = 0, stride = 0;
    bool withPalette = true;
    QelBitmap* bitmap = nullptr; // made at the first image, so that a file without one allocates nothing
    QelRgbEntry colors[256];
    int colorCount = 0;
    int images = 0;
};

// One image block after ','. false fails the picture (message written).
bool ReadGifImage(PixContext& ctx, FILE* f, GifCanvas& canvas)
{
    const char* path = canvas.path;
    uint8_t d[9];
    if (!ReadExact(f, d, sizeof d)) {
        ctx.Fail("  Error: GIF file '%s' ends inside an image descriptor\n", path);
        return false;
    }
    int left = Le16(d), top = Le16(d + 2), width = Le16(d + 4), height = Le16(d + 6);
    uint8_t packed = d[8];
    if (packed & 0x80) {
        int n = 1 << ((packed & 7) + 1);
        uint8_t rgb[3 * 256];
        if (!ReadExact(f, rgb, 3 * size_t(n))) {
            ctx.Fail("Unable to read the local color table of '%s': %s\n", path, PixSystemText());
            return false;
        }
        for (int i = 0; i < n; ++i)
            canvas.colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        canvas.colorCount = n;
    } else if (canvas.colorCount == 0) {
        ctx.Fail("GIF picture owns no color table\n");
        return false;
    }
    if (width == 0 || height == 0) {
        ctx.Fail("  Error: GIF file '%s' holds an image of zero size (%dx%d)\n", path, width, height);
        return false;
    }
    if (width > ctx.m_MaxSide || height > ctx.m_MaxSide) {
        ctx.Fail("  Error: GIF file '%s' holds an image of %dx%d pixels; a picture may be at most %dx%d\n", path,
            width, height, ctx.m_MaxSide, ctx.m_MaxSide);
        return false;
    }
    // One code yields at most 4,096 pixels and takes at least 9 bits once
    // strings can be that long (shorter codes yield far less), so the bytes
    // left bound the pixels the data can hold. An image larger than that is
    // refused before anything is allocated for it.
    uint64_t expected = uint64_t(width) * uint64_t(height);
    int64_t dataLeft = Remaining(f);
    if (dataLeft > 0 && expected > uint64_t(dataLeft) * 8 * 4096 / 9) {
        ctx.Fail("  Error: GIF file '%s' claims an image of %dx%d pixels, more than its %lld bytes of data can hold\n",
            path, width, height, static_cast<long long>(dataLeft));
        return false;
    }
    // Decoded row d is picture row rowOf[d] of the image (interlaced
    // images come in four passes).
    std::vector<int> rowOf(size_t(height), 0);
    if (packed & 0x40) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int decoded = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (int r = start[pass]; r < height; r += step[pass])
                rowOf[size_t(decoded++)] = r;
    } else {
        for (int r = 0; r < height; ++r)
            rowOf[size_t(r)] = r;
    }
    bool shows = top < canvas.height && left < canvas.width;
    int visibleRows = shows ? std::min(height, canvas.height - top) : 0;
    PixGifRows rows;
    rows.width = width;
    rows.visibleWidth = shows ? std::min(width, canvas.width - left) : 0;
    rows.keep.resize(size_t(height));
    for (int k = 0; k < height; ++k)
        rows.keep[size_t(k)] = rowOf[size_t(k)] < visibleRows;
    int64_t produced = PixGifDecodeLzw(ctx, f, rows, expected);
    if (produced < 0 || uint64_t(produced) < expected) {
        if (produced >= 0)
            ctx.Fail("GIF image data of '%s' holds %lld of its %llu pixels\n", path, static_cast<long long>(produced),
                static_cast<unsigned long long>(expected));
        ctx.Fail("Error at LZW section of GIF picture\n");
        return false;
    }
    if (uint64_t(produced) > expected)
        ctx.Error("Warning: GIF image data of '%s' holds %llu pixels more than its %dx%d image; they are left out\n",
            path, static_cast<unsigned long long>(uint64_t(produced) - expected), width, height);
    if (!canvas.bitmap->m_Data.size()) {
        bool created = false;
        try {
            QelRgbPalette black = QelRgbPalette::Create(256);
            created = canvas.bitmap->CreateUnencoded(canvas.width, canvas.height, canvas.stride,
                canvas.withPalette ? &black : nullptr);
        } catch (const std::bad_alloc&) {
        }
        if (!created) {
            ctx.Fail("Not enough memory for GIF conversion %s: %s\n", path, std::strerror(ENOMEM));
            return false;
        }
    }
    ++canvas.images;
    // Outside the screen: dropped without a message.
    uint8_t* pixels = canvas.bitmap->Pixels();
    const uint8_t* src = rows.pixels.data();
    for (int k = 0; k < height; ++k) {
        if (!rows.keep[size_t(k)])
            continue;
        int y = top + rowOf[size_t(k)];
        uint8_t* dst = pixels + size_t(canvas.height - 1 - y) * size_t(canvas.stride) + size_t(left);
        std::memcpy(dst, src, size_t(rows.visibleWidth));
        src += rows.visibleWidth;
    }
    return true;
}

} // namespace

/*
 * A GIF gives one picture: every image drawn onto the screen in file order.
 * An image whose data cannot be decoded (a bad code, too few pixels, no data,
 * no colour table) fails the whole picture, and so does a file without any
 * image: a picture with pixels nobody drew is not the artist's picture.
 */
bool PixReadGifStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out)
{
    const char* path = name.c_str();
    uint8_t sig[6];
    if (!ReadExact(f, sig, sizeof sig) || std::memcmp(sig, "GIF", 3) != 0) {
        ctx.Fail("Invalid GIF file format %s: %s\n", path, "no GIF signature");
        return false;
    }
    if (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0) {
        ctx.Fail("Unknown GIF file version number %s: %s\n", path, "neither 87a nor 89a");
        return false;
    }
    uint8_t screen[7];
    if (!ReadExact(f, screen, sizeof screen)) {
        ctx.Fail("Unable to read the screen descriptor of '%s': %s\n", path, PixSystemText());
        return false;
    }
    GifCanvas canvas;
    canvas.path = path;
    canvas.withPalette = withPalette;
    canvas.bitmap = &out.bitmap;
    out.bitmap.m_Data.clear();
    canvas.width = Le16(screen);
    canvas.height = Le16(screen + 2);
    int64_t stride = (int64_t(canvas.width) + 3) & ~int64_t(3);
    if (canvas.width == 0 || canvas.height == 0 || stride * canvas.height > ctx.m_MaxPixels
        || QelUnencodedRecordSize(stride, canvas.height, QEL_MAX_COLORS) < 0) {
        ctx.Fail("  Error: GIF file '%s' has an unusable screen size of %dx%d\n", path, canvas.width, canvas.height);
        return false;
    }
    if (canvas.width > ctx.m_MaxSide || canvas.height > ctx.m_MaxSide) {
        ctx.Fail("  Error: GIF file '%s' has a screen of %dx%d pixels; a picture may be at most %dx%d\n", path,
            canvas.width, canvas.height, ctx.m_MaxSide, ctx.m_MaxSide);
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
            ctx.Fail("Unable to read the color table of '%s': %s\n", path, PixSystemText());
            return false;
        }
        for (int i = 0; i < n; ++i)
            canvas.colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        canvas.colorCount = n;
    }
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
                ctx.Fail("Not enough memory for GIF conversion\n");
                ok = false;
            }
            if (!ok)
                return false;
            continue;
        }
        // Bytes after the images where the trailer should be: the picture
        // drawn so far stands.
        ctx.Error("Illegal GIF block %s: %s\n", path, "unknown block introducer");
        break;
    }
    if (canvas.images == 0) {
        ctx.Fail("  Error: GIF file '%s' holds no image\n", path);
        return false;
    }
    out.palette = QelRgbPalette::Create(256);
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
        ctx.Fail("Cannot open input file %s: %s\n", path.c_str(), std::strerror(errno));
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
