// The bitmap resource type "Bitmap": its group (compiler and editor settings
// from the user's profile), its file (compile with the bitmap compiler, edit
// in a paint program, preview) and its info record (bitmap settings that
// lower objects inherit).
#pragma once

#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "TavCompilerGroup.h"
#include "TavResType.h"

#include <string>

inline constexpr const char* PICTOR_TYPE_NAME = "Bitmap";
inline constexpr const char* PICTOR_FILTER =
    "QelBitmap files (*.gif;*.bmp;*.png)|*.gif; *.bmp; *.png|Compuserve GIF files (*.gif)|*.gif|Windows bitmap files "
    "(*.bmp)|*.bmp|PNG pictures (*.png)|*.png|All files (*.*)|*.*||";
inline constexpr const char* PICTOR_PROFILE_SECTION = "BitmapPlugin";

class CDObGroupBitmap : public CDObCompilerGroup {
    TAV_DECLARE_DYNCREATE(CDObGroupBitmap)

public:
    CDObGroupBitmap();

    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
};

class CDObInfoBitmap : public CDObInfo {
    TAV_DECLARE_DYNCREATE(CDObInfoBitmap)

public:
    void EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    enumOK CopyFrom(CDObInfo* source) override;
    void SerializeInfo(CArchiveBuffer& ar) override;
    std::string GetTypeName() const override { return PICTOR_TYPE_NAME; }

    // The values in effect for `owner` (this record's object): the own value
    // unless it is "use default", else the nearest bitmap ancestor's.
    int GetActiveCompressionType(CDOb* owner) const;
    std::string GetActiveTransparentColors(CDOb* owner) const;
    std::string GetActiveKeyColor(CDOb* owner) const;
    int GetActiveGeneratePalette(CDOb* owner) const;
    int GetActiveIncludePalette(CDOb* owner) const;
    std::string GetActiveMainPalette(CDOb* owner) const;  // as stored (relative)

    int m_CompressionType = -1;  // 0 none, 1 full RLE, 2 transparency RLE, 3 autodetect
    std::string m_TransparentColors;
    std::string m_KeyColor;
    int m_GeneratePalette = -1;
    int m_IncludePalette = -1;
    std::string m_MainPalette;  // relative to the project
};

class CDObFileBitmap : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileBitmap)

public:
    ~CDObFileBitmap() override;

    void SerializeData(CArchiveBuffer& ar) override;
    enumOK Compile(CCompileInfo& info) override;
    void RescanAllResources() override;
    void Edit() override;
    std::string GetFileTypeName() const override { return PICTOR_TYPE_NAME; }
    std::string GetFileExtension() const override { return "bmp"; }
    std::string GetFileFilter() const override { return PICTOR_FILTER; }
    std::string GetIDNameStub() const override { return "ID_BMP_"; }
    int OnPreview() override;
    int OnEndPreview() override;

    // The palette file the compile writes (target base and ".pal"), which the
    // preview reads.
    std::string GetPaletteFilename();
    // The compiler's command line from the inherited settings. Deletes a
    // palette file left from an earlier compile when none is to be generated.
    // Settings that would not be a valid colour list are left out with a message.
    std::string BuildCommandLine(const std::string& compiler, const std::string& arguments);
    // The same line without deleting or saying anything: what the binary's
    // stamp is compared with.
    std::string ComposeCommandLine(const std::string& compiler, const std::string& arguments);

private:
    std::string CommandLine(const std::string& compiler, const std::string& arguments, bool act);

public:

    CDObInfoBitmap* GetBitmapInfo() const;
};

// Registers the classes and fills the record (the init export calls it).
void PictorFillPluginInfo(TavPluginInfo* info);
