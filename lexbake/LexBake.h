// The script compiler: preprocesses one script source (includes, defines,
// comments) into the plain script text that the engine runs.
#pragma once

#include <map>
#include <string>
#include <vector>

struct LexOptions {
    std::string m_Source;
    std::string m_Binary;
    std::string m_ErrorFile;
    std::vector<std::string> m_IncludeDirs;  // -I, in order
    std::string m_HeaderDir;                 // -include-dir
    bool m_Quiet = false;
    // Names defined before the source is read (a host passes the project's ID
    // names); the source's own #define of a name replaces it.
    std::map<std::string, std::string> m_Defines;
    // The beginnings of ID names ("-idstub ID_XYZ_" adds one): a word of this
    // form that no define replaced names no resource, and fails the compile.
    std::vector<std::string> m_IdNameStubs = {"ID_BMP_", "ID_BAS_", "ID_BIN_"};
};

// Where one line of a compiled script came from: the file (the source or an
// included header, by the path it was read under) and its line there.
struct LexSourceLine {
    std::string m_File;
    int m_Line = 0;
};

// Reads options from an argument vector (argv[0] is the program). Unknown
// arguments are ignored; a missing value is an error text.
bool LexParseArguments(const std::vector<std::string>& args, LexOptions& options, std::string& error);

// The script text of `options.m_Source`, from "BEGIN" to the first "END;" and
// a line feed, with the includes followed, the defines applied and the
// comments and '#' lines gone, checked with the engine's reader (see
// LexCheck.h). Problems are added to `errors` as "file:line: error: text";
// the result is only good when there are none. The engine's lint findings go
// to `warnings`, when given, as "file:line: warning: text"; they do not fail.
// `filesRead`, when given, receives every file the compile read, each once in
// the order first read: the source, then the included headers by the paths
// they were found under. `sourceLines`, when given, receives one entry per
// line of the result: line k + 1 of the result is `(*sourceLines)[k]`.
std::string LexCompileSource(const LexOptions& options, std::vector<std::string>& errors,
                             std::vector<std::string>* filesRead = nullptr,
                             std::vector<LexSourceLine>* sourceLines = nullptr,
                             std::vector<std::string>* warnings = nullptr);

// The depfile beside a binary: "<binary>.d".
std::string LexDepfileName(const std::string& binary);

// Writes the depfile of `binary`: one absolute path per line, each file the
// compile read, once, in the order read. The build compiles the script again
// when one of them is missing or not older than the binary. Through a
// temporary file and a rename; false when it cannot be written.
bool LexWriteDepfile(const std::string& binary, const std::vector<std::string>& filesRead);

// The same on a text in memory named `name` (the fuzz target and the tests).
std::string LexCompileText(const std::string& name, const std::string& text, const LexOptions& options,
                           std::vector<std::string>& errors, std::vector<std::string>* filesRead = nullptr,
                           std::vector<LexSourceLine>* sourceLines = nullptr,
                           std::vector<std::string>* warnings = nullptr);

// The whole program: 0 when the binary was written, 1 otherwise. A run that
// fails leaves no binary; one whose output names an input or the other output
// is refused before anything is written.
int LexMain(const std::vector<std::string>& args);
