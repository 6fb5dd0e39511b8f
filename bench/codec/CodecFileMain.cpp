// The codec as a small file program, for timing beside other file programs:
//   codec_file --compress FILE     (block to standard output)
//   codec_file --decompress FILE   (data to standard output)
#include "CodecFile.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: codec_file --compress FILE | --decompress FILE\n"
    "Writes FILE's compressed block, or the data a block expands to, to standard output.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        _exit(0);
    }
    // Everything is written by now: the process ends at once, without exit
    // handlers or static destructors.
    int result = codecfile::Run(argc, argv);
    if (result < 0) {
        std::fputs(kUsage, stderr);
        _exit(2);
    }
    _exit(result);
}
