#include "PixQuantize.h"

#include "PixTrueColor.h"

#ifdef PIX_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

/*
 * The palette comes from libimagequant (the quantizer behind the usual PNG
 * palette tools): it picks colours by how much of the picture they cover and
 * how visible the error is, far better than a plain median cut. Only its
 * palette is used; the pixels are then mapped onto it by pixbake's own
 * nearest-colour rule, without dithering, as any -palmap palette is.
 */

#ifdef PIX_HAVE_IMAGEQUANT

bool PixCanQuantize()
{
    return true;
}

bool PixQuantizePalette(PixContext& ctx, const PixPicture& picture, int colors, QelRgbPalette& out)
{
    // Partly transparent pixels count as opaque and the transparent ones as
    // nothing, as the mapping treats them.
    std::vector<uint8_t> rgba = picture.rgba;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] < 128)
            rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 0;
        else
            rgba[i + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    if (!attr) {
        ctx.Fail("  Error: the color quantizer cannot start\n");
        return false;
    }
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    liq_error error = liq_set_max_colors(attr, colors - 1);
    if (error == LIQ_OK) {
        image = liq_image_create_rgba(attr, rgba.data(), picture.width, picture.height, 0);
        error = image ? liq_image_quantize(image, attr, &result) : LIQ_OUT_OF_MEMORY;
    }
    bool ok = error == LIQ_OK && result;
    if (ok) {
        const liq_palette* palette = liq_get_palette(result);
        out.m_Entries.clear();
        for (unsigned i = 0; i < palette->count && int(out.m_Entries.size()) < colors - 1; ++i) {
            const liq_color& c = palette->entries[i];
            if (c.a >= 128) // the transparent pixels' own entry is left out: they take the key colour
                out.m_Entries.push_back({c.r, c.g, c.b, 0});
        }
        if (out.m_Entries.empty())
            out.m_Entries.push_back({0, 0, 0, 0});
    } else {
        ctx.Fail("  Error: the color quantizer could not make a palette (error %d)\n", int(error));
    }
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}

#else

bool PixCanQuantize()
{
    return false;
}

bool PixQuantizePalette(PixContext& ctx, const PixPicture&, int, QelRgbPalette&)
{
    ctx.Fail("  Error: this pixbake was built without the color quantizer (libimagequant); -quantize is not "
             "available\n");
    return false;
}

#endif

bool PixQuantize(PixContext& ctx, PixPicture& picture, const std::string& value, bool withPalette)
{
    long long colors = 0;
    if (!PixParseInt(value, colors) || colors < 3 || colors > 256) {
        ctx.Fail("  Error: invalid -quantize value '%s'; give the palette's number of colors, 3 to 256\n",
            value.c_str());
        return false;
    }
    if (ctx.m_KeyColor >= colors) {
        ctx.Fail("  Error: the key color %d lies outside a palette of %lld colors (-quantize)\n", ctx.m_KeyColor,
            colors);
        return false;
    }
    QelRgbPalette made;
    if (!PixQuantizePalette(ctx, picture, int(colors), made))
        return false;
    // The palette: the made colours around the key colour's entry.
    QelRgbPalette palette = QelRgbPalette::Create(int(colors));
    std::vector<uint8_t> slots;
    for (size_t i = 0, slot = 0; i < made.m_Entries.size(); ++i, ++slot) {
        if (slot == ctx.m_KeyColor)
            ++slot;
        palette.m_Entries[slot] = made.m_Entries[i];
        slots.push_back(uint8_t(slot));
    }
    ctx.Note("Made a palette of %lld colors from the picture (%zu used; color %d kept free as the key color)\n",
        colors, made.m_Entries.size(), ctx.m_KeyColor);
    return PixMapTrueColor(ctx, picture, made, "the picture's own", withPalette, &palette, &slots);
}
