// The record of a compile taken from the compile cache. A hit is recorded as
// a compile is: its stamp ("<target>.cmd") beside the binary and its record in
// the build folder's log. Without the stamp a binary the log no longer vouches
// for (the log damaged or gone, the project moved to another folder, a build
// of an older version) would be made again, and a moved project would not
// build in place with nothing to do.
#pragma once

#include <string>
#include <sys/stat.h>

// Records the hit that put `target` in place (`binary`: its status as
// written; `depfile`: the text put beside it as "<target>.d", nullptr for
// none) with the settings that made it (CompileSettings) in `projectFolder`.
// The stamp and the record are written as after a compile (RecordCompileDone).
void RecordCacheHit(const std::string& target, const struct stat& binary, const std::string* depfile,
                    const std::string& settings, const std::string& projectFolder);
