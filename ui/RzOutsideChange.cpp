/*
 * Words the questions and status texts about a file that changed on disk. Both questions fill a
 * TavQuestion, put it to the interface that TavGetUserInterface returns and count Yes alone as
 * consent; another answer returns false.
 */
#include "RzOutsideChange.h"

#include "TavUserInterface.h"

#include <filesystem>

namespace {

std::string FileName(const std::string& path)
{
    // A path that ends in a separator, such as "dir/", has an empty last part; the whole path is
    // shown then.
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

std::string InBrackets(const std::string& what)
{
    // The leading blank belongs to the bracket, so an empty description leaves no gap in the
    // sentence.
    return what.empty() ? std::string() : " (" + what + ")";
}

}  // namespace

bool RzAskReload(const std::string& path, const std::string& what)
{
    TavQuestion question;
    question.caption = "File Changed";
    question.text = "'" + FileName(path) + "' was changed by another program" + InBrackets(what) +
                    ".\n\nReload it and give up your changes here, or keep yours? Saving yours later asks before "
                    "it overwrites the file.";
    question.buttons = TavButtons::YesNo;
    question.yesText = "Reload";
    question.noText = "Keep Mine";
    question.icon = TavIcon::Warning;
    question.safeDefault = TavAnswer::No;
    return TavGetUserInterface().MessageBox(question) == TavAnswer::Yes;
}

bool RzAskOverwrite(const std::string& path, const std::string& what)
{
    TavQuestion question;
    question.caption = "File Changed";
    question.text = "'" + FileName(path) + "' was changed by another program since it was read" + InBrackets(what) +
                    ".\n\nSave over it and lose those changes?";
    question.buttons = TavButtons::YesNo;
    question.yesText = "Overwrite";
    question.noText = "Don't Save";
    question.icon = TavIcon::Warning;
    question.safeDefault = TavAnswer::No;
    return TavGetUserInterface().MessageBox(question) == TavAnswer::Yes;
}

std::string RzReloadedText(const std::string& path, const std::string& what)
{
    return FileName(path) + " was changed by another program and reloaded" + InBrackets(what);
}

std::string RzDescribeTextChange(const std::string& before, const std::string& after)
{
    if (before == after)
        return std::string();
    size_t line = 1;
    for (size_t i = 0; i < before.size() && i < after.size() && before[i] == after[i]; ++i)
        if (before[i] == '\n')
            ++line;
    return "from line " + std::to_string(line) + " on";
}
