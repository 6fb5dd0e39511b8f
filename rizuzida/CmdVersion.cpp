#include "RzCommand.h"

#include <cstdio>

namespace {

int RunVersion(RzContext&, std::vector<std::string>&)
{
    std::printf("rizuzida 0.1\n");
    return RZ_EXIT_OK;
}

const RzCommandRegistrar registrar({"version", "print the program's version", "Usage: rizuzida version\n",
                                    &RunVersion});

}  // namespace
