/*
 * Puts the input through the PNG reader and encodes what it accepts.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneReader(data, size, [](PixContext& ctx, FILE* in) {
        // Sides the fuzzer's memory allows.
        ctx.m_MaxSide = 256;
        // Mutated chunks rarely keep a matching CRC.
        ctx.m_PngIgnoreCrc = true;
        PixPicture picture;
        if (PixReadPngStream(ctx, in, "fuzz.png", true, picture))
            FuzzAfterReading(ctx, picture);
    });
    return 0;
}
