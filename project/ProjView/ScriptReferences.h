// Where the project's script sources name resources by ID name: the lines
// the script compiler would refuse once an ID name has no resource, found
// before a build (check) and before an edit takes the name away (remove,
// rename with a new ID name, the tree's Delete).
#pragma once

#include "ProjView/ScriptScan.h"

#include <set>
#include <string>
#include <vector>

class CDObRoot;
class CDOb;

// The ID-name forms of the installed resource types ("ID_BMP_", ...), with
// the script compiler's own three also when no plug-in is loaded.
std::vector<std::string> ScriptIDNameStubs();

// Every word of an ID-name form in the script sources (the files with the
// extension "bas") of the tree, in tree order and line order: outside
// comments, double quotes, '#' lines and the name behind BEGIN; a name the
// source #defines itself, or a header it includes does, is not counted (a
// header is looked for as the script compiler looks for it without include
// options: in the including file's folder, then in the source's; the
// project's own resource headers are left out, the tree answers for their
// names). A source that cannot be read gives nothing.
std::vector<CScriptReference> FindScriptReferences(CDObRoot* root);

// Of those, the names no resource of the tree has.
std::vector<CScriptReference> FindUnknownIDNames(CDObRoot* root);

// Of those, the uses of `idNames` by script sources that are not in `leaving`
// (the objects about to go, with everything below them).
std::vector<CScriptReference> FindUsesOf(CDObRoot* root, const std::set<std::string>& idNames,
                                         const std::vector<CDOb*>& leaving = {});

// The uses of the ID names that no file keeps once `leaving` goes (a copy
// keeps its original's ID name), by the scripts that stay.
std::vector<CScriptReference> FindUsesOrphanedBy(CDObRoot* root, const std::vector<CDOb*>& leaving);

// "FILE:LINE: ID_NAME".
std::string FormatScriptReference(const CScriptReference& reference);
