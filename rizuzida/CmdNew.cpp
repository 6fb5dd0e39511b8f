// rizuzida new PROJECT.pro: a new project with its directories and archives.
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "ProjView/SettingChecks.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzProject.h"

#include <cstdio>
#include <filesystem>

namespace {

// Creates a project file in two passes: the arguments are first gathered into an ordered list of
// key/value settings, then the whole list is applied inside the callback handed to OnNewDocument.
// Refusals that need no document, such as usage errors, an existing file or a folder with a
// backslash, come before anything is created. The callback also makes the named directories, and
// the project is saved only when each setting was accepted. Settings that no build can use are
// warned about after the save and leave the exit status at success.
int RunNew(RzContext& context, std::vector<std::string>& args);

const RzCommand kNew = {
    "new", "create a new project file",
    "Usage: rizuzida new PROJECT.pro [OPTIONS]\n\n"
    "Creates a project with one group per installed resource type and saves it.\n"
    "An existing file is never overwritten. The directories named are made, and\n"
    "the archives named are created empty in the target directory.\n\n"
    "Options:\n"
    "  --name NAME          the project's name (default \"Project\")\n"
    "  --source DIR         the next source directory (up to six)\n"
    "  --build DIR          the build directory (compiled binaries)\n"
    "  --target DIR         the target directory (archives)\n"
    "  --header DIR         the directory of the resource header files\n"
    "  --central DIR        the central directory (user logs)\n"
    "  --archive N=NAME     archive N (1 to 8) is the file NAME in the target directory\n"
    "  --set KEY=VALUE      any other setting (see 'rizuzida set --help')\n"
    "  --compact            the compact form of the file: the values alone (the default)\n"
    "  --verbose            the verbose form: one named value a line, so that the diff\n"
    "                       of an edit shows the lines of its settings by name\n\n"
    "Every later edit keeps the form; 'rizuzida set PROJECT.pro --verbose|--compact'\n"
    "converts it.\n",
    &RunNew};
const RzCommandRegistrar registrar(kNew);

// A folder whose name holds a '\' cannot hold a project: its settings read
// '\' as a separator, as the original platform wrote them. The refusal, or ""
// for a folder that can. Drive-letter paths and placeholders stay as text.
std::string BackslashRefusal(const std::string& what, const std::string& given)
{
    // given[0] is read only after a '\' was found, so the text cannot be empty there.
    if (given.find('\\') == std::string::npos || given[0] == '$' || TavIsDriveLetterPath(given))
        return std::string();
    // The test above reads the text as given; the absolute form serves the message. RunNew passes
    // the project's folder already made absolute, so there the whole path is tested.
    const std::string folder = RzAbsolutePath(given);
    return what + " '" + folder + "' holds a '\\', which a project's settings read as a separator; choose a " +
           "folder without one";
}

int RunNew(RzContext& context, std::vector<std::string>& args)
{
    std::string path;
    std::vector<std::pair<std::string, std::string>> settings;
    int sources = 0;
    bool compact = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves the loop past it, so a value is not looked at again as
        // an option, even when it begins with '-'. `arg` still refers to the option itself, which
        // the messages below rely on.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--name" || arg == "--source" || arg == "--build" || arg == "--target" || arg == "--header" ||
            arg == "--central" || arg == "--archive" || arg == "--set") {
            if (!value(&v))
                return RzUsageError(kNew, arg + " needs a value");
            if (arg == "--name") {
                settings.emplace_back("Name", v);
            } else if (arg == "--source") {
                // Counted before the test, so the first directory becomes SourceDir1 and the
                // seventh is refused.
                if (++sources > 6)
                    return RzUsageError(kNew, "at most six source directories");
                settings.emplace_back("SourceDir" + std::to_string(sources), v);
            } else if (arg == "--build") {
                settings.emplace_back("BuildDir", v);
            } else if (arg == "--target") {
                settings.emplace_back("TargetDir", v);
            } else if (arg == "--header") {
                settings.emplace_back("HeaderDir", v);
            } else if (arg == "--central") {
                settings.emplace_back("CentralDir", v);
            } else {
                // Only the first '=' separates: "Title=a=b" gives the key "Title" and the value
                // "a=b". An empty key is refused, while an empty value is let through.
                size_t eq = v.find('=');
                if (eq == std::string::npos || eq == 0)
                    return RzUsageError(kNew, arg + " takes " + (arg == "--set" ? "KEY=VALUE" : "N=NAME"));
                std::string key = v.substr(0, eq);
                if (arg == "--archive") {
                    if (key.size() != 1 || key[0] < '1' || key[0] > '8')
                        return RzUsageError(kNew, "archive numbers are 1 to 8");
                    // The key is known to be one digit here, so "3=main" becomes the setting
                    // Archive3 with the value "main".
                    key = "Archive" + key;
                }
                settings.emplace_back(key, v.substr(eq + 1));
            }
        } else if (arg == "--compact") {
            compact = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return RzUsageError(kNew, "unknown option '" + arg + "'");
        } else if (path.empty()) {
            path = arg;
        } else {
            return RzUsageError(kNew, "only one project file");
        }
    }
    if (path.empty())
        return RzUsageError(kNew, "expected PROJECT.pro");
    // --verbose has no branch in the loop above; it is read from the shared options, so the clash
    // can only be seen here.
    if (compact && context.options.verbose)
        return RzUsageError(kNew, "--verbose and --compact exclude each other");
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return RzFail("'" + path + "' exists already; it is not overwritten");
    if (std::string refusal =
            BackslashRefusal("the project's folder", std::filesystem::path(RzAbsolutePath(path)).parent_path().string());
        !refusal.empty())
        return RzFail(refusal);
    // All folders are checked before the document is made, so a refusal leaves no directory
    // behind.
    for (const auto& [key, value] : settings) {
        // "BuildDir" is caught by its ending, but "SourceDir1" ends in a digit and needs the test
        // of its beginning. The length test keeps the subtraction from wrapping on a short key.
        // Keys given with --set pass through here too. The loop that makes the directories uses
        // the same condition, and the two have to agree.
        const bool isDir = key.size() > 3 && (key.compare(key.size() - 3, 3, "Dir") == 0 || key.rfind("SourceDir", 0) == 0);
        if (std::string refusal = isDir ? BackslashRefusal(key, value) : std::string(); !refusal.empty())
            return RzFail(refusal);
    }

    RzSession session(context);
    std::string error;
    // Cleared by the first setting that fails; the loop then skips the others, so `error` keeps
    // the message of that first failure.
    bool settingsOk = true;
    // Held by a plain pointer until Adopt, which is why the failure path below deletes it.
    auto* doc = new CProjectDoc;
    bool made = doc->OnNewDocument([&](CDObRoot& root) {
        for (const auto& [key, value] : settings)
            if (settingsOk && !RzSetRootValue(root, key, value, &error))
                settingsOk = false;
        if (context.options.verbose) {
            root.SetVerbose(1);
            root.SetFileForm(TavFileForm::verbose);
        }
        // The directories named are made, so that the archives, the log and
        // the headers have a place from the start.
        for (const auto& [key, value] : settings) {
            bool isDir = key.size() > 3 && (key.compare(key.size() - 3, 3, "Dir") == 0 || key.rfind("SourceDir", 0) == 0);
            // A drive-letter path is kept as text, never made.
            if (!isDir || TavIsDriveLetterPath(value))
                continue;
            // A value whose absolute form does not begin at '/' is left as text and no directory
            // is made for it.
            std::string dir = RzAbsolutePath(value);
            if (!dir.empty() && dir[0] == '/')
                std::filesystem::create_directories(dir, ec);
        }
    });
    if (!made) {
        // Copied out before the document that holds it is deleted.
        error = doc->GetLastError();
        delete doc;
        return RzFail(error.empty() ? "cannot create a project" : error);
    }
    session.Adopt(doc);
    // Tested before Save, so a project with a refused setting is not written.
    if (!settingsOk)
        return RzFail(error);
    if (int status = session.Save(path))
        return status;
    // As set does: kept as given, said at once.
    std::fflush(stdout);
    for (const CUnusableSetting& setting : TavFindUnusableSettings(*session.Root()))
        std::fprintf(stderr, "rizuzida: warning: %s\n", TavDescribeUnusableSetting(setting).c_str());
    return RZ_EXIT_OK;
}

}  // namespace
