// What the archive maintenance files share inside the folder.
#pragma once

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
    if (a == b)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// An error line of the maintenance commands, to the installed sink.
void ReportError(const std::string& text);

}  // namespace archview
