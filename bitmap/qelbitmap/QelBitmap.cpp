/*
 * Builds, checks and decodes two little-endian byte records: an RGB palette marked CMAP and a
 * bitmap of one byte per pixel marked BMAP. Two run-length encoders turn packed rows into data
 * plus a table of line ends. Validation and decoding share one structural check, which decodes
 * each encoded line without output, so offsets and lengths are bounded before pixels are written.
 * A line table offset of zero marks a raw record in both. Outside bytes enter through
 * QelCheckAndDecodeBitmap, which validates, copies and then decodes.
 */
#include "QelBitmap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: the first only measures, the second writes into a string of that length.
// An empty result or a formatting error gives an empty string.
std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

// Assembles the value byte by byte, so p needs no alignment and the host's byte order doesn't
// matter: 01 02 00 00 gives 1 + 2 * 256 = 513. The casts to uint32_t keep the shift by 24 out of
// signed arithmetic.
int32_t Load32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

uint16_t Load16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void Store32(uint8_t* p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

} // namespace

// ---- palette ----

QelRgbPalette QelRgbPalette::Create(int n)
{
    QelRgbPalette p;
    // A count of 0 asks for the largest palette, not for an empty one.
    p.m_Entries.resize(n == 0 ? QEL_MAX_COLORS : static_cast<size_t>(n));
    return p;
}

// Linear search for the smallest squared RGB distance within lo..hi, clamped to the palette. An
// exact match ends it at once, and on a tie the lowest index wins because only a smaller distance
// replaces the best. An empty range gives 0.
int QelRgbPalette::NearestColor(uint8_t r, uint8_t g, uint8_t b, int lo, int hi) const
{
    if (m_Version != 1)
        return 1;
    int first = lo < 0 ? 0 : lo;
    int last = hi < NumColors() - 1 ? hi : NumColors() - 1;
    int best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (int i = first; i <= last; ++i) {
        const QelRgbEntry& e = m_Entries[static_cast<size_t>(i)];
        int dr = int(e.red) - r, dg = int(e.green) - g, db = int(e.blue) - b;
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        if (d == 0)
            return i;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Layout: marker at 0, version at 4, reserved word at 6, color count at 8, then four bytes per
// entry from 12 on, so entry 2 starts at byte 20.
std::vector<uint8_t> QelRgbPalette::Serialize() const
{
    std::vector<uint8_t> out(QEL_PALETTE_HEADER_SIZE + 4 * m_Entries.size());
    std::memcpy(out.data(), "CMAP", 4);
    out[4] = uint8_t(m_Version);
    out[5] = uint8_t(m_Version >> 8);
    out[6] = uint8_t(m_Reserved);
    out[7] = uint8_t(m_Reserved >> 8);
    Store32(out.data() + 8, NumColors());
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        out[12 + 4 * i] = m_Entries[i].red;
        out[13 + 4 * i] = m_Entries[i].green;
        out[14 + 4 * i] = m_Entries[i].blue;
        out[15 + 4 * i] = m_Entries[i].flags;
    }
    return out;
}

// A size of 0 means that the size is not known: the length tests are skipped, and the caller must
// guarantee a readable header.
bool QelRgbPalette::Validate(const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return false;
    if (size != 0 && size < size_t(QEL_PALETTE_HEADER_SIZE))
        return false;
    int32_t n = Load32(data + 8);
    // The count is bounded before it is multiplied below, so the size computation can't overflow.
    if (n < 0 || n > QEL_MAX_COLORS)
        return false;
    if (size != 0 && size < size_t(4 * n + QEL_PALETTE_HEADER_SIZE))
        return false;
    return Load16(data + 4) < 2 && Load16(data + 6) == 0 && std::memcmp(data, "CMAP", 4) == 0;
}

// ---- bitmap record ----

int64_t QelUnencodedRecordSize(int64_t stride, int64_t height, int64_t numColors)
{
    if (stride <= 0 || height <= 0 || numColors < 0 || numColors > QEL_MAX_COLORS)
        return -1;
    if (stride > QEL_MAX_RECORD_SIZE || height > QEL_MAX_RECORD_SIZE)
        return -1;
    int64_t pixels = stride * height; // both below 2^31: no overflow in 64 bits
    if (pixels > QEL_MAX_RECORD_SIZE)
        return -1;
    // Each color takes five bytes: four for its palette entry and one in the table behind the
    // pixels. Stride 10, height 4 and 2 colors give the header plus 10 + 40 bytes.
    int64_t total = QEL_BITMAP_HEADER_SIZE + 5 * numColors + pixels;
    // Room for the line table too, so that an encoded record always fits.
    if (total + 4 * height > QEL_MAX_RECORD_SIZE)
        return -1;
    return total;
}

bool QelBitmap::CreateUnencoded(int32_t width, int32_t height, int32_t stride, const QelRgbPalette* palette)
{
    // Cleared before the checks, so a refused size leaves an empty record and not the previous
    // bitmap.
    m_Data.clear();
    int32_t n = palette ? palette->NumColors() : 0;
    if (width <= 0 || stride < width)
        return false;
    int64_t total = QelUnencodedRecordSize(stride, height, n);
    if (total < 0)
        return false;
    // The zero fill also sets the fields not written below. The line table offset at 24 stays 0,
    // which marks the pixels as not encoded.
    m_Data.assign(static_cast<size_t>(total), 0);
    std::memcpy(m_Data.data(), "BMAP", 4);
    m_Data[4] = 2;
    Put32(8, width);
    Put32(12, height);
    int32_t pixelOffset = QEL_BITMAP_HEADER_SIZE + 4 * n;
    // Fits in 32 bits because QelUnencodedRecordSize has already refused a larger product.
    int32_t pixelSize = stride * height;
    Put32(16, pixelOffset);
    // Without colors the offset must be 0, since Validate rejects a record that has a table offset
    // but no colors.
    Put32(20, n ? pixelOffset + pixelSize : 0);
    Put32(28, n);
    Put32(32, pixelSize);
    for (int32_t i = 0; i < n; ++i) {
        const QelRgbEntry& e = palette->m_Entries[static_cast<size_t>(i)];
        uint8_t* p = m_Data.data() + QEL_BITMAP_HEADER_SIZE + 4 * i;
        p[0] = e.red;
        p[1] = e.green;
        p[2] = e.blue;
        p[3] = 0;
    }
    return true;
}

// Palette entries follow the header directly. The index is not checked, so i must be below the
// record's color count.
QelRgbEntry QelBitmap::Color(int i) const
{
    const uint8_t* p = m_Data.data() + QEL_BITMAP_HEADER_SIZE + 4 * i;
    return {p[0], p[1], p[2], p[3]};
}

void QelBitmap::SetColor(int i, const QelRgbEntry& e)
{
    uint8_t* p = m_Data.data() + QEL_BITMAP_HEADER_SIZE + 4 * i;
    p[0] = e.red;
    p[1] = e.green;
    p[2] = e.blue;
    p[3] = 0;
}

// These accessors take byte offsets into the record and check no bounds: m_Data must already reach
// past the field.
int32_t QelBitmap::Get32(size_t at) const { return Load32(m_Data.data() + at); }
uint16_t QelBitmap::Get16(size_t at) const { return Load16(m_Data.data() + at); }
void QelBitmap::Put32(size_t at, int32_t v) { Store32(m_Data.data() + at, v); }
void QelBitmap::Put16(size_t at, uint16_t v)
{
    m_Data[at] = uint8_t(v);
    m_Data[at + 1] = uint8_t(v >> 8);
}

// ---- run-length encodings ----

QelRleResult QelEncodeRleFull(const uint8_t* pixels, int32_t width, int32_t height)
{
    QelRleResult r;
    r.lines.reserve(static_cast<size_t>(height));
    // A byte below 0xC0 stands for one pixel; 0xC0 + n means that the next byte repeats n times. A
    // single pixel of 0xC0 or more therefore needs the pair form too: 5 5 5 200 becomes C3 05 C1
    // C8.
    auto flush = [&r](int n, uint8_t v) {
        if (n == 1 && v < 0xC0) {
            r.data.push_back(v);
        } else {
            r.data.push_back(uint8_t(0xC0 + n));
            r.data.push_back(v);
        }
    };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * size_t(width);
        // Reads the first pixel without a test, so width must be at least 1.
        uint8_t value = row[0];
        int run = 1;
        for (int32_t x = 1; x < width; ++x) {
            if (row[x] == value) {
                // The count has six bits, so 63 is the longest run. The next equal pixel writes
                // the full run as 0xFF and starts a new one with itself: 70 equal pixels give FF v
                // C7 v.
                if (run == 63) {
                    r.data.push_back(0xFF);
                    r.data.push_back(value);
                    run = 1;
                } else {
                    ++run;
                }
            } else {
                flush(run, value);
                value = row[x];
                run = 1;
            }
        }
        flush(run, value);
        // The table holds the end of each line in the data, not its start. A line starts where the
        // one before it ended, the first at 0.
        r.lines.push_back(static_cast<int32_t>(r.data.size()));
    }
    return r;
}

QelRleResult QelEncodeRleTransparency(const uint8_t* pixels, int32_t width, int32_t height, uint8_t key)
{
    // Runs of the key color become one byte, 1 to 127. Other pixels are copied in groups behind a
    // byte of 0x80 plus their number. With key 0, the row 0 0 7 8 0 becomes 02 82 07 08 01.
    QelRleResult r;
    r.lines.reserve(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * size_t(width);
        int32_t x = 0;
        while (x < width) {
            int count = 0;
            while (x < width && row[x] == key) {
                // A longer key run is split when its 128th pixel arrives: 130 key pixels give 7F
                // 03.
                if (count == 127) {
                    r.data.push_back(0x7F);
                    count = 0;
                }
                ++count;
                ++x;
            }
            // A zero byte is not written for an empty run, because the decoder refuses it.
            if (count)
                r.data.push_back(uint8_t(count));
            if (x >= width)
                break;
            // The group's length isn't known yet, so a placeholder is pushed and filled in later.
            // Its position is kept as an index, since push_back may move the buffer.
            size_t header = r.data.size();
            r.data.push_back(0);
            int group = 0;
            while (x < width && row[x] != key) {
                // A full group gets its final header, 0xFF for 0x80 + 127, and the current pixel
                // opens the next group.
                if (group == 127) {
                    r.data[header] = 0xFF;
                    header = r.data.size();
                    r.data.push_back(0);
                    group = 0;
                }
                r.data.push_back(row[x]);
                ++group;
                ++x;
            }
            // The group holds at least one pixel here: the row hasn't ended and the current pixel
            // isn't the key, so the header is at least 0x81.
            r.data[header] = uint8_t(0x80 + group);
        }
        r.lines.push_back(static_cast<int32_t>(r.data.size()));
    }
    return r;
}

// Decodes one line and succeeds only if it fills exactly width pixels. With out null it just
// checks. On failure, out may already hold part of the line.
bool QelDecodeRleLine(uint8_t flags, const uint8_t* line, size_t len, int32_t width, uint8_t* out)
{
    size_t at = 0;
    int64_t x = 0;
    if (flags & QEL_BITMAP_RLE_FULL) {
        while (at < len) {
            uint8_t b = line[at++];
            if (b < 0xC0) {
                if (x >= width)
                    return false;
                if (out)
                    out[x] = b;
                ++x;
                continue;
            }
            int n = b & 0x3F;
            // A repeat code needs its value byte inside the line and room for the whole run, both
            // tested before anything is written.
            if (at >= len || x + n > width)
                return false;
            uint8_t v = line[at++];
            if (out)
                std::memset(out + x, v, size_t(n));
            x += n;
        }
    } else if (flags & QEL_BITMAP_RLE_TRANSPARENCY) {
        while (at < len) {
            uint8_t b = line[at++];
            if (b < 0x80) {
                if (b == 0 || x + b > width)
                    return false;
                // Key pixels are skipped, not written, so the caller must have filled out with the
                // key color beforehand.
                x += b;
                continue;
            }
            size_t n = b - 0x80u;
            // Tests the group against the remaining input as well as the remaining width, because
            // the copy below reads and writes n bytes.
            if (n == 0 || at + n > len || x + int64_t(n) > width)
                return false;
            if (out)
                std::memcpy(out + x, line + at, n);
            at += n;
            x += int64_t(n);
        }
    } else {
        return false;
    }
    return x == width;
}

namespace {

// Structural check of an encoded record against its size; used by the
// validation and by the decoder. Offsets come from the record and are
// untrusted until checked here.
bool CheckEncoded(const uint8_t* data, size_t size, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    // Reads header fields without a size test: both callers have made sure that a whole header is
    // there.
    int32_t width = Load32(data + 8), height = Load32(data + 12);
    int32_t pixelOffset = Load32(data + 16), lineOffset = Load32(data + 24), pixelSize = Load32(data + 32);
    uint8_t flags = data[5];
    if ((flags & QEL_BITMAP_RLE_FULL) && (flags & QEL_BITMAP_RLE_TRANSPARENCY))
        return fail("both encoding flags set");
    if (!(flags & (QEL_BITMAP_RLE_FULL | QEL_BITMAP_RLE_TRANSPARENCY)))
        return fail("line table but no encoding flag");
    if (width <= 0 || height <= 0 || pixelSize < 0 || lineOffset < QEL_BITMAP_HEADER_SIZE || pixelOffset < 0)
        return fail("invalid sizes or offsets");
    // Computed in 64 bits, so a huge offset or height from the record can't wrap around and pass
    // the test.
    if (int64_t(lineOffset) + 4 * int64_t(height) > int64_t(size))
        return fail("line table outside the record");
    if (int64_t(pixelOffset) + pixelSize > int64_t(size))
        return fail("pixel data outside the record");
    int32_t start = 0;
    for (int32_t k = 0; k < height; ++k) {
        // Ends must not decrease or pass the pixel data. With a table of 4 and 9, the lines are
        // bytes 0 to 3 and 4 to 8, and the pixel data size must be 9.
        int32_t end = Load32(data + lineOffset + 4 * size_t(k));
        if (end < start || end > pixelSize)
            return fail("invalid line table");
        if (!QelDecodeRleLine(flags, data + pixelOffset + start, size_t(end - start), width, nullptr))
            return fail("encoded line does not decode to the width");
        start = end;
    }
    if (start != pixelSize)
        return fail("line table does not end at the pixel data size");
    return true;
}

} // namespace

// Reports problems through sink, which may be empty. With size 0 only header fields are checked,
// so data must point to a complete header.
bool QelBitmap::Validate(const uint8_t* data, size_t size, const QelMessageSink& sink)
{
    auto say = [&sink](const std::string& text) {
        if (sink)
            sink(text);
    };
    if (data == nullptr) {
        say("Attempt to use NULL QelBitmap pointer\n");
        return false;
    }
    const void* address = data;
    if (size != 0 && size < size_t(QEL_BITMAP_HEADER_SIZE)) {
        say(Format("QelBitmap %p: size=%d bytes but must be %d bytes\n", address, int(size), QEL_BITMAP_HEADER_SIZE));
        return false;
    }
    if (std::memcmp(data, "BMAP", 4) != 0) {
        say(Format("QelBitmap %p: invalid file type marker\n", address));
        return false;
    }
    uint8_t flags = data[5];
    uint16_t key = Load16(data + 6);
    int32_t width = Load32(data + 8), height = Load32(data + 12);
    int32_t xlat = Load32(data + 20), lines = Load32(data + 24), colors = Load32(data + 28);
    if (colors == 0 && xlat != 0) {
        say(Format("QelBitmap %p: no colors but XlatTableOffset!=0\n", address));
        return false;
    }
    // The key color must be an index into the palette. A negative color count fails here too, as
    // any key is larger.
    if (colors != 0 && key >= colors) {
        say(Format("QelBitmap %p: invalid key color\n", address));
        return false;
    }
    // This contradiction and the zero dimensions below are only reported; neither returns false at
    // this point.
    if ((flags & QEL_BITMAP_OPAQUE) && (flags & QEL_BITMAP_RLE_TRANSPARENCY))
        say(Format("QelBitmap %p: OPAQUE and yet transparency RLE encoded!\n", address));
    if (width == 0 || height == 0)
        say(Format("QelBitmap %p: zero width or height\n", address));
    if (size == 0)
        return true;
    if (colors < 0 || colors > QEL_MAX_COLORS) {
        say(Format("QelBitmap %p: invalid number of colors %d\n", address, colors));
        return false;
    }
    if (lines != 0) {
        // An encoded record is usually much smaller than its raw pixels: check
        // that its line table and every encoded line fit the given size instead.
        std::string why;
        if (!CheckEncoded(data, size, &why)) {
            say(Format("QelBitmap %p: damaged encoded pixel data (%s)\n", address, why.c_str()));
            return false;
        }
        return true;
    }
    int64_t need = ((int64_t(width) + 3) & ~int64_t(3)) * height + 5 * int64_t(colors) + QEL_BITMAP_HEADER_SIZE;
    if (int64_t(size) < need) {
        say(Format("QelBitmap %p: size=%d bytes but must be %lld bytes\n", address, int(size), static_cast<long long>(need)));
        return false;
    }
    return true;
}

// Writes the rows to pixels without gaps, width bytes each. The checks come before the first
// write, so pixels is unchanged when this returns false.
bool QelDecodeBitmap(const QelBitmap& bitmap, std::vector<uint8_t>& pixels)
{
    const std::vector<uint8_t>& d = bitmap.m_Data;
    if (d.size() < size_t(QEL_BITMAP_HEADER_SIZE) || std::memcmp(d.data(), "BMAP", 4) != 0)
        return false;
    int32_t width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0 || int64_t(width) * height > QEL_MAX_RECORD_SIZE)
        return false;
    size_t w = size_t(width);
    if (bitmap.LineTableOffset() == 0) {
        int64_t need = int64_t(width) * height;
        if (bitmap.PixelDataOffset() < 0 || bitmap.PixelDataSize() < need
            || int64_t(bitmap.PixelDataOffset()) + need > int64_t(d.size()))
            return false;
        pixels.assign(bitmap.Pixels(), bitmap.Pixels() + need);
        return true;
    }
    // Repeated here because a bitmap can be passed in without having gone through Validate.
    if (!CheckEncoded(d.data(), d.size(), nullptr))
        return false;
    // Transparency runs write nothing, so the pixels they skip must already hold the key color.
    pixels.assign(w * size_t(height), uint8_t(bitmap.KeyColor()));
    const uint8_t* lines = d.data() + bitmap.LineTableOffset();
    int32_t start = 0;
    for (int32_t k = 0; k < height; ++k) {
        int32_t end = Load32(lines + 4 * size_t(k));
        // The result can be ignored: CheckEncoded has just decoded the same lines with the same
        // width.
        QelDecodeRleLine(bitmap.Flags(), bitmap.Pixels() + start, size_t(end - start), width, pixels.data() + w * size_t(k));
        start = end;
    }
    return true;
}

bool QelCheckAndDecodeBitmap(const uint8_t* data, size_t size, const QelMessageSink& sink, QelBitmap& bitmap,
                             std::vector<uint8_t>& pixels)
{
    // Both outputs are emptied first, so a refused record leaves no pixels or bytes from an
    // earlier call.
    pixels.clear();
    bitmap.m_Data.clear();
    // Size 0 would mean "no size given" to the validation: an empty record is
    // refused before it.
    if (data != nullptr && size == 0)
        return false;
    if (!QelBitmap::Validate(data, size, sink))
        return false;
    // The record is copied, so the caller's buffer isn't needed afterwards.
    bitmap.m_Data.assign(data, data + size);
    // This can still fail after a successful validation, for example on a raw record of zero
    // width. bitmap then keeps the record while pixels stays empty.
    return QelDecodeBitmap(bitmap, pixels);
}
