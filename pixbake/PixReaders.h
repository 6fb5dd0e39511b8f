// Readers of the two input formats: BMP with a colour table (1, 4 or 8 bits
// a pixel, uncompressed) and GIF (87a, 89a, colour tables of 2 to 256
// entries). Each yields an unencoded bitmap record (one byte a pixel, the
// file's colour indices) and the source palette: the BMP's own table, or the
// GIF's padded to 256 entries.
#pragma once

#include "PixContext.h"
#include "qelbitmap/QelBitmap.h"

struct PixPicture {
    QelBitmap bitmap;
    QelRgbPalette palette;
};

// Readers over an open stream; name is used in the messages. withPalette:
// the bitmap record carries the palette ("-nopal " absent).
bool PixReadBmpStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out);
bool PixReadGifStream(PixContext& ctx, FILE* f, const std::string& name, bool withPalette, PixPicture& out);

// Open, read and close a file.
bool PixReadBmp(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out);
bool PixReadGif(PixContext& ctx, const std::string& path, bool withPalette, PixPicture& out);

// Widens every row to a multiple of 4 pixels filled with the key colour.
void PixAlignWidth(PixContext& ctx, QelBitmap& bitmap);

// GIF's LZW decoder: decodes the image data that follows an image
// descriptor (minimum code size byte and sub-blocks) into out, storing at
// most limit bytes. Returns the number of bytes the data produced (which may
// exceed limit), or -1 when the minimum code size is not usable.
int64_t PixGifDecodeLzw(PixContext& ctx, FILE* f, std::vector<uint8_t>& out, uint64_t limit);
