// Readers of the input formats: BMP (indexed at 1, 4 or 8 bits a pixel,
// uncompressed or run-length encoded; true colour at 16, 24 or 32 bits), GIF
// (87a, 89a, colour tables of 2 to 256 entries) and PNG (indexed at 1, 2, 4
// or 8 bits; grey, RGB and RGBA as true colour). An indexed picture yields an
// unencoded bitmap record (one byte a pixel, the file's colour indices) and
// the source palette: the file's own table, a GIF's padded to 256 entries. A
// true-colour picture yields its pixels only; a palette maps them later.
#pragma once

#include "PixContext.h"
#include "qelbitmap/QelBitmap.h"

struct PixPicture {
    QelBitmap bitmap;
    QelRgbPalette palette;
    // A true-colour picture has no record yet: width x height pixels of red,
    // green, blue and alpha, rows bottom-up as in the record.
    bool trueColor = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The colour index the file marks as fully transparent, or -1.
    int transparentIndex = -1;
};

// Readers over an open stream; name is used in the messages. withPalette:
// the bitmap record carries the palette ("-nopal " absent).
bool PixReadBmpStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out);
bool PixReadGifStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out);
bool PixReadPngStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out);

// Open, read and close a file.
bool PixReadBmp(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out);
bool PixReadGif(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out);
bool PixReadPng(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out);

// Widens every row to a multiple of 4 pixels filled with the key colour.
void PixAlignWidth(PixContext& ctx, QelBitmap& bitmap);

// Where the GIF decoder puts an image's pixels: only the rows and columns
// that show on the screen are kept, in decoded order, so that an image far
// larger than the screen costs no memory beyond what shows.
struct PixGifRows {
    int32_t width = 0;               // of the image
    int32_t visibleWidth = 0;        // columns kept of each kept row
    std::vector<uint8_t> keep;       // per decoded row: 1 when it shows
    std::vector<uint8_t> pixels;     // the kept rows, visibleWidth each

    // Internal state of the decoder.
    int64_t x = 0, row = 0;
    uint8_t* current = nullptr;
};

// GIF's LZW decoder: decodes the image data that follows an image
// descriptor (minimum code size byte and sub-blocks) into rows, storing at
// most limit pixels. Returns the number of pixels the data produced (which
// may exceed limit), or -1 after the message when the data cannot be decoded
// (no data, an unusable minimum code size, an invalid code).
int64_t PixGifDecodeLzw(PixContext& ctx, FILE* f, PixGifRows& rows, uint64_t limit);
