/*
 * Reads the root record of a project file into TavProjectSettings and works out where the
 * project's archives lie. The overload that takes a path opens the file and hands an archive to
 * the other one, which checks the version and the record header before TavReadRootSettings takes
 * the fields. Nothing in the record is found by name: each read moves the reader on, so the order
 * of calls is the file format. GetArchivePaths resolves the target directory before names are
 * appended to it.
 */
#include "TavProjectSettings.h"

#include "TavFormat.h"
#include "TavRootSettingTable.h"
#include "TavTextReader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

std::string TavProjectSettings::GetCompleteArchiveName(int index) const
{
    if (index < 0 || index >= archiveCount || m_Archives[index].m_Name.empty())
        return std::string();
    // Every archive lies below the target directory, whatever folder the
    // command runs in; a name with folders names them inside it.
    std::string relative = m_Archives[index].m_Name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // A name of slashes alone becomes empty, as npos erases it all. The join below is plain text,
    // so m_TargetDir must end in its own separator.
    relative.erase(0, relative.find_first_not_of('/'));
    return m_TargetDir + relative;
}

std::vector<std::string> TavProjectSettings::GetArchivePaths(const std::string& projectFolder) const
{
    TavProjectSettings resolved;
    // For the folder "/p", the target "out\" and the name "lib\a.lib", the directory becomes
    // "/p/out/" and the path "/p/out/lib/a.lib". An absolute target directory replaces the folder
    // in the join below.
    resolved.m_TargetDir = TavResolveProjectDirectory(m_TargetDir, projectFolder);
    std::vector<std::string> paths;
    for (int i = 0; i < archiveCount; ++i) {
        if (m_Archives[i].m_Name.empty())
            continue;
        resolved.m_Archives[i].m_Name = m_Archives[i].m_Name;
        paths.push_back((std::filesystem::path(projectFolder) / resolved.GetCompleteArchiveName(i))
                            .lexically_normal()
                            .string());
    }
    return paths;
}

void TavReadRootSettings(CTavTextReader& ar, TavProjectSettings& s)
{
    // A field the version lacks is not read and, unless an else branch fills it, keeps the value
    // it had; reading it anyway would shift all that follow.
    const int v = ar.GetArchiveVersion();
    auto integer = [&](int& value, bool present = true) {
        if (present)
            value = ar.ScanForInt();
    };
    auto number = [&](unsigned& value, bool present = true) {
        if (present)
            value = static_cast<unsigned>(ar.ScanForInt());
    };
    auto text = [&](std::string& value, bool present = true) {
        if (present)
            ar.ScanArchiveString(value);
    };
    auto discard = [&](int count) {
        std::string ignored;
        for (int i = 0; i < count; ++i)
            ar.ScanArchiveString(ignored);
    };

    number(s.m_HighestID);
    number(s.m_StartupID, v >= 26);
    integer(s.m_BuildType);
    // Files before version 20 hold two names; the other entries are left as they were.
    const int archives = v >= 20 ? TavProjectSettings::archiveCount : 2;
    for (int i = 0; i < archives; ++i)
        text(s.m_Archives[i].m_Name);
    if (v >= 12) {
        text(s.m_SourceDir[0]);
        text(s.m_SourceDir[1]);
        text(s.m_SourceDir[2]);
        if (v >= 31) {
            text(s.m_SourceDir[3]);
            text(s.m_SourceDir[4]);
            text(s.m_SourceDir[5]);
        }
        text(s.m_BuildDir);
        text(s.m_TargetDir);
    } else {
        text(s.m_SourceDir[0]);
        text(s.m_BuildDir);
        text(s.m_TargetDir);
        text(s.m_SourceDir[1]);
    }
    if (v >= 16)
        text(s.m_CentralDir);
    else
        s.m_CentralDir = "U:\\project\\target\\";
    // Has to come after the target directory was read, since older files take their header
    // directory from it.
    if (v >= 17)
        text(s.m_HeaderDir);
    else
        s.m_HeaderDir = s.m_TargetDir;
    if (v >= 27) {
        text(s.m_ServerExecutable);
        text(s.m_ServerArgs);
        text(s.m_MonitorExecutable);
        text(s.m_ServerIniFile);
    } else {
        // Six strings: the server, one dropped, the monitor, the settings
        // file, two dropped.
        text(s.m_ServerExecutable);
        discard(1);
        text(s.m_MonitorExecutable);
        text(s.m_ServerIniFile);
        discard(2);
    }
    // The run of the named settings, in the table's order; a version that
    // lacks one holds its older strings (if any) in its place.
    for (const TavRootSetting& setting : TavRootSettings()) {
        if (!setting.m_InRun)
            continue;
        if (v < setting.m_Since) {
            discard(setting.m_OlderStrings);
            continue;
        }
        // A table entry names its field by a pointer to member: a text if m_pText is set,
        // otherwise a number through m_pNumber.
        if (setting.m_pText != nullptr)
            text(s.*setting.m_pText);
        else
            integer(s.*setting.m_pNumber);
    }
}

bool TavIsProjectRelativeDirectory(const std::string& dir)
{
    const bool driveLetter = dir.size() >= 2 && dir[1] == ':' &&
                             ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
    // An empty name also counts as not relative, so TavResolveProjectDirectory gives it back
    // unchanged.
    return !dir.empty() && dir[0] != '/' && dir[0] != '$' && !driveLetter;
}

std::string TavResolveProjectDirectory(const std::string& dir, const std::string& projectFolder)
{
    if (!TavIsProjectRelativeDirectory(dir))
        return dir;
    std::string relative = dir;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string resolved = (std::filesystem::path(projectFolder) / relative).lexically_normal().string();
    // With the folder "/p", "out\..\bin" comes out as "/p/bin", and the slash is added so that a
    // name can be appended.
    if (resolved.empty() || resolved.back() != '/')
        resolved += '/';
    return resolved;
}

bool TavReadProjectSettings(const std::string& projectFile, TavProjectSettings* settings, std::string* error)
{
    const std::string shown = "project file '" + projectFile + "'";
    std::error_code ec;
    // Only a regular file is read: a pipe or a device could keep the reader
    // waiting for ever.
    if (!std::filesystem::exists(projectFile, ec)) {
        *error = "cannot open " + shown;
        return false;
    }
    if (!std::filesystem::is_regular_file(projectFile, ec)) {
        *error = shown + " is not a file";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(projectFile.c_str(), "rb"), &std::fclose);
    if (!file) {
        *error = "cannot open " + shown;
        return false;
    }
    CTavArchive archive(file.get(), CTavArchive::load);
    return TavReadProjectSettings(archive, shown, settings, error);
}

bool TavReadProjectSettings(CTavArchive& archive, const std::string& shown, TavProjectSettings* settings,
                            std::string* error)
{
    CTavTextReader ar(&archive);
    try {
        const int version = ar.ScanForInt();
        // Checked before the rest is read, as the layout of a newer file is not known here.
        if (version > TavProjectSettings::currentVersion) {
            *error = TavFormat("%s has version %d, newer than this program reads (%d)", shown.c_str(), version,
                               TavProjectSettings::currentVersion);
            return false;
        }
        // TavReadRootSettings takes its version from the reader, so it has to be set by now.
        ar.SetArchiveVersion(version);
        if (version >= 25)
            ar.ReadSerializationID(1);
        std::string baseType, fileType, name, idName;
        unsigned id = 0;
        ar.ScanObjectHeader(baseType, fileType, name, id, idName);
        if (fileType != "Root") {
            *error = shown + " cannot be read: its first record is not the project's root";
            return false;
        }
        // Fields are set one by one: an archive exception midway returns false with the earlier
        // ones already changed.
        TavReadRootSettings(ar, *settings);
    } catch (const CArchiveException& e) {
        *error = shown + " cannot be read: " + (e.m_Message.empty() ? std::string(e.what()) : e.m_Message);
        return false;
    }
    return true;
}
