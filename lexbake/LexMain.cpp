#include "LexBake.h"

#include <csignal>

int main(int argc, char** argv)
{
    // Past a file size limit a write fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    return LexMain(std::vector<std::string>(argv, argv + argc));
}
