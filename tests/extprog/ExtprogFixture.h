// A temporary directory, a scripted user interface and a build host whose
// settings each test sets, for the tests of the external-program functions.
#pragma once

#include "Extprog/BuildHost.h"
#include "TavApi.h"
#include "TavScriptedUi.h"
#include "TavUserInterface.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

class CTestBuildHost : public CBuildHost {
public:
    CTestBuildHost() { SetBuildHost(this); }
    ~CTestBuildHost() override
    {
        m_Counters.WaitUntilDone();
        SetBuildHost(nullptr);
    }

    bool IsProjectOpen() const override { return m_ProjectOpen; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override { return m_Verbose; }
    bool IsMultithreaded() const override { return m_Multithreaded; }
    bool IsUserAdmin() const override { return m_UserIsAdmin; }
    unsigned GetProcessorCount() const override
    {
        return m_Processors ? m_Processors : CBuildHost::GetProcessorCount();
    }

    bool m_ProjectOpen = true;
    bool m_Verbose = false;
    bool m_Multithreaded = false;
    bool m_UserIsAdmin = false;
    unsigned m_Processors = 0;
    CCompileCounters m_Counters;
};

class ExtprogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() /
                ("rz_extprog_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override
    {
        m_Host.m_Counters.WaitUntilDone();
        TavDrainAsyncMessages();
        std::error_code ignored;
        fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_Dir, ignored);
    }

    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }
    // The message view after the queued texts have arrived.
    std::string Messages()
    {
        TavProcessMessages();
        return m_Ui.Messages();
    }

    static std::string Compiler() { return std::string(RZ_BIN_DIR) + "/standin_compiler"; }
    static std::string Server() { return std::string(RZ_BIN_DIR) + "/standin_server"; }

    // A program's output line as the message view shows it: four blanks in
    // front, cut into pieces of 78 characters.
    static std::string AsShown(const std::string& line)
    {
        std::string shown;
        for (size_t at = 0; at < line.size(); at += 78)
            shown += "    " + line.substr(at, 78) + "\n";
        return shown;
    }

    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteAll(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A stand-in's record: "arg" gives the arguments in order, "sigpipe" its
    // SIGPIPE handling ("default" or "ignored"), "fd0".."fd2"
    // where the standard descriptors lead, "others" any further descriptors.
    static std::map<std::string, std::vector<std::string>> ReadRecord(const std::string& path)
    {
        std::map<std::string, std::vector<std::string>> record;
        std::istringstream in(ReadAll(path));
        std::string line;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            record[line.substr(0, colon)].push_back(line.substr(colon + 1));
        }
        return record;
    }

    fs::path m_Dir;
    CTavScriptedUi m_Ui;
    CTestBuildHost m_Host;
};
