#include "Extprog/CompileCacheHitRecord.h"

#include "Extprog/UpToDate.h"

void RecordCacheHit(const std::string& target, const struct stat& binary, const std::string* depfile,
                    const std::string& settings, const std::string& projectFolder)
{
    // Recorded as a compile is, stamp and log record both: the stamp keeps a
    // hit current when the log is gone or the project has moved.
    (void)binary;
    (void)depfile;
    RecordCompileDone(target, settings, projectFolder);
}
