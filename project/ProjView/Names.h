// Names, ID names and paths: the free functions that keep the project's
// strings in the forms the rest of the system relies on. Directory paths end
// with '/', file names carry an extension, ID names are upper case with the
// "ID_" prefix, and file names stored in a project are relative to the
// project's directories through the placeholder prefixes "$BUILDDIR/",
// "$TARGETDIR/", "$SOURCEDIR1/" ... "$SOURCEDIR6/" (and "$PROJECTDIR/", read
// only).
//
// Separators: '/' is written everywhere; '\' is accepted on input wherever a
// name is parsed, so projects and settings written with backslashes load.
// A path beginning with a drive letter ("U:\project\") is kept as text; it is
// never created or opened (TavIsDriveLetterPath lets the disk layers refuse it).
#pragma once

#include <optional>
#include <string>
#include <vector>

class CDObRoot;

// The directory settings of a project's root that relative names stand for,
// in the form the build uses them (TavRootDirectory).
struct TavProjectDirectories {
    std::string m_BuildDir;
    std::string m_TargetDir;
    std::string m_SourceDir[6];
};

// A directory setting of the root as every build, compile command line and
// stored name uses it, wherever the build starts: a relative one
// ("art/", "./") joined to the root's project folder (CDObRoot::m_ProjectFolder)
// when it has one, with '/' separators and a final '/'; any other (absolute,
// placeholder, drive letter, empty), or any with no folder known, as it is.
std::string TavRootDirectory(const std::string& dir, const CDObRoot* root);

// The folder of a project file, absolute (from the current folder) and
// without a final '/' ("/" for a file in the root folder): the root's
// m_ProjectFolder for the file.
std::string TavProjectFolderOf(const std::string& projectFile);

// The directories of the given root (each by TavRootDirectory), or nothing
// for a null root.
std::optional<TavProjectDirectories> TavGetProjectDirectories(const CDObRoot* root);
// The directories of the open project (TavGetProjectRoot), or nothing.
std::optional<TavProjectDirectories> TavGetProjectDirectories();

// Empty stays empty; otherwise every '\' becomes '/' and a '/' is appended when
// the last character is not one.
void MakeValidPath(std::string& path);

// Empty becomes "ID_UNKNOWN"; otherwise upper case ("C" locale, letters a-z only)
// with "ID_" put in front unless the name already begins with it. Nothing else
// is changed or removed.
void MakeValidIDName(std::string& name);

// Every character that cannot stand in a C identifier (anything but the
// letters A-Z and a-z, the digits and '_') becomes '_'. Applied to the part of
// an ID name made from a file name.
void MakeIdentifierCharacters(std::string& text);
// Whether the text is a C identifier: not empty, letters, digits and '_'
// only, not beginning with a digit. Only such ID names go into a header.
bool IsIdentifier(const std::string& text);
// The one rule for an ID name given by the user, however it comes in (typed
// on a page, on the command line, or made from a file's name): made valid
// (MakeValidIDName), then made a C identifier as a file name is when files
// are added (MakeIdentifierCharacters), so that it can stand in a header:
// "id_a-b" becomes "ID_A_B", "ID_BIN_MY FILE" "ID_BIN_MY_FILE".
void MakeValidHeaderIDName(std::string& name);

// Empty stays empty; every '\' becomes '/'; when an extension is given (not
// null, not empty) and the name contains no '.' at all, the extension is
// appended, preceded by '.' unless it already begins with one.
void TavMakeValidFilename(std::string& name, const char* extension);

// Absolute to relative form: the first of build, target and source directories
// 1 to 6 (empty ones skipped) that is a prefix of the name is replaced by its
// placeholder. Unchanged when no project is open or nothing matches.
void TavFilenameAbsToRel(std::string& name);
// Relative to absolute form: a leading placeholder is replaced by its
// directory. Unchanged when no project is open or no placeholder leads.
void TavFilenameRelToAbs(std::string& name);
// The same conversion as a new string, the name left as it is.
std::string TavAbsoluteFilename(const std::string& name);
// The same conversions against a given root or given directories (null: no
// project); the forms above use the open project's root. Against a root the
// directories are taken by TavRootDirectory, so a name converted to absolute
// form is the one a compile command line carries, and an absolute name in a
// source directory is converted to its placeholder whatever form the
// directory is stored in. A name that is relative after the conversion (one
// stored without a placeholder, "./art/x.bmp") lies in the root's project
// folder too, when the root has one.
std::string TavAbsoluteFilename(const std::string& name, const CDObRoot* root);
void TavFilenameAbsToRel(std::string& name, const TavProjectDirectories* dirs);
void TavFilenameRelToAbs(std::string& name, const TavProjectDirectories* dirs);

// The value of the run of decimal digits that ends the name; `length` is set to
// the number of characters before the run. A name not ending in a digit gives 0
// and its whole length. A run too large for an int gives INT_MAX.
int TavGetNumericSuffix(const std::string& name, int& length);

// True for a path that begins with a drive letter ("C:", "u:\x"): such paths
// are kept as text and reported as unavailable by anything that would open them.
bool TavIsDriveLetterPath(const std::string& path);

// The dialog whose controls hold a name being browsed for: moves the controls'
// values into its variables (save) or the variables back into the controls.
class CTavDialogData {
public:
    virtual ~CTavDialogData() = default;
    virtual void UpdateData(bool save) = 0;
};

// Lets the user pick one existing file through the user interface's open-file
// dialog. `dialog` may be null. On OK the name becomes the chosen path made
// valid with the extension and true is returned; on cancel the name stays.
bool BrowseForFilename(std::string& name, CTavDialogData* dialog, const char* extension, const char* filter);

// Lets the user pick several files ("Multiple File Browser"): the full path of
// every chosen file, or nothing when cancelled.
std::optional<std::vector<std::string>> BrowseForFilenameMulti(const std::string& initialName,
                                                               const char* extension, const char* filter);
