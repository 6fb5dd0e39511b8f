// The desktop user interface: "rizuzida gui [PROJECT.pro]", the form the
// desktop entry of "register-types" starts.
#include "RzCommand.h"

#ifdef RZ_HAVE_UI
#include <dlfcn.h>
#include <filesystem>
#endif

namespace {

int RunGui(RzContext& context, std::vector<std::string>& args);

const RzCommand kGui = {"gui", "open the desktop user interface",
                        "Usage: rizuzida gui [PROJECT.pro]\n\n"
                        "Opens the main window, with the project when one is named.\n",
                        &RunGui};
const RzCommandRegistrar gui(kGui);

int RunGui(RzContext& context, std::vector<std::string>& args)
{
    if (RzWantsHelp(kGui, args))
        return RZ_EXIT_OK;
    if (args.size() > 1)
        return RzUsageError(kGui, "at most one project expected");
#ifdef RZ_HAVE_UI
    // The module lies beside the program.
    std::error_code error;
    const std::string module =
        (std::filesystem::canonical("/proc/self/exe", error).parent_path() / "librzgui.so").string();
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    using RunFunction = int (*)(const char*, const char*);
    RunFunction run = handle != nullptr ? reinterpret_cast<RunFunction>(dlsym(handle, "RzGuiModuleRun")) : nullptr;
    if (run == nullptr) {
        const char* reason = dlerror();
        return RzFail("cannot load the desktop user interface '" + module + "'" +
                      (reason != nullptr ? std::string(": ") + reason : std::string()));
    }
    // The module stays loaded: the application's objects may outlive the call.
    return run(context.programName.c_str(), args.empty() ? "" : args.front().c_str());
#else
    (void)context;
    return RzFail("this build has no desktop user interface");
#endif
}

}  // namespace
