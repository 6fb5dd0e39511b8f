// The compile step every resource file runs, whatever its type: the plug-in
// says what to run, this decides whether it must run, announces it, refuses
// names the command line cannot carry, runs the compiler (or copies the
// source behind its link header) and registers the file for the link.
#pragma once

#include "TavTypes.h"

#include <functional>
#include <string>
#include <vector>

class CDObFile;

struct CTavCompileStep {
    // The program that compiles the file, as the command line starts it.
    std::string m_Compiler;
    // No program: the binary is the source behind its link header.
    bool m_CopySource = false;
    // What made the binary (CompileSettings): a change compiles again.
    std::string m_Settings;
    // The list of files the compiler read, which it writes beside the binary; empty: none.
    std::string m_Depfile;
    // Further inputs whose change compiles again (the palette a picture is mapped onto).
    std::vector<std::string> m_Inputs;
    // The line printed when the file compiles ("  hero (Bitmap)\n").
    std::string m_Announcement;
    // The command line, composed only when the file compiles (composing it
    // may act and warn, as the bitmap compiler's does).
    std::function<std::string()> m_CommandLine;
};

// The binary goes to the file's target name + ".bin", the compiler's messages
// to + ".err". An up-to-date file is registered and not compiled. A source
// that is its own binary, or a source or target name holding '"' when a
// program runs, is refused with a message. Failures have said why.
enumOK TavRunCompileStep(CDObFile& file, int rebuild, const CTavCompileStep& step);
