// rizuzida register-types: makes the desktop open project files, plug-ins,
// archives and scripts with this program.
#include "RzCommand.h"
#include "TavApp/TavShellTypes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

// Finds the running program's path, hands it with the user's data directory to
// TavRegisterShellTypes, and then has the desktop's databases refreshed. A failed registration
// ends the command with an error, whereas trouble in the refresh only prints a note and leaves the
// exit status alone. The updaters run last because they read what the registration has written.
extern char** environ;

namespace {

// Runs an update program of the desktop's databases if it is installed; its
// absence is no failure (the desktop then picks the files up at its next scan).
void RunUpdater(const char* program, const std::string& directory)
{
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(directory.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno. The child
    // inherits this process's environment through `environ`.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("Note: %s is not installed; the desktop will see the new types at its next scan.\n", program);
        return;
    }
    int status = 0;
    // A signal can interrupt the wait; trying again reaps the child and fills in `status`.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal is caught
    // by the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("Note: %s %s did not succeed.\n", program, directory.c_str());
}

int RunRegisterTypes(RzContext& context, std::vector<std::string>& args)
{
    // Looked up by name because the record is built inside its registrar at the end and has no
    // constant to refer to.
    const RzCommand* self = RzFindCommand("register-types");
    bool update = true;
    for (const std::string& arg : args) {
        if (arg == "--no-update")
            update = false;
        else
            return RzUsageError(*self, "unexpected argument '" + arg + "'");
    }
    std::error_code ec;
    // On Linux this link names the running executable whatever the working directory or argv[0];
    // the `ec` overload reports failure without throwing.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return RzFail("cannot find the program's own path: " + ec.message());

    const std::string dataHome = TavDefaultDataHome();
    TavShellRegistration written;
    std::string error;
    if (!TavRegisterShellTypes(dataHome, exe.string(), &written, &error))
        return RzFail("cannot register the file types: " + error);
    if (!context.options.quiet) {
        std::printf("Wrote %s\n", written.m_MimePackage.c_str());
        std::printf("Wrote %s\n", written.m_DesktopEntry.c_str());
    }
    if (update) {
        // update-mime-database expects the directory above "packages", not the one the package
        // file lies in.
        RunUpdater("update-mime-database", dataHome + "/mime");
        RunUpdater("update-desktop-database", dataHome + "/applications");
    }
    return RZ_EXIT_OK;
}

const RzCommandRegistrar registrar(
    {"register-types", "register the file types .pro, .tav, .wad and .bas with the desktop",
     "Usage: rizuzida register-types [--no-update]\n\n"
     "Writes the MIME types of project files (.pro), plug-ins (.tav), archives (.wad)\n"
     "and scripts (.bas) to $XDG_DATA_HOME/mime/packages/rizuzida.xml and a desktop\n"
     "entry that opens them with this program to\n"
     "$XDG_DATA_HOME/applications/rizuzida.desktop ($XDG_DATA_HOME defaults to\n"
     "~/.local/share), then runs update-mime-database and update-desktop-database\n"
     "when they are installed (not with --no-update).\n",
     &RunRegisterTypes});

}  // namespace
