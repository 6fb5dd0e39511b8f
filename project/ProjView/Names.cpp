#include "ProjView/Names.h"

#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavProjectSettings.h"
#include "TavTrace.h"
#include "TavUserInterface.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <iterator>

namespace {

void ToForwardSlashes(std::string& text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

struct Placeholder {
    const char* m_pPrefix;
    const std::string TavProjectDirectories::*m_pDir;  // null: a source directory
    int m_SourceIndex;
};

// The order in which prefixes are tried: build, target, source 1 to 6.
// "$PROJECTDIR/" is read as source directory 1 and never produced.
constexpr Placeholder kPlaceholders[] = {
    {"$BUILDDIR/", &TavProjectDirectories::m_BuildDir, -1},
    {"$TARGETDIR/", &TavProjectDirectories::m_TargetDir, -1},
    {"$SOURCEDIR1/", nullptr, 0},
    {"$SOURCEDIR2/", nullptr, 1},
    {"$SOURCEDIR3/", nullptr, 2},
    {"$SOURCEDIR4/", nullptr, 3},
    {"$SOURCEDIR5/", nullptr, 4},
    {"$SOURCEDIR6/", nullptr, 5},
};
constexpr Placeholder kProjectDir{"$PROJECTDIR/", nullptr, 0};

const std::string& DirectoryOf(const Placeholder& placeholder, const TavProjectDirectories& dirs)
{
    if (placeholder.m_pDir != nullptr)
        return dirs.*placeholder.m_pDir;
    return dirs.m_SourceDir[placeholder.m_SourceIndex];
}

}  // namespace

std::string TavProjectFolderOf(const std::string& projectFile)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(projectFile, ec);
    return (ec ? std::filesystem::path(projectFile) : absolute).lexically_normal().parent_path().string();
}

std::string TavRootDirectory(const std::string& dir, const CDObRoot* root)
{
    if (root == nullptr || root->m_ProjectFolder.empty() || !TavIsProjectRelativeDirectory(dir))
        return dir;
    return TavResolveProjectDirectory(dir, root->m_ProjectFolder);
}

std::optional<TavProjectDirectories> TavGetProjectDirectories(const CDObRoot* root)
{
    if (root == nullptr)
        return std::nullopt;
    TavProjectDirectories dirs;
    dirs.m_BuildDir = TavRootDirectory(root->m_BuildDir, root);
    dirs.m_TargetDir = TavRootDirectory(root->m_TargetDir, root);
    for (int i = 0; i < CDObRoot::sourceDirCount; ++i)
        dirs.m_SourceDir[i] = TavRootDirectory(root->m_SourceDir[i], root);
    return dirs;
}

std::optional<TavProjectDirectories> TavGetProjectDirectories()
{
    return TavGetProjectDirectories(TavGetProjectRoot());
}

void MakeValidPath(std::string& path)
{
    if (path.empty())
        return;
    ToForwardSlashes(path);
    if (path.back() != '/')
        path += '/';
}

void MakeValidIDName(std::string& name)
{
    if (name.empty()) {
        name = "ID_UNKNOWN";
        return;
    }
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (name.compare(0, 3, "ID_") != 0)
        name.insert(0, "ID_");
}

namespace {

bool IsIdentifierCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void MakeIdentifierCharacters(std::string& text)
{
    for (char& c : text)
        if (!IsIdentifierCharacter(c))
            c = '_';
}

bool IsIdentifier(const std::string& text)
{
    // By table: every ID name of the project is checked on every build.
    static const auto table = [] {
        std::array<bool, 256> allowed{};
        for (int c = 0; c < 256; ++c)
            allowed[static_cast<size_t>(c)] = IsIdentifierCharacter(static_cast<char>(c));
        return allowed;
    }();
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (char c : text)
        if (!table[static_cast<unsigned char>(c)])
            return false;
    return true;
}

void MakeValidHeaderIDName(std::string& name)
{
    MakeValidIDName(name);
    MakeIdentifierCharacters(name);
}

void TavMakeValidFilename(std::string& name, const char* extension)
{
    if (name.empty())
        return;
    ToForwardSlashes(name);
    if (extension == nullptr || *extension == '\0' || name.find('.') != std::string::npos)
        return;
    if (*extension != '.')
        name += '.';
    name += extension;
}

// Directories and names are compared in their mapped form ('\' read as '/'),
// and a directory always as a valid path: one stored without its closing
// separator would otherwise match the start of a longer directory name
// ("src" in "src2/a.bmp") and be glued to the rest when converting back.
void TavFilenameAbsToRel(std::string& name, const TavProjectDirectories* dirs)
{
    if (dirs == nullptr)
        return;
    // The length of the valid-path form of dir when the mapped name begins
    // with it, else 0; compared in place, as this runs for every file saved.
    auto matched = [&name](const std::string& dir) -> size_t {
        if (dir.empty())
            return 0;
        size_t length = dir.size() + (dir.back() == '/' || dir.back() == '\\' ? 0 : 1);
        if (name.size() < length)
            return 0;
        auto mapped = [](char c) { return c == '\\' ? '/' : c; };
        for (size_t i = 0; i < dir.size(); ++i)
            if (mapped(name[i]) != mapped(dir[i]))
                return 0;
        return length > dir.size() && mapped(name[dir.size()]) != '/' ? 0 : length;
    };
    for (const Placeholder& placeholder : kPlaceholders) {
        size_t length = matched(DirectoryOf(placeholder, *dirs));
        if (length > 0) {
            std::string rest = name.substr(length);
            ToForwardSlashes(rest);
            name = placeholder.m_pPrefix + rest;
            return;
        }
    }
}

void TavFilenameRelToAbs(std::string& name, const TavProjectDirectories* dirs)
{
    if (dirs == nullptr)
        return;
    auto convert = [&](const Placeholder& placeholder) {
        std::string prefix = placeholder.m_pPrefix;
        if (name.compare(0, prefix.size(), prefix) != 0)
            return false;
        std::string dir = DirectoryOf(placeholder, *dirs);
        MakeValidPath(dir);
        std::string rest = name.substr(prefix.size());
        ToForwardSlashes(rest);
        name = dir + rest;
        return true;
    };
    for (const Placeholder& placeholder : kPlaceholders)
        if (convert(placeholder))
            return;
    convert(kProjectDir);
}

void TavFilenameAbsToRel(std::string& name)
{
    std::optional<TavProjectDirectories> dirs = TavGetProjectDirectories();
    TavFilenameAbsToRel(name, dirs ? &*dirs : nullptr);
}

std::string TavAbsoluteFilename(const std::string& name)
{
    return TavAbsoluteFilename(name, TavGetProjectRoot());
}

namespace {

// A relative file name (one stored without a placeholder, "./art/x.bmp", or
// one whose directory setting is empty) lies in the root's project folder,
// as relative directories do; any other, or any with no folder known, stays
// as it is.
std::string InProjectFolder(const std::string& name, const CDObRoot* root)
{
    if (root == nullptr || root->m_ProjectFolder.empty() || !TavIsProjectRelativeDirectory(name) ||
        name[0] == '\\')
        return name;
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return (std::filesystem::path(root->m_ProjectFolder) / relative).lexically_normal().string();
}

}  // namespace

std::string TavAbsoluteFilename(const std::string& name, const CDObRoot* root)
{
    // Every placeholder begins with '$': any other name is only made whole.
    if (name.empty() || name[0] != '$' || root == nullptr)
        return InProjectFolder(name, root);
    // The placeholder that leads, by its place in the table (the project
    // directory is source directory 1); then only its directory is asked for.
    int which = -1;
    size_t prefix = 0;
    const int count = static_cast<int>(std::size(kPlaceholders));
    for (int i = 0; i <= count && which < 0; ++i) {
        const char* text = i < count ? kPlaceholders[i].m_pPrefix : kProjectDir.m_pPrefix;
        if (name.size() < 2 || name[1] != text[1])
            continue;
        const size_t length = std::char_traits<char>::length(text);
        if (name.compare(0, length, text) == 0) {
            which = i < count ? i : 2;
            prefix = length;
        }
    }
    // Only the one directory the placeholder names is read, in place (a
    // relative one made whole first).
    if (which < 0)
        return InProjectFolder(name, root);
    const std::string& stored = which == 0   ? root->m_BuildDir
                                : which == 1 ? root->m_TargetDir
                                             : root->m_SourceDir[which - 2];
    std::string resolved;
    const bool relative = !root->m_ProjectFolder.empty() && TavIsProjectRelativeDirectory(stored);
    if (relative)
        resolved = TavRootDirectory(stored, root);
    const std::string& dir = relative ? resolved : stored;
    const bool slash = !dir.empty() && dir.back() != '/' && dir.back() != '\\';
    std::string path;
    path.reserve(dir.size() + (slash ? 1 : 0) + name.size() - prefix);
    path.append(dir);
    if (slash)
        path += '/';
    path.append(name, prefix, std::string::npos);
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        path[at] = '/';
    return InProjectFolder(path, root);
}

void TavFilenameRelToAbs(std::string& name)
{
    if (name.empty() || name[0] != '$')
        return;
    name = TavAbsoluteFilename(name);
}

int TavGetNumericSuffix(const std::string& name, int& length)
{
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    length = static_cast<int>(start);
    long long value = 0;
    for (size_t i = start; i < name.size(); ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

bool TavIsDriveLetterPath(const std::string& path)
{
    if (path.size() < 2 || path[1] != ':')
        return false;
    char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool BrowseForFilename(std::string& name, CTavDialogData* dialog, const char* extension, const char* filter)
{
    TavTrace("BrowseForFilename(%s)\n", name.c_str());
    if (dialog != nullptr)
        dialog->UpdateData(true);

    TavFileDialog request;
    request.open = true;
    request.defaultExtension = extension != nullptr ? extension : "";
    request.filter = filter != nullptr ? filter : "";
    if (name.empty()) {
        request.initialName = "*." + request.defaultExtension;
    } else {
        request.initialName = name;
        if (request.initialName.back() == '\\' || request.initialName.back() == '/')
            request.initialName.pop_back();
    }

    // The user interface answers a path or a cancel; it has no error codes to
    // report, so a failed dialog shows as a cancel and leaves the name alone.
    std::optional<std::string> chosen = TavGetUserInterface().BrowseForFile(request);
    if (!chosen)
        return false;
    name = *chosen;
    TavMakeValidFilename(name, extension);
    if (dialog != nullptr)
        dialog->UpdateData(false);
    return true;
}

std::optional<std::vector<std::string>> BrowseForFilenameMulti(const std::string& initialName,
                                                               const char* extension, const char* filter)
{
    TavTrace("BrowseForFilenameMulti(%s)\n", initialName.c_str());
    TavFileDialog request;
    request.open = true;
    request.title = "Multiple File Browser";
    request.multiple = true;
    request.defaultExtension = extension != nullptr ? extension : "";
    request.filter = filter != nullptr ? filter : "";
    request.initialName = initialName;
    std::optional<std::vector<std::string>> chosen = TavGetUserInterface().BrowseForFiles(request);
    if (!chosen || chosen->empty())
        return std::nullopt;
    return chosen;
}
