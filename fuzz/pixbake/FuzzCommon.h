// Runs one reader over fuzz input held in memory, with the log thrown away.
#pragma once

#include "PixMapping.h"
#include "PixTrueColor.h"

#include <cstdio>

// What the driver does after a reader succeeded: a true-colour picture is
// mapped onto a fixed palette first, then the width is aligned, the picture
// encoded and the record validated.
inline void FuzzAfterReading(PixContext& ctx, PixPicture& picture)
{
    if (picture.trueColor) {
        QelRgbPalette palette = QelRgbPalette::Create(16);
        for (int i = 0; i < 16; ++i)
            palette.m_Entries[size_t(i)] = {uint8_t(i * 17), uint8_t(255 - i * 17), uint8_t(i * 5), 0};
        if (!PixMapTrueColor(ctx, picture, palette, "fuzz.pal", true))
            return;
    }
    PixAlignWidth(ctx, picture.bitmap);
    PixEncode(ctx, picture.bitmap, PixTransparentShare(ctx, picture), -1, 80);
    QelBitmap::Validate(picture.bitmap.m_Data.data(), picture.bitmap.m_Data.size(), nullptr);
}

template <typename Reader>
void FuzzOneReader(const uint8_t* data, size_t size, Reader read)
{
    if (size == 0)
        return;
    PixCommandLine cmd({"pixbake"});
    FILE* sink = std::fopen("/dev/null", "w");
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (sink && in) {
        PixContext ctx(cmd, sink, sink);
        // Canvas sizes the record allows but a fuzzer's memory does not.
        ctx.m_MaxPixels = 1 << 16;
        read(ctx, in);
    }
    if (in)
        std::fclose(in);
    if (sink)
        std::fclose(sink);
}
