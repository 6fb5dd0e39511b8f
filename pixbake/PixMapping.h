// Palette steps of a compiler run, in the order the driver calls them:
// external palette mapping, (width alignment), key colour and colour-to-key
// mapping, system colour removal, transparent share; then the encoding.
#pragma once

#include "PixReaders.h"

// Reads an outside palette file ("-palmap"); false after the message.
bool PixReadPaletteStream(PixContext& ctx, FILE* f, const std::string& name, QelRgbPalette& out);

// false when "-palmap" is given and the bitmap could not be mapped wholly
// onto that palette, or when a true-colour picture has no palette to map
// onto (message already written): the run then fails. An indexed picture
// keeps its own colours in the record's palette block; a true-colour one
// becomes indexed on the outside palette, which its record carries
// (withPalette).
bool PixMapToPalette(PixContext& ctx, PixPicture& picture, bool withPalette);
void PixMapToKey(PixContext& ctx, PixPicture& picture);
// false when an index outside the source palette ended the removal.
bool PixRemoveSystemColors(PixContext& ctx, PixPicture& picture);
double PixTransparentShare(PixContext& ctx, const PixPicture& picture);

// mode -1: autodetect. level: percentage.
void PixEncode(PixContext& ctx, QelBitmap& bitmap, double share, int mode, int level);

// Rebuilds an unencoded record in the encoded block order with the given
// encoding; false (record unchanged) when the result would not fit.
bool PixApplyEncoding(QelBitmap& bitmap, const QelRleResult& rle, uint8_t flag);
