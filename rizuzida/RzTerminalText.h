// The terminal forms of the message texts that point at a window, a menu or
// a key of the desktop user interface, and of the texts that number the
// archives from 0: the core writes the desktop's texts, the command line
// shows these.
#pragma once

#include <string>

// `text` as one piece of the message view or one question; unchanged when it
// has no terminal form. May be empty (a line the terminal leaves out).
std::string RzTerminalText(const std::string& text);
