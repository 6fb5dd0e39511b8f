// The terminal forms of the message texts that point at a window, a menu or
// a key of the desktop user interface, and of the texts that number the
// archives from 0: the core writes the desktop's texts, the command line
// shows these. And the one form in which names and messages reach the
// terminal: with their control characters shown, never obeyed.
#pragma once

#include <string>

// `text` as one piece of the message view or one question; unchanged when it
// has no terminal form. May be empty (a line the terminal leaves out).
std::string RzTerminalText(const std::string& text);

// `text` with every byte that could steer a terminal written as "\xHH": the
// control characters (line feeds, tabs and the "\r" of "\r\n" too, unless
// keepLayout), DEL, the characters U+0080..U+009F, and each byte that is not
// part of well-formed UTF-8. Everything else, other UTF-8 included, is kept.
// Names go through it whole; a message, whose own line ends lay it out, with
// keepLayout.
std::string RzTerminalSafe(const std::string& text, bool keepLayout = false);
