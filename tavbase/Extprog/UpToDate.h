// The decision of every resource type's compile step: is the binary made
// from the current inputs, or must the compiler run, and why.
#pragma once

#include <string>
#include <vector>

// Why a binary is made again ("" when it is up to date).
//  - "rebuild asked": the command compiles everything;
//  - "no binary": the target does not exist;
//  - "binary incomplete": its link header does not match its size;
//  - "source newer": the source is not strictly older than the target;
//  - "included header changed ('FILE')": a file the compiler read, listed in
//    its depfile, is missing or not strictly older than the target.
// The depfile ("" for types whose compiler writes none) holds one path per
// line: every file the last compile read. A depfile that cannot be read
// leaves the decision to the source alone.
//  - "input newer ('FILE')": another input named by the resource's settings
//    (a bitmap's main palette) is not strictly older than the target, or is
//    made by a resource this walk compiles.
std::string CompileReason(int rebuild, const std::string& target, const std::string& source,
                          const std::string& depfile = std::string(),
                          const std::vector<std::string>& inputs = {});

// The step of a compile walk that reaches a resource: tells the compile
// order the resource was reached (CompileOrder.h) and, with the build's
// explain mode on, appends "  explain NAME: REASON\n" for a binary made again.
// True when the compiler must run.
bool CompileNeeded(int rebuild, const std::string& name, const std::string& target, const std::string& source,
                   const std::string& depfile = std::string(), const std::vector<std::string>& inputs = {});

// The build's explain mode (`rizuzida build --explain`), off at start.
void SetExplainCompiles(bool on);
bool IsExplainingCompiles();

// A compiler that wrote its output under a temporary name wrote its depfile
// beside it ("<temporary>.d"): with `keep` it becomes the target's
// ("<target>.d"), otherwise it is deleted.
void AdoptCompilerDepfile(const std::string& temporary, const std::string& target, bool keep);
