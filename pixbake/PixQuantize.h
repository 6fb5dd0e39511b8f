// A palette made from a true-colour picture ("-quantize N").
#pragma once

#include "PixReaders.h"

// Whether this build can make palettes (the quantizer library was found).
bool PixCanQuantize();

// Makes the colours of an N-entry palette for the picture: N - 1 colours for
// its opaque pixels (alpha 128 or more), so that the key colour's entry can
// stay free and no drawn pixel becomes transparent by accident. false after
// the message.
bool PixQuantizePalette(PixContext& ctx, const PixPicture& picture, int colors, QelRgbPalette& out);

// Runs "-quantize N" on a true-colour picture: makes the palette, maps the
// pixels onto its colours (never onto the key colour's entry, which stays
// black) and gives the picture that palette. false after the message.
bool PixQuantize(PixContext& ctx, PixPicture& picture, const std::string& value, bool withPalette);
