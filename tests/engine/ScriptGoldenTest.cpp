// Runs every script case under golden/: one directory per case with the script
// (script.bas), the variables before (vars_before.txt, a variable file), an
// optional case.txt (label=, budget=, seed=) and the expected texts: output.txt
// (every callback text, one per line), host.txt (the host commands, tokens
// separated by blanks), vars_after.txt, errors.txt (the error channel) and
// result.txt. With RZ_GOLDEN_UPDATE=1 the expected files are rewritten.
#include "QelCommon/QelErrorChannel.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty text instead of an error. ReadCase depends on this
// for cases without a case.txt.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> ReadCase(const fs::path& dir)
{
    // These values hold unless case.txt replaces them. An empty budget leaves the engine's own
    // limit in place, and an empty label starts the script without a Gosub.
    std::map<std::string, std::string> settings{{"label", "START"}, {"budget", ""}, {"seed", "1"}};
    std::istringstream in(ReadText(dir / "case.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // The first equals sign separates name and value, so further ones belong to the value.
        // Lines without one are skipped.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return settings;
}

void Collect(const char* text, void* user)
{
    *static_cast<std::string*>(user) += std::string(text) + "\n";
}

// Returns the five texts under the names of their expected files. They are filled in even when the
// script cannot be created, so failures are compared in the same way as normal runs.
std::map<std::string, std::string> RunCase(const fs::path& dir)
{
    auto settings = ReadCase(dir);
    QelErrorCapture errors;
    QelVariableList list;
    if (fs::exists(dir / "vars_before.txt"))
        list.Load((dir / "vars_before.txt").c_str());
    std::string output, host, result;
    QelScriptEngine engine;
    if (engine.CreateFromFile((dir / "script.bas").c_str()) == TAV_SUCCESS) {
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&Collect, &output);
        // A fixed seed makes random numbers repeat from run to run, without which the expected
        // texts could not match. A seed or budget that is not a number makes the conversion throw.
        engine.SetRandomSeed(static_cast<uint32_t>(std::stoul(settings["seed"])));
        if (!settings["budget"].empty())
            engine.SetStatementBudget(std::stoull(settings["budget"]));
        bool run = true;
        // A missing label skips the command loop, but the return value and the end state are still
        // added to the result.
        if (!settings["label"].empty() && engine.Gosub(settings["label"].c_str(), true) != TAV_SUCCESS) {
            result += "missing label\n";
            run = false;
        }
        // A script that keeps giving host commands is left after 100 of them, so an endless loop
        // also yields a finite text.
        for (int commands = 0; run && commands < 100; ++commands) {
            int n = engine.NextCommand();
            if (n == 0)
                break;
            for (int i = 0; i < n; ++i)
                host += std::string(i ? " " : "") + engine.GetToken(i);
            host += "\n";
        }
        result += "return=" + std::to_string(engine.GetReturnValue()) + "\n";
        result += std::string("ended=") + (engine.HasFailed() ? "failed" : "finished") + "\n";
    } else {
        result += "create failed\n";
    }
    return {{"output.txt", output},
            {"host.txt", host},
            {"vars_after.txt", list.WriteAsText()},
            {"errors.txt", errors.Text()},
            {"result.txt", result}};
}

// Directory entries arrive in no fixed order, so sorting keeps the order of the tests the same
// everywhere.
std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(RZ_SOURCE_DIR) / "tests/engine/golden"))
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScriptGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptGolden, MatchesExpectedTexts)
{
    fs::path dir = fs::path(RZ_SOURCE_DIR) / "tests/engine/golden" / GetParam();
    auto actual = RunCase(dir);
    // Only the exact value 1 turns on rewriting. The first getenv guards the second, since a
    // string must not be built from a null pointer.
    bool update = std::getenv("RZ_GOLDEN_UPDATE") && std::string(std::getenv("RZ_GOLDEN_UPDATE")) == "1";
    for (const auto& [file, text] : actual) {
        // In this mode the text just produced becomes the expected one, so nothing is compared and
        // the changed files need to be read through.
        if (update) {
            std::ofstream(dir / file, std::ios::binary) << text;
            continue;
        }
        // A missing expected file ends the case at once, while a differing text is noted and the
        // remaining files are still compared.
        ASSERT_TRUE(fs::exists(dir / file)) << file;
        EXPECT_EQ(ReadText(dir / file), text) << GetParam() << "/" << file;
    }
}

// CaseNames runs when the tests are registered, so a new directory becomes a test without a change
// here. Its name becomes part of the test name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptGolden, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
