// The bitmap type's property pages.
#pragma once

#include "TavCompilerGroup.h"

#include <string>

class CDlgPageDObGroupBitmap : public CTavAboutPage {
public:
    CDlgPageDObGroupBitmap() : CTavAboutPage("QelBitmap Resource Plug-in", "about-bitmap") {}
};

// The compiler, its arguments and the paint program.
class CDlgPageDObGroupBmpCompiler : public CTavCompilerPage {
public:
    CDlgPageDObGroupBmpCompiler() : CTavCompilerPage("QelBitmap Compiler", "QelBitmap Editor") {}
};

// Radio index 0 to 3 is the own compression type, 4 "use default" (stored as
// -1). The effective values are shown disabled. OK takes over the radio and
// the two colour strings.
class CDlgPageDObInfoBitmap : public CTavPluginPage {
public:
    enum { idcTransparentColors = 1173, idcDefaultTransparentColors = 1174, idcKeyColor = 1176,
           idcDefaultKeyColor = 1177 };
    static constexpr int useDefault = 4;
    CDlgPageDObInfoBitmap() : CTavPluginPage(184, "Bitmap") {}
    std::vector<CTavPageControl> GetControls() const override;
    std::vector<CTavPageField> GetFields() override
    {
        return {TavRadioField("CompressionType", m_CompressionRadio,
                              {"uncompressed", "full RLE compression", "transparency RLE", "autodetect", "use default"},
                              &m_DefaultCompression),
                TavInheritedTextField("TransparentColors", m_TransparentColors, m_DefaultTransparentColors),
                TavInheritedTextField("KeyColor", m_KeyColor, m_DefaultKeyColor)};
    }

    int m_CompressionRadio = useDefault;
    int m_DefaultCompression = -1;
    std::string m_TransparentColors;
    std::string m_DefaultTransparentColors;
    std::string m_KeyColor;
    std::string m_DefaultKeyColor;
};

// Radio index 0 or 1 is the own value, 2 "use default" (stored as -1). The
// main palette is shown and edited as an absolute path; OK stores it relative
// to the project.
class CDlgPageDObInfoBitmapPalette : public CTavPluginPage {
public:
    enum { idcBrowsePalette = 1192, idcMainPalette = 1193 };
    static constexpr int useDefault = 2;
    CDlgPageDObInfoBitmapPalette() : CTavPluginPage(193, "Palette") {}
    std::vector<CTavPageControl> GetControls() const override;
    void OnButton(int id) override;
    void OnBrowsePalette();
    std::vector<CTavPageField> GetFields() override
    {
        CTavPageField palette = TavPathField("MainPalette", m_MainPalette);
        palette.effective = [this] { return m_DefaultMainPalette; };
        return {TavRadioField("GeneratePalette", m_GenerateRadio,
                              {"no .pal file", "generate palette file", "use default"}, &m_DefaultGenerate),
                TavRadioField("IncludePalette", m_IncludeRadio,
                              {"no palette in file", "compile palette into file", "use default"}, &m_DefaultInclude),
                palette};
    }

    int m_GenerateRadio = useDefault;
    int m_DefaultGenerate = -1;
    int m_IncludeRadio = useDefault;
    int m_DefaultInclude = -1;
    std::string m_MainPalette;         // absolute
    std::string m_DefaultMainPalette;  // absolute, disabled
};
