/*
 * Describes the two bitmap property pages as lists of controls, which the user interface renders
 * and connects to the pages' fields by key. Only the palette page has a button to handle, which
 * browses for the palette file.
 */
#include "PictorPages.h"

#include "ProjView/Names.h"

using K = CTavPageControl;

std::vector<CTavPageControl> CDlgPageDObInfoBitmap::GetControls() const
{
    // The order of the radio buttons is significant, since their position selects the field's
    // choice: "transparency RLE" is the third of five for CompressionType. Moving or inserting one
    // changes what the later ones stand for, and "use default" must stay last. An edit and a
    // read-only control may share a key, the first showing the page's own value and the second the
    // one in effect.
    return {{0, "Compression", K::groupBox},
            {0, "uncompressed", K::radio, "CompressionType"},
            {0, "full RLE compression", K::radio, "CompressionType"},
            {0, "transparency RLE", K::radio, "CompressionType"},
            {0, "autodetect", K::radio, "CompressionType"},
            {0, "use default", K::radio, "CompressionType"},
            {0, "Transparency", K::groupBox},
            {idcTransparentColors, "Color indices:", K::edit, "TransparentColors"},
            {idcDefaultTransparentColors, "", K::readOnly, "TransparentColors"},
            {0, "These colors will be mapped to the project's default transparent color index.", K::label},
            {idcKeyColor, "Color index:", K::edit, "KeyColor"},
            {idcDefaultKeyColor, "", K::readOnly, "KeyColor"},
            {0,
             "This color index denotes the bitmap's key color. Areas with this color index will be treated as "
             "transparent.",
             K::label}};
}

std::vector<CTavPageControl> CDlgPageDObInfoBitmapPalette::GetControls() const
{
    // GeneratePalette and IncludePalette are separate sets of three choices, told apart by key
    // alone, as all their buttons have the number 0.
    return {{0, "Palette file generation", K::groupBox},
            {0, "no .pal file", K::radio, "GeneratePalette"},
            {0, "generate palette file", K::radio, "GeneratePalette"},
            {0, "use default", K::radio, "GeneratePalette"},
            {0, "Palette inclusion", K::groupBox},
            {0, "no palette in file", K::radio, "IncludePalette"},
            {0, "compile palette into file", K::radio, "IncludePalette"},
            {0, "use default", K::radio, "IncludePalette"},
            {0, "Palette mapping", K::groupBox},
            {idcMainPalette, "Optimize to this palette:", K::edit, "MainPalette"},
            {idcBrowsePalette, "Browse..", K::button},
            {0, "", K::readOnly, "MainPalette"}};
}

void CDlgPageDObInfoBitmapPalette::OnButton(int id)
{
    // Other button numbers are ignored.
    if (id == idcBrowsePalette)
        OnBrowsePalette();
}

void CDlgPageDObInfoBitmapPalette::OnBrowsePalette()
{
    // Works on the same member that the MainPalette edit is meant to show, so the page can display
    // the choice once OnButton returns.
    BrowseForFilename(m_MainPalette, nullptr, "pal", "*.pal");
}
