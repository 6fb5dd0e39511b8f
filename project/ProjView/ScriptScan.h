// One script source read as the script compiler reads it, for the ID-form
// names it uses: the file-level half of ScriptReferences.h, with no tree.
#pragma once

#include <set>
#include <string>
#include <vector>

struct CScriptReference {
    std::string m_File;  // the source's absolute path, as the compiler names it
    int m_Line = 0;
    std::string m_IDName;
};

// The words of the source `path` that begin with one of `stubs` (and go on
// past it), in line order: outside comments, double quotes, '#' lines and the
// name behind BEGIN, less the names the source or a header it includes
// #defines. A header is looked for in the including file's folder, then in
// the source's, nested up to the compiler's limits, each read once; the
// headers in `skippedHeaders` (canonical paths) are not read. A source that
// cannot be read gives nothing.
std::vector<CScriptReference> ScanScriptSource(const std::string& path, const std::vector<std::string>& stubs,
                                               const std::set<std::string>& skippedHeaders);
