// Shared fixtures of the project model tests: a few fake resource types in the
// registry (one with its own file and info classes), a scripted user, an open
// project, and helpers that store and load whole project files in memory.
#pragma once

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavResType.h"
#include "TavFormat.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

// A plug-in's info record with one field of its own.
class CDObInfoFake : public CDObInfo {
    TAV_DECLARE_DYNCREATE(CDObInfoFake)

public:
    std::string GetTypeName() const override { return "Bitmap"; }
    enumOK CopyFrom(CDObInfo* source) override
    {
        if (auto* fake = dynamic_cast<CDObInfoFake*>(source))
            m_Dither = fake->m_Dither;
        return CDObInfo::CopyFrom(source);
    }
    void SerializeInfo(CArchiveBuffer& ar) override
    {
        CDObInfo::SerializeInfo(ar);
        if (ar.IsStoring())
            ar.WriteInt(m_Dither, "Dither", 4);
        else
            m_Dither = ar.ScanForInt();
    }
    int m_Dither = 0;
};

// A plug-in's file class with one field of its own, written before the base data.
class CDObFileFake : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileFake)

public:
    void SerializeData(CArchiveBuffer& ar) override
    {
        if (ar.IsStoring())
            ar.WriteInt(m_Quality, "Quality", 4);
        else
            m_Quality = ar.ScanForInt();
        CDObFile::SerializeData(ar);
    }
    enumOK CopyFrom(CDOb* source) override
    {
        if (auto* fake = dynamic_cast<CDObFileFake*>(source))
            m_Quality = fake->m_Quality;
        return CDObFile::CopyFrom(source);
    }
    int m_Quality = 0;
};

// A plug-in class whose constructor throws.
class CDObFileThrows : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileThrows)

public:
    CDObFileThrows() { throw 42; }
};

// Registry: Bitmap (own file and info class), Script and Binary (plain
// files), Palette (no file class), Broken (its file class throws).
void RegisterFakeTypes();

// Normalises serialization numbers to their order of appearance, so two
// saves of one tree compare byte for byte.
std::string NormaliseMarks(const std::string& text);

std::string StoreToString(CDObRoot& root, int verbose);

class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new project with the registered groups, open as the application's.
    void NewProject();
    // Loads text as the open project (the previous one closed first); null on failure.
    CDObRoot* LoadFromString(const std::string& text);
    void CloseProject();

    CDObGroup* Group(const char* type);
    CDObFile* AddFile(CDOb* parent, const char* name, const char* path);
    CDObFolder* AddFolder(CDOb* parent, const char* name);

    CTavScriptedUi m_Ui;
    CDObRoot* m_pRoot = nullptr;
};
