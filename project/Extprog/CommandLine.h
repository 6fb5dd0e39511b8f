// Command lines stay strings where the tool builds them; they are split
// into an argument vector by the quoting rules below just before a
// program is started, and never pass through a shell.
#pragma once

#include <string>
#include <vector>

// Splits a command line into arguments:
// - blanks and tabs outside double quotes separate arguments;
// - a double quote starts or ends a quoted part, in which blanks are kept;
//   two double quotes inside a quoted part give one literal quote;
// - 2n backslashes before a double quote give n backslashes and the quote
//   acts as above; 2n+1 backslashes before a double quote give n backslashes
//   and a literal quote; backslashes anywhere else are taken as they are.
// The first argument, the program, is read more simply: up to the next
// double quote when it begins with one, otherwise up to the next blank, and
// backslashes in it are plain characters.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes a file name so that SplitCommandLine gives it back as one argument
// (backslashes before the closing quote are doubled). A name containing '"'
// cannot be quoted: false, and `quoted` is left alone.
bool QuoteFileName(const std::string& fileName, std::string* quoted);

// The text that refuses a file name containing '"'.
std::string QuotedNameRefusal(const std::string& fileName);

// A command line (or a compile's settings, which hold one) made in the
// project folder `from`, as it reads in the folder `to`: every path in `from`
// ("/old/game/art/x.bmp", one that begins the text or follows a blank, a
// quote, a line feed, '=' or ',') begins with `to` instead. Both folders are
// absolute, without a final '/'; the text is unchanged when either is empty,
// either is the root folder, or they are the same.
std::string TavRelocateCommandText(const std::string& text, const std::string& from, const std::string& to);
