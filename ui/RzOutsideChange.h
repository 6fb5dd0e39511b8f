// The desktop's questions about a document's file that another program
// changed (the command line, a text editor): asked through the core's user
// interface, so the tests answer them.
#pragma once

#include <string>

// "Reload / Keep Mine" for a changed file while the document has edits of
// its own; `what` names what changed ("the setting ServerArgs"), or is
// empty. True for Reload; the safe answer keeps the user's edits.
bool RzAskReload(const std::string& path, const std::string& what);
// Before a save over a file that changed since it was read: true to
// overwrite it; the safe answer saves nothing.
bool RzAskOverwrite(const std::string& path, const std::string& what);
// Where two texts of a file part: "from line 12 on" (lines counted in the
// first); empty when they are equal.
std::string RzDescribeTextChange(const std::string& before, const std::string& after);
// The status line's text after a reload without a question.
std::string RzReloadedText(const std::string& path, const std::string& what);
