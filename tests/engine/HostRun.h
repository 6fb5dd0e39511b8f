// Runs the host program as a separate process, for the tests of its commands.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct HostOutcome {
    int status = -1;
    std::string out, err;
};

// Runs the host program with the arguments and input, in the directory `dir`
// when given; standard output and error go through temporary files so that no
// pipe can fill up.
inline HostOutcome RunHost(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& dir = "")
{
    auto temp = std::filesystem::temp_directory_path();
    std::string stem = "rz_cmdscript_" + std::to_string(getpid());
    auto inPath = temp / (stem + ".in"), outPath = temp / (stem + ".out"), errPath = temp / (stem + ".err");
    std::ofstream(inPath, std::ios::binary) << input;
    std::vector<std::string> all{std::string(RZ_BIN_DIR) + "/rizuzida"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    HostOutcome outcome;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    for (auto& p : {inPath, outPath, errPath})
        std::filesystem::remove(p);
    return outcome;
}
