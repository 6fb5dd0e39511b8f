// A stand-in game server or monitor: records its arguments and where its
// standard descriptors lead into the file named by RZ_STANDIN_SERVER_LOG.
#include "StandinRecord.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const char* log = std::getenv("RZ_STANDIN_SERVER_LOG");
    if (log == nullptr)
        return 2;
    return StandinWriteRecord(log, argc, argv) ? 0 : 1;
}
