#include "PixReaders.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "PixReadInternal.h"

using namespace pixread;

/*
 * PNG through libpng. An indexed picture (1, 2, 4 or 8 bits) keeps its
 * indices and its palette as an indexed BMP does, and the first palette entry
 * that a tRNS chunk makes fully transparent is offered as the key colour.
 * Grey, grey with alpha, RGB and RGBA pictures (8 or 16 bits a sample) become
 * true-colour pixels of 8 bits a channel; a tRNS colour becomes alpha 0.
 * Samples are taken as stored: no gamma or colour-space conversion, so the
 * numbers the artist painted are the numbers mapped.
 *
 * libpng reports errors by a long jump: everything that must be cleaned up or
 * that changes after setjmp lives in the PngRead record the caller owns,
 * never in the jumping function's own locals.
 */

namespace {

// Deflate expands at most about 1032:1; a file cannot hold more image data
// than that, whatever its header claims.
constexpr int64_t kMaxInflateRatio = 1032;

struct PngRead {
    int64_t fileBytes = -1;
    int32_t maxSide = 16384;
    bool ignoreCrc = false;
    std::string error;
    bool tooLarge = false; // error holds a message of our own, not the library's
    uint32_t width = 0, height = 0;
    int colorType = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> rows; // decoded rows, top-down
    std::vector<png_bytep> rowPointers;
    std::vector<QelRgbEntry> palette;
    int transparentIndex = -1;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    try {
        read->error = message;
    } catch (...) {
    }
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp)
{
}

bool Grow(std::vector<uint8_t>& v, size_t n) noexcept
{
    try {
        v.resize(n);
        return true;
    } catch (...) {
        return false;
    }
}

bool GrowPointers(PngRead& r) noexcept
{
    try {
        r.rowPointers.resize(r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            r.rowPointers[y] = r.rows.data() + size_t(y) * r.rowBytes;
        return true;
    } catch (...) {
        return false;
    }
}

void KeepPalette(PngRead& r, png_structp png, png_infop info) noexcept
{
    png_colorp entries = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, info, &entries, &count) || count <= 0)
        return;
    try {
        r.palette.resize(size_t(count));
    } catch (...) {
        return;
    }
    for (int i = 0; i < count; ++i)
        r.palette[size_t(i)] = {entries[i].red, entries[i].green, entries[i].blue, 0};
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha)
        for (int i = 0; i < alphaCount && i < count; ++i)
            if (alpha[i] == 0) {
                r.transparentIndex = i;
                break;
            }
}

// false with r.error set. Only plain locals that do not change after setjmp.
bool DecodePng(PngRead& r, FILE* f)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, OnError, OnWarning);
    if (!png) {
        r.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        r.error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_chunk_malloc_max(png, 8u << 20);
    if (r.ignoreCrc)
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // Only the pixels, the palette and tRNS matter here. The other chunks
    // are skipped unread: libpng would otherwise allocate whatever length a
    // text or profile chunk claims before finding the file too short.
    static const png_byte kSkipped[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
                                      "sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof kSkipped / 5));
    png_read_info(png, info);
    int bitDepth = 0, interlace = 0;
    png_get_IHDR(png, info, &r.width, &r.height, &bitDepth, &r.colorType, &interlace, nullptr, nullptr);
    if (r.width > uint32_t(r.maxSide) || r.height > uint32_t(r.maxSide)) {
        r.tooLarge = true;
        png_error(png, "side");
    }
    int channels = png_get_channels(png, info);
    int64_t raw = int64_t(r.height) * (1 + (int64_t(r.width) * channels * bitDepth + 7) / 8);
    if (r.fileBytes >= 0 && raw > r.fileBytes * kMaxInflateRatio + 4096) {
        r.tooLarge = true;
        png_error(png, "data");
    }
    if (r.colorType == PNG_COLOR_TYPE_PALETTE) {
        KeepPalette(r, png, info);
        if (bitDepth < 8)
            png_set_packing(png);
    } else {
        if (bitDepth == 16)
            png_set_scale_16(png);
        if (r.colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        if (!(r.colorType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        if (!(r.colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r.rowBytes = png_get_rowbytes(png, info);
    if (passes > 1) {
        // Interlaced rows come back pass after pass into the whole picture.
        if (!Grow(r.rows, size_t(r.height) * r.rowBytes) || !GrowPointers(r))
            png_error(png, "out of memory");
        png_read_image(png, r.rowPointers.data());
    } else {
        // Row by row, so that a file cut short stops before its claimed size
        // is ever allocated.
        for (uint32_t y = 0; y < r.height; ++y) {
            if (!Grow(r.rows, size_t(y + 1) * r.rowBytes))
                png_error(png, "out of memory");
            png_read_row(png, r.rows.data() + size_t(y) * r.rowBytes, nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool PixReadPngStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out)
{
    const char* path = name.c_str();
    uint8_t signature[8];
    if (!ReadExact(f, signature, sizeof signature) || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        ctx.Fail("  Error: '%s' is not a PNG file (no PNG signature)\n", path);
        return false;
    }
    std::rewind(f);
    PngRead r;
    r.fileBytes = Remaining(f);
    r.maxSide = ctx.m_MaxSide;
    r.ignoreCrc = ctx.m_PngIgnoreCrc;
    if (!DecodePng(r, f)) {
        if (r.tooLarge && r.error == "side")
            ctx.Fail("  Error: PNG file '%s' is %ux%u pixels; a picture may be at most %dx%d\n", path, r.width,
                r.height, ctx.m_MaxSide, ctx.m_MaxSide);
        else if (r.tooLarge)
            ctx.Fail("  Error: PNG file '%s' claims %ux%u pixels, more than its %lld bytes of data can hold\n", path,
                r.width, r.height, static_cast<long long>(r.fileBytes));
        else
            ctx.Fail("  Error: PNG file '%s' cannot be read: %s\n", path, r.error.c_str());
        return false;
    }
    ctx.Progress("Image size is %ux%u.\n", r.width, r.height);
    int32_t width = int32_t(r.width), height = int32_t(r.height);
    bool indexed = r.colorType == PNG_COLOR_TYPE_PALETTE;
    if (r.rowBytes < size_t(width) * (indexed ? 1 : 4)) {
        ctx.Fail("  Error: PNG file '%s' cannot be read: unexpected row size\n", path);
        return false;
    }
    if (!indexed) {
        out.trueColor = true;
        out.width = width;
        out.height = height;
        out.rgba.resize(size_t(width) * size_t(height) * 4);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(out.rgba.data() + size_t(height - 1 - y) * size_t(width) * 4,
                r.rows.data() + size_t(y) * r.rowBytes, size_t(width) * 4);
        return true;
    }
    int colors = int(r.palette.size());
    if (colors == 0) {
        ctx.Fail("  Error: PNG file '%s' is indexed but has no palette\n", path);
        return false;
    }
    ctx.Progress("File supplies a palette of %d colors.\n", colors);
    out.palette = QelRgbPalette::Create(colors);
    out.palette.m_Entries = r.palette;
    out.transparentIndex = r.transparentIndex;
    int32_t stride = (width + 3) & ~3;
    if (!out.bitmap.CreateUnencoded(width, height, stride, withPalette ? &out.palette : nullptr)) {
        ctx.Fail("  Error: PNG file '%s' has an unusable image size of %dx%d\n", path, width, height);
        return false;
    }
    uint8_t* pixels = out.bitmap.Pixels();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = r.rows.data() + size_t(y) * r.rowBytes;
        for (int32_t x = 0; x < width; ++x)
            if (src[x] >= colors) {
                ctx.Fail("  Error: bitmap file '%s' uses colour index %d but its colour table holds %d colours\n",
                    path, src[x], colors);
                return false;
            }
        std::memcpy(pixels + size_t(height - 1 - y) * size_t(stride), src, size_t(width));
    }
    return true;
}

bool PixReadPng(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ctx.Fail("Cannot open input file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ctx.Progress("Opened input file %s\n", path.c_str());
    bool ok = PixReadPngStream(ctx, f, path, withPalette, out);
    std::fclose(f);
    return ok;
}
