// Shared fixtures of the linker and archive maintenance tests: resource types
// whose files register for linking on a rescan (as the plug-ins' do), a
// document that opens and closes the process's archive chain, and a project
// builder that writes binaries with link headers into a temporary build
// directory.
#pragma once

#include "Diskarch/QelDiskArchive.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A file class that registers itself on a rescan.
class CDObFileLinkTest : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileLinkTest)

public:
    void RescanAllResources() override;
};

// The archive set of the test project: opened from the root's table.
class CLinkTestDocument : public CDObDocument {
public:
    CDObRoot* m_pRoot = nullptr;
    // The compiling flag: set by the link helpers while they run.
    int m_Compiling = 0;
    // While compiling, IsCompiling answers 1 this many times, then 0 (-1: always).
    int m_CompileBudget = -1;
    int m_Reopened = 0;

    int IsCompiling() override;
    void CloseDiskArchives() override;
    void ReopenDiskArchives() override;
};

// Link(info, 0) with the rebuild flag set (non-incremental) or clear (incremental).
// The root's document must be a CLinkTestDocument.
enumOK FullLink(CDObRoot* root);
enumOK IncrementalLink(CDObRoot* root);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Sets the file's modification time (seconds, nanoseconds).
void SetFileTime(const std::string& path, timespec time);
timespec GetFileTime(const std::string& path);

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new project with groups Bitmap, Script, Binary; build and target
    // directories below a fresh temporary directory; archives #1 to #3 named.
    void NewProject();
    CDObGroup* Group(const char* type);
    CDObFile* AddFile(CDOb* parent, const char* name);
    CDOb* AddFolder(CDOb* parent, const char* name);
    // Writes the binary of the file (payload behind a link header), through
    // PrependWithLinkHeader as the compile step does, or directly (fast).
    void WriteBinary(CDObFile* file, const std::vector<uint8_t>& payload, bool direct = false);
    // The payload of the file's binary as last written.
    const std::vector<uint8_t>& Payload(CDObFile* file) { return m_Payloads[file->GetID()]; }
    // Whether the open archive of index `archive` has an entry of `id`.
    bool ArchiveHolds(int archive, unsigned id);

    // A project of `count` files over three archives: groups say 1, 2 and 3,
    // folders inherit, one folder overrides with 1; every third file's folder
    // compresses. Payloads of various sizes and contents.
    void BuildProject(int count);
    void OpenArchives() { m_Doc.ReopenDiskArchives(); }
    // Everything of the archive (complete name of index) checked against the
    // payloads of the files that belong to it; returns the number of entries.
    int CheckArchive(int index, bool freshLink);

    static std::vector<uint8_t> MakePayload(uint32_t seed, size_t length, bool compressible);

    std::filesystem::path m_Dir;
    CTavScriptedUi m_Ui;
    CLinkTestDocument m_Doc;
    CDObRoot* m_pRoot = nullptr;
    std::vector<CDObFile*> m_Files;
    std::map<unsigned, std::vector<uint8_t>> m_Payloads;
};
