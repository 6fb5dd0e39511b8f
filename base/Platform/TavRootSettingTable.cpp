/*
 * Ties the key of each root setting to the member of TavProjectSettings that holds its value,
 * together with its kind and the project file versions it depends on. TavRootSettings hands out
 * the whole constant table in its own order, and TavFindRootSetting picks one row by key. A row
 * holds a pointer to member and no value, so the same table serves any settings object.
 */
#include "TavRootSettingTable.h"

#include <strings.h>

namespace {

using K = TavRootSettingKind;
using R = TavProjectSettings;

// Fills the string member pointer and leaves the int one null, so code that uses a row must check
// the kind or the pointers before it dereferences one.
constexpr TavRootSetting Text(const char* key, std::string R::*member, bool inRun = true, int since = 0,
                              int olderStrings = 0)
{
    return {key, K::text, member, nullptr, inRun, since, olderStrings};
}
// The kind is a parameter because K::flag and K::number both live in int members.
constexpr TavRootSetting Number(const char* key, K kind, int R::*member, bool inRun = true, int since = 0)
{
    return {key, kind, nullptr, member, inRun, since, 0};
}

// The rows up to BuildType have inRun false. From OpforgerExecutable on, the order follows the
// project file and not the version: the since values 15, 14, 23, 24 and 7 come in that order, so
// sorting the rows would break it.
const TavRootSetting kSettings[] = {
    {"BuildDir", K::directory, &R::m_BuildDir, nullptr, false, 0, 0},
    {"TargetDir", K::directory, &R::m_TargetDir, nullptr, false, 0, 0},
    {"CentralDir", K::directory, &R::m_CentralDir, nullptr, false, 0, 0},
    {"HeaderDir", K::directory, &R::m_HeaderDir, nullptr, false, 0, 0},
    Text("ServerExecutable", &R::m_ServerExecutable, false),
    Text("ServerArgs", &R::m_ServerArgs, false),
    Text("MonitorExecutable", &R::m_MonitorExecutable, false),
    Text("ServerIniFile", &R::m_ServerIniFile, false),
    Number("BuildType", K::number, &R::m_BuildType, false),
    // The run, in the project file's order.
    Text("OpforgerExecutable", &R::m_OpforgerExecutable),
    Text("OpforgerCommandArgs", &R::m_OpforgerCommandArgs),
    Text("OpforgerPrototypes", &R::m_OpforgerPrototypes),
    Number("OpforgerCreateAsm", K::flag, &R::m_OpforgerCreateAsm),
    Number("OpforgerCreateSym", K::flag, &R::m_OpforgerCreateSym),
    Number("OpforgerCreateLst", K::flag, &R::m_OpforgerCreateLst),
    Text("PixbakerExecutable", &R::m_PixbakerExecutable, true, 3),
    Text("PixbakerCommandArgs", &R::m_PixbakerCommandArgs, true, 3),
    Text("PixbakerMainPalette", &R::m_PixbakerMainPalette, true, 4),
    Text("SonBakeExecutable", &R::m_SonBakeExecutable, true, 6),
    Text("SonBakeCommandArgs", &R::m_SonBakeCommandArgs, true, 6),
    Text("PalMakerExecutable", &R::m_PalMakerExecutable, true, 15),
    Text("PalMakerCommandArgs", &R::m_PalMakerCommandArgs, true, 15),
    Text("PixbakerTransparentColors", &R::m_PixbakerTransparentColors, true, 14),
    Number("PixbakerCompression", K::flag, &R::m_PixbakerCompression, true, 14),
    Number("PixbakerGeneratePalette", K::flag, &R::m_PixbakerGeneratePalette, true, 23),
    Number("PixbakerIncludePalette", K::flag, &R::m_PixbakerIncludePalette, true, 23),
    Number("SonBakeCompressionRate", K::number, &R::m_SonBakeCompressionRate, true, 24),
    Number("SonBakeStreamLimit", K::number, &R::m_SonBakeStreamLimit, true, 24),
    Number("SonBakeAudibilityLimit", K::number, &R::m_SonBakeAudibilityLimit, true, 24),
    Number("SonBakeFadeOutTime", K::number, &R::m_SonBakeFadeOutTime, true, 24),
    // Before version 7 the file holds five strings of a retired compiler here.
    Text("LexbakeExecutable", &R::m_LexbakeExecutable, true, 7, 5),
    Text("LexbakeCommandArgs", &R::m_LexbakeCommandArgs, true, 7),
    Text("BitmapEditorExecutable", &R::m_BitmapEditorExecutable, true, 4),
    Text("AsciiEditorExecutable", &R::m_AsciiEditorExecutable, true, 5),
    // The verbose switch is no setting: the project file does not keep it
    // (the option --verbose turns it on for one command).
};

}  // namespace

// The span views static storage, so the caller frees nothing.
std::span<const TavRootSetting> TavRootSettings()
{
    return kSettings;
}

const TavRootSetting* TavFindRootSetting(std::string_view key)
{
    // The lengths must agree first: strncasecmp stops after key.size() characters, and without the
    // check "Build" would match BuildDir. "builddir" has the same 8 letters and matches; an
    // unknown or empty key gives null.
    for (const TavRootSetting& setting : kSettings)
        if (key.size() == std::char_traits<char>::length(setting.m_pKey) &&
            strncasecmp(key.data(), setting.m_pKey, key.size()) == 0)
            return &setting;
    return nullptr;
}
