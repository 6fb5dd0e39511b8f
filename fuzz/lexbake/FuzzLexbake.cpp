// A script source as the fuzzer makes it, with one header beside it that
// includes may name ("resource.h", which includes "ids.h").
#include "LexBake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string ScratchDirectory()
{
    static const std::string dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("rz_fuzz_lexbake_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        std::ofstream(d / "resource.h") << "#define ID_BMP_HERO 1000\n#include \"ids.h\"\n";
        std::ofstream(d / "ids.h") << "#define ID_BAS_MAIN 1001 // main\n#define TWICE ID_BAS_MAIN ID_BAS_MAIN\n";
        static std::filesystem::path scratch = d;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch, ignored);
        });
        return d.string() + "/";
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // Includes of the machine's special files (which may block) are not the
    // reader's concern here.
    for (const char* special : {"/proc", "/sys", "/dev"})
        if (text.find(special) != std::string::npos)
            return 0;
    LexOptions options;
    options.m_Source = ScratchDirectory() + "main.bas";
    options.m_IncludeDirs.push_back(ScratchDirectory());
    std::vector<std::string> errors;
    std::string out = LexCompileText(options.m_Source, text, options, errors);
    if (errors.empty() && (out.rfind("BEGIN", 0) != 0 || out.find("END;") == std::string::npos))
        __builtin_trap();
    return 0;
}
