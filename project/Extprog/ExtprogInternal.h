// Pieces shared by the files of this folder.
#pragma once

#include "TavTypes.h"

#include <string>

using TavReportFn = void (*)(const std::string& text);

// '\' read as a separator.
std::string ExtprogDiskPath(const std::string& path);

// The directory part of a path with its trailing '/' ("" when there is none).
std::string ExtprogDirectoryPart(const std::string& path);

// QelCreateDirectory reporting through `report` (a compile job queues its
// messages instead of appending them).
enumOK ExtprogCreateDirectory(const std::string& path, TavReportFn report);

// Writes the link header and the bytes of `source` to `target` through a
// temporary file beside the target and a rename, so the target appears
// complete or not at all; `source` may be the target itself. Messages name
// `shown` and are queued (any thread). With emptyIsMissing an empty source
// counts as no file.
enumOK ExtprogWriteStamped(const std::string& source, const std::string& target, const std::string& shown,
                           int resourceID, const std::string& name, bool emptyIsMissing);

// Writes `text` to `path` through a temporary file beside it and a rename: a
// symbolic link in its place is replaced, never written through. False with
// errno set; `path` is then as it was.
bool ExtprogReplaceFile(const std::string& path, const std::string& text);

// An empty file of a unique name beside the target, created exclusively, for
// the compiler to write in its place: ".STEM.<pid>.XXXXXX.EXT" (the target's
// extension kept for the compiler); "" when none can be made.
std::string ExtprogCreateCompileTemporary(const std::string& target);
// The pid in the name of a temporary file of a compile (its own, the
// compiler's beside it, a stamp's or a binary's being written); 0 for any
// other name.
long ExtprogTemporaryOwner(const std::string& name);
// Removes from `dir` (ending in '/', or "" for the working directory) the
// temporaries of compiles whose process no longer runs; once per folder and
// process.
void ExtprogSweepDeadTemporaries(const std::string& dir);
