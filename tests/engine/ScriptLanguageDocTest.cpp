// Every example of docs/script-language.md runs through the host program's
// script command and gives the output, messages and status written below it.
//
// The document's fenced blocks: "bas [OPTIONS]" is an example (saved as
// example.bas, run with the options), "output" its standard output, "errors
// [status N]" its standard error and status (default: none and 0), "file NAME"
// a file written beside the examples that follow.
#include "HostRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Block {
    std::vector<std::string> info;  // the words after the opening fence
    std::string body;
    int line = 0;  // of the opening fence
};

std::vector<Block> FencedBlocks(const std::string& text)
{
    std::vector<Block> blocks;
    std::istringstream in(text);
    std::string line;
    Block* open = nullptr;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 3, "```") != 0) {
            if (open != nullptr)
                open->body += line + "\n";
            continue;
        }
        if (open != nullptr) {
            open = nullptr;
            continue;
        }
        blocks.emplace_back();
        open = &blocks.back();
        open->line = number;
        std::istringstream words(line.substr(3));
        for (std::string word; words >> word;)
            open->info.push_back(word);
    }
    EXPECT_EQ(open, nullptr) << "a fenced block is not closed";
    return blocks;
}

struct Example {
    int line = 0;
    std::vector<std::string> options;
    std::string source, output, errors;
    int status = 0;
    bool hasOutput = false;
};

TEST(ScriptLanguageDoc, EveryExampleRunsAsShown)
{
    std::ifstream in(std::string(RZ_SOURCE_DIR) + "/docs/script-language.md", std::ios::binary);
    ASSERT_TRUE(in) << "docs/script-language.md is missing";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto dir = std::filesystem::temp_directory_path() / ("rz_scriptdoc_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    int examples = 0;
    auto run = [&](const Example& ex) {
        SCOPED_TRACE("example at docs/script-language.md:" + std::to_string(ex.line));
        EXPECT_TRUE(ex.hasOutput) << "an example without an output block";
        std::ofstream(dir / "example.bas", std::ios::binary) << ex.source;
        std::vector<std::string> args{"script", "example.bas"};
        args.insert(args.end(), ex.options.begin(), ex.options.end());
        HostOutcome got = RunHost(args, "", dir.string());
        EXPECT_EQ(got.out, ex.output);
        EXPECT_EQ(got.err, ex.errors);
        EXPECT_EQ(got.status, ex.status);
        ++examples;
    };
    Example current;
    bool pending = false;
    for (const Block& block : FencedBlocks(text)) {
        if (block.info.empty())
            continue;  // a plain block: syntax, not an example
        const std::string& kind = block.info[0];
        if (kind == "bas") {
            if (pending)
                run(current);
            current = Example{};
            current.line = block.line;
            current.options.assign(block.info.begin() + 1, block.info.end());
            current.source = block.body;
            pending = true;
        } else if (kind == "output" && pending) {
            current.output = block.body;
            current.hasOutput = true;
        } else if (kind == "errors" && pending) {
            current.errors = block.body;
            if (block.info.size() == 3 && block.info[1] == "status")
                current.status = std::stoi(block.info[2]);
        } else if (kind == "file" && block.info.size() == 2) {
            std::ofstream(dir / block.info[1], std::ios::binary) << block.body;
        } else {
            ADD_FAILURE() << "docs/script-language.md:" << block.line << ": unknown block '" << kind << "'";
        }
    }
    if (pending)
        run(current);
    // One or more per statement: a document that lost its examples fails.
    EXPECT_GE(examples, 15);
    std::filesystem::remove_all(dir);
}

}  // namespace
