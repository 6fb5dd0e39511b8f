// The outside palette reader, and the record checks of the bitmap and palette
// formats over the same bytes (consumers validate records they are handed).
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzOneReader(data, size, [](PixContext& ctx, FILE* in) {
        QelRgbPalette palette;
        if (PixReadPaletteStream(ctx, in, "fuzz.pal", palette))
            palette.NearestColor(1, 2, 3, -5, 300);
    });
    if (size != 0) // size 0 would mean "no size given"
        QelRgbPalette::Validate(data, size);
    {
        // The preview's path: validation against the real size, then decoding.
        QelBitmap bitmap;
        std::vector<uint8_t> pixels;
        QelCheckAndDecodeBitmap(data, size, nullptr, bitmap, pixels);
    }
    return 0;
}
