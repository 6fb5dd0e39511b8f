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
