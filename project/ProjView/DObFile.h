// A file: one resource, a source file on disk compiled by its resource type
// into a binary in the build directory.
#pragma once

#include "ProjView/DOb.h"

// "*" ends with a match, "?" matches any character (also past the end), any
// other character must match exactly; a pattern that runs out matches.
int MatchWildcard(const std::string& value, const std::string& pattern);

class CDObFile : public CDOb {
    TAV_DECLARE_DYNCREATE(CDObFile)

public:
    CDObFile() = default;

    const std::string& GetPath() const { return m_Path; }
    void SetPath(const char* path) { m_Path = path != nullptr ? path : ""; }
    // The path with the relative prefixes resolved.
    std::string GetAbsolutePath() const;
    // The binary's name in the build directory, without ".bin"; recomputed.
    const std::string& GetTargetFilename();
    // The compiled binary: the target name and ".bin". Compile and linker both
    // take it from here.
    std::string GetBinaryFilename();
    // The same into `out`, whose storage is reused (the linker asks for
    // thousands in a row).
    void GetBinaryFilename(std::string& out);
    int GetFileTypeID() const;

    void SerializeData(CArchiveBuffer& ar) override;
    enumOK CopyFrom(CDOb* source) override;
    CDOb* CreateFolderBelow() override { return nullptr; }
    CDOb* CreateGroupBelow() override { return nullptr; }
    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    enumOK Compile(CCompileInfo& info) override;
    void RescanAllResources() override;
    void Edit() override;
    void RecursiveFilter(CProgress& progress, int ask, std::string executable, std::string idNameFilter,
                         std::string fileNameFilter, std::string arguments, int filterType) override;
    int Find(CProgress& progress, std::string& text) override;
    int IsFile() const override { return 1; }
    int GetRclickMenuID() const override { return 138; }
    std::string GetFileTypeName() const override;
    std::string GetFileExtension() const override;
    std::string GetFileFilter() const override;
    std::string GetIDNameStub() const override;
    int GetBaseType() const override { return typeFile; }
    const char* GetBaseTypeName() const override { return "File"; }

    virtual enumOK CreateDefaultFile();
    virtual int OnPreview() { return 1; }
    virtual int OnEndPreview() { return 1; }
    virtual enumOK PrepareDefaultFile();
    virtual void SetTargetFilename();

protected:
    std::string m_Path;
    std::string m_TargetFilename;
};
