/*
 * Feeds raw bytes to the BMP reader and, if it accepts them, aligns and encodes the picture, then
 * checks the resulting record against its real size.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneReader(data, size, [](PixContext& ctx, FILE* in) {
        PixPicture picture;
        if (PixReadBmpStream(ctx, in, "fuzz.bmp", true, picture)) {
            PixAlignWidth(ctx, picture.bitmap);
            PixEncode(ctx, picture.bitmap, PixTransparentShare(ctx, picture), -1, 80);
            QelBitmap::Validate(picture.bitmap.m_Data.data(), picture.bitmap.m_Data.size(), nullptr);
        }
    });
    return 0;
}
