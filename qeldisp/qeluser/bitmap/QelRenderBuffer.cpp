/*
 * Draws 8-bit palette indices into pixel memory that belongs to the caller and exports the picture
 * as a .bmp image. Until Create succeeds the pixel pointer is null and drawing does nothing.
 * Create fixes the size, pitch and row order, which PixelAt turns into addresses for both bitmap
 * drawing and the screenshot. Drawing copies indices without looking at the palette, which matters
 * just for the screenshot's colour table.
 */
#include "qeluser/bitmap/QelRenderBuffer.h"

#include <algorithm>
#include <cstring>

QelRenderBuffer::~QelRenderBuffer()
{
    ReleasePalette();
}

enumOK QelRenderBuffer::Create(uint8_t* pixels, int width, int height, size_t byteSize, int pitch, int invert)
{
    // Even widths stay as they are: 6 remains 6, while 5 becomes 5 / 4 * 4 + 4 = 8. The checks
    // below use the rounded width.
    if (width % 2 != 0)
        width = width / 4 * 4 + 4;
    if (pixels == nullptr || width <= 0 || height <= 0 || byteSize < size_t(width) * size_t(height))
        return TAV_FAILURE;
    if (pitch != 0 && (pitch < width || byteSize < size_t(pitch) * size_t(height)))
        return TAV_FAILURE;
    // Reached once the checks have passed, so a failed call keeps the old buffer and palette. A
    // successful one drops the palette, so SetPalette has to come after Create.
    ReleasePalette();
    m_pPixels = pixels;
    m_ByteSize = byteSize;
    m_SizeX = width;
    m_SizeY = height;
    m_Invert = invert;
    m_Pitch = pitch != 0 ? pitch : width;
    return TAV_SUCCESS;
}

void QelRenderBuffer::Fill(uint8_t color)
{
    if (m_pPixels != nullptr)
        std::memset(m_pPixels, color, m_ByteSize);
}

uint8_t* QelRenderBuffer::PixelAt(int x, int y) const
{
    if (m_pPixels == nullptr || x < 0 || y < 0 || x >= m_SizeX || y >= m_SizeY)
        return nullptr;
    // With flag 0 and a height of 100, display row 0 is stored row 99.
    int row = m_Invert != 0 ? y : m_SizeY - 1 - y;
    return m_pPixels + size_t(row) * size_t(m_Pitch) + size_t(x);
}

void QelRenderBuffer::DrawBitmap(const uint8_t* record, size_t size, int cx, int cy, bool transparent)
{
    if (record == nullptr || size < size_t(QEL_BITMAP_HEADER_SIZE))
        return;
    QelBitmap header;
    header.m_Data.assign(record, record + QEL_BITMAP_HEADER_SIZE);
    // An odd size is centred exactly: width 5 at cx 10 starts at column 8 and ends at column 12.
    DrawBitmapAt(record, size, int64_t(cx) - header.Width() / 2, int64_t(cy) - header.Height() / 2, transparent);
}

void QelRenderBuffer::DrawBitmapAt(const uint8_t* record, size_t size, int64_t left, int64_t top, bool transparent)
{
    if (record == nullptr || size < size_t(QEL_BITMAP_HEADER_SIZE) || record[4] != 2 || m_pPixels == nullptr)
        return;
    QelBitmap bitmap;
    bitmap.m_Data.assign(record, record + size);
    std::vector<uint8_t> pixels;
    if (!QelDecodeBitmap(bitmap, pixels))
        return;
    const int64_t width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0 || pixels.size() < uint64_t(width) * uint64_t(height))
        return;
    bool encoded = bitmap.LineTableOffset() != 0;
    // A record with a line table skips its key colour whatever the caller asks; for the others the
    // opaque flag overrides transparent.
    bool skipKey = encoded || (transparent && (bitmap.Flags() & QEL_BITMAP_OPAQUE) == 0);
    uint8_t key = static_cast<uint8_t>(bitmap.KeyColor() & 0xFF);
    // The part of the bitmap inside the buffer, in bitmap columns and rows.
    const int64_t firstColumn = std::max<int64_t>(0, -left), lastColumn = std::min<int64_t>(width, m_SizeX - left);
    // With top -3 and height 10 in a tall buffer, rows 3 to 9 are drawn and row 3 lands on display
    // row 0.
    const int64_t firstRow = std::max<int64_t>(0, -top), lastRow = std::min<int64_t>(height, m_SizeY - top);
    if (firstColumn >= lastColumn || firstRow >= lastRow)
        return;
    for (int64_t r = firstRow; r < lastRow; ++r) {
        // Display row r of the bitmap is stored row height - 1 - r.
        const uint8_t* from = pixels.data() + size_t(height - 1 - r) * size_t(width);
        // The clipping above keeps both coordinates inside the buffer, so the casts to int lose
        // nothing and PixelAt does not return null.
        uint8_t* to = PixelAt(int(left + firstColumn), int(top + r));
        for (int64_t c = firstColumn; c < lastColumn; ++c, ++to)
            if (!skipKey || from[c] != key)
                *to = from[c];
    }
}

void QelRenderBuffer::SetPalette(const QelRgbPalette* palette, bool own)
{
    // Releasing here would delete an owned palette that is about to be kept, so the same pointer
    // just changes its ownership flag.
    if (palette == m_pPalette) {
        m_OwnPalette = own;
        return;
    }
    ReleasePalette();
    m_pPalette = palette;
    m_OwnPalette = own;
}

void QelRenderBuffer::ReleasePalette()
{
    if (m_OwnPalette)
        delete m_pPalette;
    m_pPalette = nullptr;
    m_OwnPalette = false;
}

namespace {
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

uint8_t* QelRenderBuffer::ScreenShot(size_t* size, int) const
{
    if (size == nullptr || m_pPixels == nullptr)
        return nullptr;
    size_t stride = (size_t(m_SizeX) + 3) & ~size_t(3);
    // File header, info header and 256 four-byte colours: the pixels start at byte 1078.
    size_t offset = 14 + 40 + 256 * 4;
    size_t total = offset + stride * size_t(m_SizeY);
    // The parentheses zero the block, which covers the header fields not written below, the fourth
    // byte of each colour and the row padding.
    auto* out = new uint8_t[total]();
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, uint32_t(total));
    Put32(out + 10, uint32_t(offset));
    uint8_t* info = out + 14;
    Put32(info, 40);
    Put32(info + 4, uint32_t(m_SizeX));
    Put32(info + 8, uint32_t(m_SizeY));  // bottom-up rows
    Put16(info + 12, 1);
    Put16(info + 14, 8);
    Put32(info + 20, uint32_t(stride * size_t(m_SizeY)));
    Put32(info + 32, 256);
    uint8_t* colors = info + 40;
    for (int i = 0; i < 256; ++i) {
        QelRgbEntry e{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        // A palette with fewer than 256 colours leaves the remaining indices grey.
        if (m_pPalette != nullptr && i < m_pPalette->NumColors())
            e = m_pPalette->m_Entries[size_t(i)];
        colors[4 * i] = e.blue;
        colors[4 * i + 1] = e.green;
        colors[4 * i + 2] = e.red;
    }
    for (int y = 0; y < m_SizeY; ++y) {
        // File row 0 is the bottom display row.
        const uint8_t* from = PixelAt(0, m_SizeY - 1 - y);
        std::memcpy(out + offset + size_t(y) * stride, from, size_t(m_SizeX));
    }
    *size = total;
    return out;
}
