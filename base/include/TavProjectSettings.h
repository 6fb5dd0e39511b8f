// The project's settings as the root's record in the project file holds them,
// and their one reader: the tool's root reads its record through
// TavReadRootSettings, and the player reads a project file's settings through
// TavReadProjectSettings, so both take every form and version of the file the
// same way. The named settings from "OpforgerExecutable" on are read and
// written in the order of their table (TavRootSettingTable.h).
#pragma once

#include <string>
#include <vector>

class CTavArchive;
class CTavTextReader;

struct TavProjectSettings {
    static constexpr int archiveCount = 8;
    static constexpr int sourceDirCount = 6;
    // The version the tool writes; files of every older version are read.
    static constexpr int currentVersion = 31;

    struct ArchiveEntry {
        std::string m_Name;
        unsigned m_ArchiveID = 0;  // the open archive's number in the chain; not stored
    };

    // The archive's name below the target directory: empty for an empty name;
    // '\' read as '/', leading separators dropped.
    std::string GetCompleteArchiveName(int index) const;
    // The path of every archive that has a name, in their order, as the
    // commands find them: a relative target directory lies in the project
    // file's folder, and so does an archive when no target directory is set.
    std::vector<std::string> GetArchivePaths(const std::string& projectFolder) const;

    unsigned m_HighestID = 1000;
    unsigned m_StartupID = 0;
    std::string m_BitmapEditorExecutable = "Mspaint.exe";
    std::string m_AsciiEditorExecutable = "notepad.exe";
    int m_BuildType = 0;
    ArchiveEntry m_Archives[archiveCount];
    std::string m_SourceDir[sourceDirCount];
    std::string m_BuildDir;
    std::string m_TargetDir;
    std::string m_HeaderDir;
    std::string m_CentralDir;
    // The game server is the runtime that plays the archives (found beside
    // the tool; ".exe" is dropped when not found).
    std::string m_ServerExecutable = "qelplay.exe";
    std::string m_ServerArgs;
    std::string m_MonitorExecutable = "monitor.exe";
    std::string m_ServerIniFile;
    std::string m_PixbakerExecutable = "pixbaker.exe";
    std::string m_PixbakerCommandArgs = "-quiet";
    std::string m_PixbakerMainPalette;
    std::string m_PixbakerTransparentColors;
    int m_PixbakerCompression = 0;
    int m_PixbakerIncludePalette = 0;
    int m_PixbakerGeneratePalette = 0;
    std::string m_SonBakeExecutable = "sonbake.exe";
    std::string m_SonBakeCommandArgs = "-quiet";
    int m_SonBakeCompressionRate = 1;
    int m_SonBakeStreamLimit = 2500;
    int m_SonBakeAudibilityLimit = 2;
    int m_SonBakeFadeOutTime = 300;
    std::string m_PalMakerExecutable;
    std::string m_PalMakerCommandArgs = "-quiet";
    std::string m_LexbakeExecutable = "lexbake.exe";
    std::string m_LexbakeCommandArgs = "-quiet";
    std::string m_OpforgerExecutable = "opforge.exe";
    std::string m_OpforgerCommandArgs = "-quiet";
    std::string m_OpforgerPrototypes = "opdecls.bob";
    int m_OpforgerCreateAsm = 1;
    int m_OpforgerCreateSym = 1;
    int m_OpforgerCreateLst = 1;
};

// Reads the root's settings record, by the reader's archive version, into
// `settings`: a field the version lacks keeps its value, except the central
// directory (before version 16: "U:\project\target\") and the header
// directory (before version 17: the target directory). Reading failures
// raise CArchiveException.
void TavReadRootSettings(CTavTextReader& ar, TavProjectSettings& settings);

// A directory setting that names a folder relative to the project file's
// folder: not empty, not absolute, no placeholder form ("$BUILDDIR/"), no
// drive letter ("U:\").
bool TavIsProjectRelativeDirectory(const std::string& dir);
// The directory as the commands use it: a relative one joined to the project
// file's folder, with '/' separators and a final '/'; any other as it is.
std::string TavResolveProjectDirectory(const std::string& dir, const std::string& projectFolder);

// The settings of a project file up to the end of the root's record: its
// version (a newer one than currentVersion is refused), the root's header and
// settings. False with the reason in *error ("project file 'x.pro' cannot be
// read: unexpected end-of-file").
bool TavReadProjectSettings(const std::string& projectFile, TavProjectSettings* settings, std::string* error);
// The same from an archive opened for loading; `shown` names it in the
// messages ("project file 'x.pro'").
bool TavReadProjectSettings(CTavArchive& archive, const std::string& shown, TavProjectSettings* settings,
                            std::string* error);
