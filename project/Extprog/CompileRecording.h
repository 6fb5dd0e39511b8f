// A compile walk that records its compiles instead of running them: what
// each resource's compile step would run (its compiler and command line, or
// the copy of its source), for writing the build graph out.
#pragma once

#include <string>
#include <vector>

struct CRecordedCompile {
    std::string m_Compiler;
    std::string m_CommandLine;   // "" for a copy
    std::string m_CopiedSource;  // the source of a copy
    std::string m_Target;
    int m_ResourceID = 0;
    std::string m_ResourceName;
};

// While `into` is set (not null), CompileResource and CopyWithLinkHeader
// append what they would do to it and succeed without doing it. Set and
// cleared on the user-interface thread around a single-threaded walk.
void SetCompileRecording(std::vector<CRecordedCompile>* into);

// Records the compile when recording is on; true then.
bool RecordCompile(const CRecordedCompile& compile);
