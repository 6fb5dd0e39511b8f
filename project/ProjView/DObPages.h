// The property pages of the design objects, as core-side records: the
// desktop UI renders their fields, tests fill them in.
#pragma once

#include "Names.h"
#include "TavPageFields.h"
#include "TavUserInterface.h"

#include <string>

// The general page: name, ID name, and the ID shown read-only.
class CDlgPageDesignerObject : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "General"; }
    std::vector<CTavPageField> GetFields() override
    {
        CTavPageField idName = TavTextField("IDName", m_IDName);
        idName.takes = "an ID name (made upper case, with \"ID_\" in front; a character a C name cannot hold "
                       "becomes '_')";
        idName.set = [this](const std::string& text, std::string*) {
            m_IDName = text;
            MakeValidHeaderIDName(m_IDName);
            return true;
        };
        return {TavTextField("Name", m_Name), idName, TavShownField("ID", [this] { return std::to_string(m_ID); })};
    }
    std::string m_Name;
    std::string m_IDName;
    unsigned m_ID = 0;
};

class CDlgPageDObFolder : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Folder"; }
    static constexpr const char* hint =
        "The folder index is used to generate the default ID names of newly created resources.";
    std::vector<CTavPageField> GetFields() override { return {TavIntField("FolderIndex", m_FolderIndex, 0)}; }
    int m_FolderIndex = 0;
};

class CDlgPageDObFile : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "File"; }
    std::vector<CTavPageField> GetFields() override
    {
        return {TavPathField("Path", m_Path), TavShownField("Target", [this] { return m_TargetName; })};
    }
    std::string m_Path;
    std::string m_TargetName;
    std::string m_DefaultExtension;
    std::string m_Filter;
};

// "Archive": own archive index and compression, with the effective values.
class CDlgPageDObInfo : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Archive"; }
    static constexpr const char* hint =
        "This field specifies the index of the target archive file (see 'Project Settings'). Use -1 to indicate "
        "that the default archive should be used.";
    std::vector<CTavPageField> GetFields() override
    {
        CTavPageField index = TavIntField("ArchiveIndex", m_ArchiveIndex, -1);
        index.takes = "1 to 8, or -1 (use default)";
        // Below the root any number is kept as typed (the build reports it);
        // the root's own is the project's default and must name an archive.
        if (m_IsRoot)
            index.set = [this, typed = index.set](const std::string& text, std::string* error) {
                int before = m_ArchiveIndex;
                if (!typed(text, error))
                    return false;
                if (m_ArchiveIndex == -1 || (m_ArchiveIndex >= 1 && m_ArchiveIndex <= 8))
                    return true;
                m_ArchiveIndex = before;
                *error = "ArchiveIndex takes 1 to 8, or -1";
                return false;
            };
        CTavPageField compression =
            TavRadioField("Compression", m_CompressionButton, {"uncompressed", "compressed", "use default"},
                          m_HasDefaults ? &m_DefaultCompression : nullptr);
        if (m_HasDefaults)
            index.effective = [this] { return std::to_string(m_DefaultArchiveIndex); };
        return {index, compression};
    }
    int m_ArchiveIndex = -1;
    bool m_IsRoot = false;
    int m_CompressionButton = 2;  // 0 "uncompressed", 1 "compressed", 2 "use default"
    bool m_HasDefaults = false;
    int m_DefaultArchiveIndex = -1;
    int m_DefaultCompression = -1;
};

// The "Recursive Filter" dialog, shown as a one-page sheet.
class CDlgRecursiveFilter : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Recursive Filter"; }
    int m_FilterType = 0;  // 0 "ID-Name:", 1 "Filename:"
    std::string m_IDNameFilter;
    std::string m_FileNameFilter;  // shown disabled
    std::string m_Executable;
    std::string m_Arguments;
};

// Removes the first page of type T from the sheet and hands it over (null when absent).
template <class T>
T* DObTakePage(CTavPropertySheet& sheet)
{
    for (auto it = sheet.pages.begin(); it != sheet.pages.end(); ++it)
        if (T* page = dynamic_cast<T*>(*it)) {
            sheet.pages.erase(it);
            return page;
        }
    return nullptr;
}

// The root's pages: "Output" (build, target, central, header directory),
// archive names #1 to #8, the server programs, source directories 1 to 6.
class CDlgPageDObRootPaths : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Output"; }
    std::string m_BuildDir;
    std::string m_TargetDir;
    std::string m_CentralDir;
    std::string m_HeaderDir;
};

class CDlgPageDObRootArchives : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Archives"; }
    std::string m_Archive[8];
};

class CDlgPageDObRootPrograms : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Programs"; }
    std::string m_ServerExecutable;
    std::string m_ServerArgs;
    std::string m_MonitorExecutable;
    std::string m_ServerIniFile;
};

class CDlgPageDObRootSource : public CTavPropertyPage {
public:
    std::string GetTitle() const override { return "Source"; }
    std::string m_SourceDir[6];
};
