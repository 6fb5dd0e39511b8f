// Runs qelplay (built beside the tests) in a folder and collects its status
// and output.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each run spawns the player with its standard output and error sent to files, waits for it to
// end, then reads the files back. The child is given this process's environment, which is how the
// driver settings made below reach it.
extern char** environ;

// The player runs with SDL's dummy drivers, whatever the environment the
// tests were started in says.
inline const bool g_PlayerDummyDrivers =
    setenv("SDL_VIDEODRIVER", "dummy", 1) == 0 && setenv("SDL_AUDIODRIVER", "dummy", 1) == 0;

struct Result {
    // Stays -1 when the player could not be started.
    int status = -1;
    std::string out, err;
    long peakKilobytes = 0;  // the player's peak resident set
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The working directory changes for the whole process, so calls must not overlap. dir must be
// absolute: the child opens the output files after the change.
inline Result RunIn(std::vector<std::string> argv, const std::filesystem::path& dir)
{
    std::filesystem::path out = dir / "out.txt", err = dir / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        // wait4 reports this child's usage alone, so an earlier, larger run cannot raise the peak.
        wait4(pid, &status, 0, &usage);
        r.peakKilobytes = usage.ru_maxrss;
        // Death by a signal counts as 128 plus its number: signal 11 gives 139.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::filesystem::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

inline std::string Qelplay()
{
    return std::string(RZ_BIN_DIR) + "/qelplay";
}
