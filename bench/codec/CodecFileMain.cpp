// The codec as a small file program, for timing beside other file programs:
//   codec_file --compress FILE     (block to standard output)
//   codec_file --decompress FILE   (data to standard output)
#include "CodecFile.h"

int main(int argc, char** argv)
{
    int result = codecfile::Run(argc, argv);
    return result >= 0 ? result : 2;
}
