#include "PixDriver.h"

#include <csignal>

int main(int argc, char** argv)
{
    // Past a file size limit a write fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    return PixMain(args, stdout, stderr);
}
