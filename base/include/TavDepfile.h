// The depfile of a compiled binary ("<binary>.d"): every file the compiler
// read, one path a line. The compiler writes it and the build's up-to-date
// check reads it, both by this rule, so that any path round-trips, a line
// feed, a carriage return or a backslash in it included:
//   '\' is written "\\", a line feed "\n", a carriage return "\r";
//   every other byte stands for itself.
// Reading, a '\' before any other character stands for itself, so most lists
// written before the rule read as they did; one that does not names a file
// that is not there, and the script compiles again.
#pragma once

#include <string>

inline std::string TavEscapeDepfilePath(const std::string& path)
{
    std::string line;
    line.reserve(path.size());
    for (char c : path) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
    return line;
}

// One line of a depfile (its line feed taken off) back into its path.
inline std::string TavUnescapeDepfileLine(const std::string& line)
{
    std::string path;
    path.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (line[i] == '\\' && (next == '\\' || next == 'n' || next == 'r')) {
            path += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            ++i;
        } else {
            path += line[i];
        }
    }
    return path;
}
