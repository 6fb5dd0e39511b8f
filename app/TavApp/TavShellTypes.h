// The tool's file types for the desktop: ".pro", ".tav", ".wad" and ".bas"
// become freedesktop MIME types (one package file under
// $XDG_DATA_HOME/mime/packages) opened by the tool's desktop entry
// ($XDG_DATA_HOME/applications/rizuzida.desktop). Each type's MIME name comes
// from the type identifier the tool registers it under ("Qel.Project" is
// application/x-qel-project).
#pragma once

#include <string>
#include <vector>

struct TavShellType {
    std::string m_Extension;   // with its period: ".pro"
    std::string m_Identifier;  // "Qel.Project"
    std::string m_TypeName;    // "Qel Rizuzida Project File"
    std::string MimeType() const;
};

// The four types the tool registers, in the order of registration.
const std::vector<TavShellType>& TavShellTypes();

// $XDG_DATA_HOME, or ~/.local/share when the variable is not set or not absolute.
std::string TavDefaultDataHome();

// The files' texts (tests compare them).
std::string TavMimePackageText(const std::vector<TavShellType>& types);
// False when the executable's path cannot stand in a desktop entry (a line feed).
bool TavDesktopEntryText(const std::vector<TavShellType>& types, const std::string& executable, std::string* text);

struct TavShellRegistration {
    std::string m_MimePackage;   // the files written
    std::string m_DesktopEntry;
    std::string m_Icon;          // empty when the program has no drawing beside it
};

// Writes both files under `dataHome` through temporary files and renames.
// On failure the trace "Warning: registration database update failed for key
// '%s'.\n" names the file, and `error` holds the reason.
bool TavRegisterShellTypes(const std::string& dataHome, const std::string& executable,
                           TavShellRegistration* written, std::string* error);
