/*
 * Feeds raw bytes to the GIF reader, then aligns and encodes an accepted picture and decodes it
 * again, so the decoder runs on encoder output.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneReader(data, size, [](PixContext& ctx, FILE* in) {
        PixPicture picture;
        if (PixReadGifStream(ctx, in, "fuzz.gif", true, picture)) {
            PixAlignWidth(ctx, picture.bitmap);
            PixEncode(ctx, picture.bitmap, PixTransparentShare(ctx, picture), 2, 80);
            std::vector<uint8_t> pixels;
            QelDecodeBitmap(picture.bitmap, pixels);
        }
    });
    return 0;
}
