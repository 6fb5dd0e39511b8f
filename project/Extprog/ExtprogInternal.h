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
