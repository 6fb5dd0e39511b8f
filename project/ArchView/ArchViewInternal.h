// What the archive maintenance files share inside the folder.
#pragma once

#include "TavSafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace archview {

inline std::string ErrnoText()
{
    return std::strerror(errno != 0 ? errno : EIO);
}

inline bool HasSeparator(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// The same file, also under another spelling of its path.
inline bool SameFile(const std::string& a, const std::string& b)
{
    return TavIsSameFile(a, b);
}

// An error line of the maintenance commands, to the installed sink.
void ReportError(const std::string& text);

}  // namespace archview
