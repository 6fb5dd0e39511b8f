// The codec as a small file program, for timing beside other file programs:
//   codec_file --compress FILE     (block to standard output)
//   codec_file --decompress FILE   (data to standard output)
#include "CodecFile.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    // Everything is written by now: the process ends at once, without exit
    // handlers or static destructors.
    int result = codecfile::Run(argc, argv);
    _exit(result >= 0 ? result : 2);
}
