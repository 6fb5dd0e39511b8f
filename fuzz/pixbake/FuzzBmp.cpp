/*
 * Feeds the input to the BMP reader and encodes the picture only when reading succeeds.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneReader(data, size, [](PixContext& ctx, FILE* in) {
        PixPicture picture;
        if (PixReadBmpStream(ctx, in, "fuzz.bmp", true, picture))
            FuzzAfterReading(ctx, picture);
    });
    return 0;
}
