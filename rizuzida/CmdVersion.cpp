// rizuzida version (and rizuzida --version): the program's version.
#include "RzCommand.h"

#include <cstdio>

namespace {

// Prints the program's name and version on one line, and treats any argument as a usage error. The
// number itself comes from RzVersion, which has external linkage so that other code can use the
// same string.
int RunVersion(RzContext&, std::vector<std::string>& args);

const RzCommand kVersion = {"version", "print the program's version", "Usage: rizuzida version\n       rizuzida --version\n",
                            &RunVersion};

int RunVersion(RzContext&, std::vector<std::string>& args)
{
    if (!args.empty())
        return RzUsageError(kVersion, "no arguments expected");
    std::printf("rizuzida %s\n", RzVersion());
    return RZ_EXIT_OK;
}

const RzCommandRegistrar registrar(kVersion);

}  // namespace

const char* RzVersion()
{
    return "0.1";
}
