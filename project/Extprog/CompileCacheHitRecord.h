// The record of a compile taken from the compile cache. A hit is recorded in
// the build folder's log only: no stamp ("<target>.cmd") is written beside
// its binary while the log takes the record, which saves making a file for
// every hit. The up-to-date check believes the log's record while the binary
// has the recorded time, size and inode; a binary it does not vouch for (the
// log damaged or gone, a build of an older version) finds no stamp and is
// compiled again, never taken as current.
#pragma once

#include <string>
#include <sys/stat.h>

// Records the hit that put `target` in place (`binary`: its status as
// written; `depfile`: the text put beside it as "<target>.d", nullptr for
// none) with the settings that made it (CompileSettings) in `projectFolder`.
// When the log cannot take the record, the stamp is written as after a
// compile (RecordCompileDone).
void RecordCacheHit(const std::string& target, const struct stat& binary, const std::string* depfile,
                    const std::string& settings, const std::string& projectFolder);
