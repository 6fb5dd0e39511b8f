// The cross-reference part of `check` and the question of the editing
// commands that would take an ID name away from the scripts that use it.
#pragma once

#include "ProjView/ScriptReferences.h"

#include <string>
#include <vector>

class RzJsonWriter;

// "FILE:LINE: ID_NAME: no resource has this ID name", one line each, on
// standard output.
void RzPrintUnknownIDNames(const std::vector<CScriptReference>& unknown);
// The same as the array "unknownIdNames" of `check --json`.
void RzWriteUnknownIDNames(RzJsonWriter& json, const std::vector<CScriptReference>& unknown);

// Before an edit that takes `what` (a phrase: "removing ...") away from the
// scripts: the lines that use it on standard error. Without `force` the
// edit is refused (RZ_EXIT_FAILED, after a message); with it, it goes on
// (RZ_EXIT_OK) and the build fails at those lines.
int RzRefuseOrphaning(const std::vector<CScriptReference>& uses, const std::string& what, bool force);
