// The checks the compiler makes on a preprocessed script, with the engine's
// own reader: what a run would stop at is an error, what the engine's lint
// finds a warning. Both name the line of the file that holds the statement.
#pragma once

#include "LexBake.h"

#include <string>
#include <vector>

// `script` is the compiler's result (from "BEGIN" to "END;"), `lines` the
// origin of each of its lines. Errors and warnings are added as
// "file:line: error: text" and "file:line: warning: text".
void LexCheckScript(const std::string& script, const std::vector<LexSourceLine>& lines, const LexOptions& options,
                    std::vector<std::string>& errors, std::vector<std::string>* warnings);
