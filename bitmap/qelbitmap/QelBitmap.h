// The engine's bitmap ("BMAP") and palette ("CMAP") records, their run-length
// encodings, validation and the nearest-colour search. Shared by the bitmap
// compiler, the bitmap plug-in's preview and the display driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int32_t QEL_BITMAP_HEADER_SIZE = 36;
constexpr int32_t QEL_PALETTE_HEADER_SIZE = 12;
constexpr int32_t QEL_MAX_COLORS = 256;

// Flags of a QelBitmap.
constexpr uint8_t QEL_BITMAP_RLE_FULL = 1;
constexpr uint8_t QEL_BITMAP_RLE_TRANSPARENCY = 2;
constexpr uint8_t QEL_BITMAP_OPAQUE = 4;

// Messages of the validation go wherever the caller routes them.
using QelMessageSink = std::function<void(const std::string&)>;

struct QelRgbEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
};

class QelRgbPalette {
public:
    uint16_t m_Version = 1;
    uint16_t m_Reserved = 0;
    std::vector<QelRgbEntry> m_Entries; // m_Entries.size() is the record's NumColors

    // An empty (black) palette for n colours; 0 means 256. n must be 0 to 256.
    static QelRgbPalette Create(int n);

    int32_t NumColors() const { return static_cast<int32_t>(m_Entries.size()); }

    // Index of the entry nearest to (r, g, b) within lo..hi (inclusive): squared
    // distance, an exact match ends the search, ties go to the lower index.
    int NearestColor(uint8_t r, uint8_t g, uint8_t b, int lo, int hi) const;

    // The record as written to a ".pal" file: 12 + 4 x NumColors bytes.
    std::vector<uint8_t> Serialize() const;

    // Checks a record in memory; size 0 means the caller gives no size.
    static bool Validate(const uint8_t* data, size_t size);
};

// Largest value a record's signed 32-bit size and offset fields can hold.
constexpr int64_t QEL_MAX_RECORD_SIZE = INT32_MAX;

// Size of an unencoded record with a palette of numColors entries (and its
// translation table when numColors is not 0), or -1 when the sizes do not fit
// the record's 32-bit fields or are not positive.
int64_t QelUnencodedRecordSize(int64_t stride, int64_t height, int64_t numColors);

class QelBitmap {
public:
    std::vector<uint8_t> m_Data; // the whole record, byte for byte

    // A zero-filled unencoded record: rows of stride bytes, Width = width.
    // palette null: no palette (NumColors 0, no translation table).
    // Returns false when the sizes are out of range (the record stays empty).
    bool CreateUnencoded(int32_t width, int32_t height, int32_t stride, const QelRgbPalette* palette);

    uint8_t Version() const { return m_Data[4]; }
    uint8_t Flags() const { return m_Data[5]; }
    uint16_t KeyColor() const { return Get16(6); }
    int32_t Width() const { return Get32(8); }
    int32_t Height() const { return Get32(12); }
    int32_t PixelDataOffset() const { return Get32(16); }
    int32_t XlatTableOffset() const { return Get32(20); }
    int32_t LineTableOffset() const { return Get32(24); }
    int32_t NumColors() const { return Get32(28); }
    int32_t PixelDataSize() const { return Get32(32); }

    void SetFlags(uint8_t v) { m_Data[5] = v; }
    void SetKeyColor(uint16_t v) { Put16(6, v); }
    void SetWidth(int32_t v) { Put32(8, v); }
    void SetLineTableOffset(int32_t v) { Put32(24, v); }

    uint8_t* Pixels() { return m_Data.data() + PixelDataOffset(); }
    const uint8_t* Pixels() const { return m_Data.data() + PixelDataOffset(); }
    QelRgbEntry Color(int i) const;
    void SetColor(int i, const QelRgbEntry& e); // i below NumColors; the fourth byte stays 0

    int32_t Get32(size_t at) const;
    uint16_t Get16(size_t at) const;
    void Put32(size_t at, int32_t v);
    void Put16(size_t at, uint16_t v);

    // Checks a record in memory; size 0 means the caller gives no size.
    // Messages carry the record's address for "%p".
    static bool Validate(const uint8_t* data, size_t size, const QelMessageSink& sink);
};

// Encoded pixel data and line table (running end offsets, one per row).
struct QelRleResult {
    std::vector<uint8_t> data;
    std::vector<int32_t> lines;
};

// Encoders over height rows of width bytes each, in file order.
QelRleResult QelEncodeRleFull(const uint8_t* pixels, int32_t width, int32_t height);
QelRleResult QelEncodeRleTransparency(const uint8_t* pixels, int32_t width, int32_t height, uint8_t key);

// Decodes one encoded line into exactly width pixels. Skipped (transparent)
// pixels are left as they are in out; out null only checks the line. False when the line does not decode to
// exactly width pixels within len bytes.
bool QelDecodeRleLine(uint8_t flags, const uint8_t* line, size_t len, int32_t width, uint8_t* out);

// Decodes a whole record (raw or encoded) into Width x Height pixels, rows in
// file order; skipped pixels get the key colour. False when the record is
// damaged; never reads outside m_Data.
bool QelDecodeBitmap(const QelBitmap& bitmap, std::vector<uint8_t>& pixels);

// What a consumer runs before drawing a record of size bytes: the validation
// against that real size (messages to sink), then the whole decode. False
// when either refuses; bitmap then holds the record, pixels what was decoded.
bool QelCheckAndDecodeBitmap(const uint8_t* data, size_t size, const QelMessageSink& sink, QelBitmap& bitmap,
                             std::vector<uint8_t>& pixels);
