// Starting outside programs: compilers (waited for until their output closes),
// the game server and the remote monitor (not waited for), the programs of the
// recursive filter.
//
// A program is started with posix_spawn from an argument vector split out of
// the command line (SplitCommandLine), never through a shell: standard input
// from /dev/null; standard output and error into one pipe when the caller
// waits, otherwise into /dev/null. The pipe is close-on-exec and the child's
// other descriptors are closed, so a child holds only its own three and one
// job never waits on another job's children. SIGPIPE is ignored in
// the tool and default in the child (so is SIGXFSZ), and every child is reaped.
#pragma once

#include "TavTypes.h"

#include <string>
#include <vector>

// What LaunchProgram reads of the open project, taken when the call is made.
// A compile job carries its own copy onto its worker thread.
struct CLaunchContext {
    bool m_ProjectOpen = false;
    bool m_Verbose = false;
};
CLaunchContext CurrentLaunchContext();

// What a program that was waited for did, for a caller that asks.
struct CProgramOutcome {
    // The end of the output that is kept: what a compiler says last (its
    // error and the count of errors) is what tells.
    static constexpr size_t kKeptOutput = 32 * 1024;
    bool m_Started = false;
    bool m_Exited = false;  // ended by exit with m_ExitStatus; else by m_Signal
    int m_ExitStatus = 0;
    int m_Signal = 0;
    std::string m_Output;       // standard output and error, at most kKeptOutput bytes, the end kept
    size_t m_OutputBytes = 0;   // all it wrote
    // The program as it was run, for the messages about how it ended: as
    // written, without the ".exe" that FindProgram dropped to find it
    // ("lexbake.exe" found as lexbake gives "lexbake").
    std::string m_Program;
};

// Runs `program` with the arguments of `commandLine` (which begins with the
// program as the user wrote it). A start failure shows a message box when
// showErrorBox is non-zero and is queued to the message view otherwise. With
// wait non-zero, returns when every writer of the output pipe has closed it
// (the program and any child it passed its output to), after reaping the
// program. The result only says whether the program ran and was waited for;
// its output and how it ended go to `outcome` when one is given, and are
// dropped otherwise.
enumOK LaunchProgram(const std::string& program, const std::string& commandLine, int showErrorBox, int wait);
enumOK LaunchProgram(const std::string& program, const std::string& commandLine, int showErrorBox, int wait,
                     const CLaunchContext& context, CProgramOutcome* outcome = nullptr);

// The same with the argument vector given (its first element is the program
// as the user wrote it); `commandLine` is only shown.
enumOK LaunchProgramArgs(const std::string& program, std::vector<std::string> args, const std::string& commandLine,
                         int showErrorBox, int wait, const CLaunchContext& context,
                         CProgramOutcome* outcome = nullptr);

// Where a program named without a directory is looked for: the tool's own
// directory first (the directory of /proc/self/exe), then PATH. A name ending
// in ".exe" that is not found is tried again without ".exe". '\' is read as a
// separator. Returns the path to start, or "" when nothing executable is found.
// `asRun`, when given, receives the program as written, without the ".exe"
// when it was found without it.
std::string FindProgram(const std::string& program, std::string* asRun = nullptr);

// The tool's directory, with its trailing '/'. Tests point it elsewhere; an
// empty text returns to the directory of /proc/self/exe.
std::string GetToolDirectory();
void SetToolDirectory(const std::string& directory);
