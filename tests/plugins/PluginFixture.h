// The three resource types registered from their plug-in code, an open
// project in a scratch directory, a scripted user, the link registrations
// recorded, and a stand-in compiler that records its arguments.
#pragma once

#include "Extprog/BuildHost.h"
#include "Extprog/LaunchProgram.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavApi.h"
#include "TavScriptedUi.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// An open project, compiles inline.
class CPluginBuildHost : public CBuildHost {
public:
    bool IsProjectOpen() const override { return true; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override { return false; }
    bool IsMultithreaded() const override { return false; }
    bool IsUserAdmin() const override { return false; }
    CCompileCounters m_Counters;
};

// A profile of the test's own.
class CPluginProfile : public CDObProfile {
public:
    std::string GetString(const char* section, const char* key, const char* fallback) override
    {
        auto it = m_Values.find(std::string(section) + "/" + key);
        return it != m_Values.end() ? it->second : fallback;
    }
    int GetInt(const char* section, const char* key, int fallback) override
    {
        auto it = m_Values.find(std::string(section) + "/" + key);
        return it != m_Values.end() ? std::stoi(it->second) : fallback;
    }
    void WriteString(const char* section, const char* key, const std::string& value) override
    {
        m_Values[std::string(section) + "/" + key] = value;
    }
    void WriteInt(const char* section, const char* key, int value) override
    {
        WriteString(section, key, std::to_string(value));
    }
    std::map<std::string, std::string> m_Values;
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CDObGroup* Group(const char* type);
    template <class T>
    T* AddFile(CDOb* parent, const char* name, const std::string& path)
    {
        auto* file = dynamic_cast<T*>(parent->CreateFileBelow());
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            file->SetName(name);
            file->SetPath(path.c_str());
        }
        return file;
    }
    CDObFolder* AddFolder(CDOb* parent, const char* name);
    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }
    void Write(const std::string& name, const std::string& text);
    static std::string ReadAll(const std::string& path);
    std::string Messages();
    // A script that records its arguments, one a line, into "<script>.args"
    // and writes "payload" to the file after -bin (nothing when it fails).
    std::string MakeStandinCompiler(const std::string& name, bool fails = false);
    // The arguments of the script's last run.
    std::vector<std::string> RecordedArgs(const std::string& script);

    fs::path m_Dir;
    CPluginProfile m_Profile;
    CPluginBuildHost m_Host;
    CTavScriptedUi m_Ui;
    CDObRoot* m_pRoot = nullptr;
    std::vector<CDOb*> m_Linked;
};
