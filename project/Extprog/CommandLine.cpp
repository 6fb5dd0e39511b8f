/*
 * Splits command lines into arguments, quotes file names for that splitting, and moves project
 * paths in a command's text from one folder to another. QuoteFileName relies on how
 * SplitCommandLine reads backslashes before a quote, so the two have to change together. The
 * functions work on strings alone and share no state.
 */
#include "Extprog/CommandLine.h"

#include "TavFormat.h"

namespace {

// A line feed is not blank: in SplitCommandLine it stays part of an argument.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    const size_t n = commandLine.size();
    size_t i = 0;
    while (i < n && IsBlank(commandLine[i]))
        ++i;
    if (i == n)
        return args;

    std::string program;
    if (commandLine[i] == '"') {
        size_t end = commandLine.find('"', i + 1);
        if (end == std::string::npos)
            end = n;
        program = commandLine.substr(i + 1, end - i - 1);
        // What follows the closing quote directly starts the next argument: "a b"c gives the
        // program a b and the argument c.
        i = end < n ? end + 1 : n;
    } else {
        while (i < n && !IsBlank(commandLine[i]))
            program.push_back(commandLine[i++]);
    }
    args.push_back(program);

    for (;;) {
        while (i < n && IsBlank(commandLine[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = commandLine[i];
            if (IsBlank(c) && !quoted)
                break;
            if (c == '\\') {
                // The whole run is counted first, since its meaning depends on what follows it.
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash, and the quote then opens or closes a part.
                size_t run = 0;
                while (i + run < n && commandLine[i + run] == '\\')
                    ++run;
                if (i + run < n && commandLine[i + run] == '"') {
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg.push_back('"');
                        i += run + 1;
                    } else {
                        i += run;  // the quote is read next as a quote
                    }
                } else {
                    arg.append(run, '\\');
                    i += run;
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        // Added even when empty, so that "" on the command line arrives as an empty argument.
        args.push_back(arg);
    }
    return args;
}

bool QuoteFileName(const std::string& fileName, std::string* quoted)
{
    if (fileName.find('"') != std::string::npos)
        return false;
    size_t trailing = 0;
    while (trailing < fileName.size() && fileName[fileName.size() - 1 - trailing] == '\\')
        ++trailing;
    *quoted = "\"" + fileName + std::string(trailing, '\\') + "\"";
    return true;
}

std::string QuotedNameRefusal(const std::string& fileName)
{
    return TavFormat("  Error: the file name '%s' contains '\"' and cannot be passed to a program.\n",
                     fileName.c_str());
}

std::string TavRelocateCommandText(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || from == "/" || to == "/" || from == to)
        return text;
    auto startsPath = [&text](size_t at) {
        if (at == 0)
            return true;
        const char before = text[at - 1];
        return IsBlank(before) || before == '"' || before == '\n' || before == '=' || before == ',';
    };
    std::string out;
    size_t done = 0;
    // The search runs over the original text, so a `to` that contains `from` is not replaced
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const size_t end = at + from.size();
        // With `from` as /old/game, /old/game2/x fails on the character behind the match and
        // /mnt/old/game/x on the one before it. The folder's name without a slash after it is left
        // alone too. A match that overlaps the last replaced one is skipped, as at - done would
        // wrap.
        if (at < done || end >= text.size() || text[end] != '/' || !startsPath(at))
            continue;
        out.append(text, done, at - done);
        out += to;
        done = end;
    }
    out.append(text, done, std::string::npos);
    return out;
}
