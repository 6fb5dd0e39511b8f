// The root's named settings: one table that the project file's writer and
// reader, and the command line's `set`, go by. The archive names and the
// source directories are numbered settings beside it (Archive1..8,
// SourceDir1..6); the name, the startup resource and the link settings are
// the root's own.
#pragma once

#include "TavProjectSettings.h"

#include <span>
#include <string>
#include <string_view>

enum class TavRootSettingKind { text, directory, number, flag };

struct TavRootSetting {
    const char* m_pKey;  // as the project file and the command line name it
    TavRootSettingKind m_Kind;
    std::string TavProjectSettings::*m_pText;  // text and directory settings
    int TavProjectSettings::*m_pNumber;        // number and flag settings
    // The project file holds the setting in the table's run (the settings
    // from "OpforgerExecutable" on, read and written in the table's order);
    // the others the writer places itself, with their older layouts.
    bool m_InRun;
    // The first file version that holds it; an older one holds
    // m_OlderStrings strings in its place (the run only).
    int m_Since;
    int m_OlderStrings;
};

std::span<const TavRootSetting> TavRootSettings();
// The setting named `key` in any case, or null.
const TavRootSetting* TavFindRootSetting(std::string_view key);
