// An 8-bit pixel buffer that the engine draws into: rows bottom-up (invert
// flag 0) or top-down, an attached palette, engine bitmaps drawn clipped, and a
// screenshot as the bytes of a .bmp file.
#pragma once

#include "qelbitmap/QelBitmap.h"
#include "TavTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class QelRenderBuffer {
public:
    QelRenderBuffer() = default;
    ~QelRenderBuffer();
    QelRenderBuffer(const QelRenderBuffer&) = delete;
    QelRenderBuffer& operator=(const QelRenderBuffer&) = delete;

    // Takes pixel memory it does not own. An odd width is rounded up to the
    // next multiple of 4. Fails when byteSize is below width x height.
    enumOK Create(uint8_t* pixels, int width, int height, size_t byteSize, int pitch, int invert);
    void Fill(uint8_t color);
    // Draws an engine bitmap record (validated by the caller's size) centred at
    // (cx, cy), display coordinates; key-coloured pixels are left out when
    // transparent is set or the record is run-length encoded.
    void DrawBitmap(const uint8_t* record, size_t size, int cx, int cy, bool transparent);
    // The same with the bitmap's top-left corner at (left, top). Any position
    // is safe: the clipping is done in 64 bits, so a corner far outside the
    // buffer (a script's coordinates at the integer limits) draws nothing.
    void DrawBitmapAt(const uint8_t* record, size_t size, int64_t left, int64_t top, bool transparent);

    int GetSizeX() const { return m_SizeX; }
    int GetSizeY() const { return m_SizeY; }
    int GetPitch() const { return m_Pitch; }
    int GetInvertFlag() const { return m_Invert; }
    uint8_t* GetPixels() const { return m_pPixels; }
    // The byte of display pixel (x, y); none outside the buffer.
    uint8_t* PixelAt(int x, int y) const;
    const QelRgbPalette* GetPalette() const { return m_pPalette; }
    void SetPalette(const QelRgbPalette* palette, bool own);

    // A .bmp file image of the buffer with the palette's colours (grey without
    // one): new[] bytes, the caller's; *size gets their count.
    uint8_t* ScreenShot(size_t* size, int flag) const;

private:
    void ReleasePalette();

    uint8_t* m_pPixels = nullptr;
    size_t m_ByteSize = 0;
    int m_SizeX = 0, m_SizeY = 0, m_Pitch = 0, m_Invert = 0;
    const QelRgbPalette* m_pPalette = nullptr;
    bool m_OwnPalette = false;
};
