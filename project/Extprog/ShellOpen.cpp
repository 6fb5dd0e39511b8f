/*
 * Hands an existing file to xdg-open, waits for that program to end and turns its exit status into
 * a shell result code. A second function gives the message text for such a code.
 */
#include "Extprog/ShellOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int TavShellOpen(const std::string& path)
{
    struct stat st {};
    // Tested first, so a missing file is reported without starting a process.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return TAV_SHELL_FILE_NOT_FOUND;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child neither reads the tool's input nor writes into its output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string file = path;
    // The path is one argument, so spaces in it need no quoting.
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    // Searches PATH and returns the error number itself instead of setting errno.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return TAV_SHELL_NO_ASSOCIATION;
    int status = 0;
    // Repeated when a signal interrupts the wait; otherwise `status` would still be 0 and read as
    // success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return TAV_SHELL_NO_ASSOCIATION;
    switch (WEXITSTATUS(status)) {
    case 0:
        return TAV_SHELL_OK;
    case 2:  // the file does not exist (any more)
        return TAV_SHELL_FILE_NOT_FOUND;
    default:  // no handler, no desktop, or the handler failed
        return TAV_SHELL_NO_ASSOCIATION;
    }
}

// For failures only: 33 would fall to the default text. Of the codes listed, TavShellOpen returns
// just 2 and 31.
std::string TavShellOpenErrorText(int result)
{
    switch (result) {
    case 0:
    case 8:
        return "  Error: system out of memory.\n";
    case 2:
        return "  Error: file not found.\n";
    case 3:
        return "  Error: path not found.\n";
    case 5:
        return "  Error: access was denied.\n";
    case 11:
        return "  Error: invalid .exe file.\n";
    case 26:
        return "  Error: sharing violation.\n";
    case 27:
    case 31:
        return "  Error: shell file name association invalid.\n";
    case 28:
    case 29:
    case 30:
        return "  Error: shell error in dynamic data exchange.\n";
    case 32:
        return "  Error: a DLL was not found.\n";
    default:
        return "  Error: shell open failed";
    }
}
