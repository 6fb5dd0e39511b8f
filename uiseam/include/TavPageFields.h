// Text fields over the members of a property page, as the pages' data
// exchange reads and writes them: strings as typed, integers with the
// standard parse message, radio groups by button label or stored value.
#pragma once

#include "TavUserInterface.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <vector>

inline CTavPageField TavTextField(const char* key, std::string& member)
{
    CTavPageField field;
    field.key = key;
    field.takes = "text";
    field.get = [&member] { return member; };
    field.set = [&member](const std::string& text, std::string*) {
        member = text;
        return true;
    };
    field.isDefault = [&member] { return member.empty(); };
    return field;
}

// A file name the page shows as an absolute path: a relative one given on
// the command line is taken from the working directory; placeholder forms
// ("$BUILDDIR/...") stay as written.
inline CTavPageField TavPathField(const char* key, std::string& member)
{
    CTavPageField field = TavTextField(key, member);
    field.takes = "a file name";
    field.set = [&member](const std::string& text, std::string*) {
        std::error_code ec;
        std::filesystem::path absolute;
        if (!text.empty() && text[0] != '$' && text[0] != '/')
            absolute = std::filesystem::absolute(text, ec).lexically_normal();
        member = absolute.empty() || ec ? text : absolute.string();
        return true;
    };
    return field;
}

inline bool TavParseInt(const std::string& text, int* out)
{
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    std::string trimmed = text.substr(begin, end - begin + 1);
    errno = 0;
    char* stop = nullptr;
    long value = std::strtol(trimmed.c_str(), &stop, 10);
    if (errno != 0 || *stop != '\0' || value < INT_MIN || value > INT_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

inline CTavPageField TavIntField(const char* key, int& member, int useDefault = INT_MIN)
{
    CTavPageField field;
    field.key = key;
    field.takes = "a whole number";
    field.get = [&member] { return std::to_string(member); };
    field.set = [&member](const std::string& text, std::string* error) {
        int value = 0;
        if (!TavParseInt(text, &value)) {
            *error = "Please enter an integer.";
            return false;
        }
        member = value;
        return true;
    };
    field.isDefault = [&member, useDefault] { return member == useDefault; };
    return field;
}

// A radio group whose buttons 0 .. n-1 are the stored values 0 .. n-1 and
// whose button `labels.size() - 1` is "use default", stored as -1. Taken as a
// button's label (any case), as the stored value, or as the text it shows.
inline std::string TavRadioText(int stored, const std::vector<const char*>& labels)
{
    if (stored >= 0 && stored + 1 < static_cast<int>(labels.size()))
        return std::to_string(stored) + " (" + labels[stored] + ")";
    return "-1 (" + std::string(labels.back()) + ")";
}

inline CTavPageField TavRadioField(const char* key, int& button, std::vector<const char*> labels,
                                   const int* effective = nullptr)
{
    const int useDefault = static_cast<int>(labels.size()) - 1;
    CTavPageField field;
    field.key = key;
    for (int i = 0; i <= useDefault; ++i)
        field.takes += (i == 0 ? "" : ", ") + std::to_string(i == useDefault ? -1 : i) + " \"" + labels[i] + "\"";
    field.get = [&button, labels, useDefault] { return TavRadioText(button == useDefault ? -1 : button, labels); };
    field.set = [&button, labels, useDefault](const std::string& text, std::string* error) {
        int value = 0;
        for (int i = 0; i <= useDefault; ++i)
            if (strcasecmp(text.c_str(), labels[i]) == 0) {
                button = i;
                return true;
            }
        if (TavParseInt(text, &value) && (value == -1 || (value >= 0 && value < useDefault))) {
            button = value == -1 ? useDefault : value;
            return true;
        }
        // The text `get` shows ("-1 (use default)") is taken back as well.
        for (int i = 0; i <= useDefault; ++i)
            if (text == TavRadioText(i == useDefault ? -1 : i, labels)) {
                button = i;
                return true;
            }
        *error = "Please choose one of: ";
        for (int i = 0; i <= useDefault; ++i)
            *error += (i == 0 ? "" : ", ") + std::to_string(i == useDefault ? -1 : i) + " (" + labels[i] + ")";
        *error += ".";
        return false;
    };
    field.isDefault = [&button, useDefault] { return button == useDefault; };
    if (effective != nullptr)
        field.effective = [effective, labels] { return TavRadioText(*effective, labels); };
    return field;
}

inline CTavPageField TavShownField(const char* key, std::function<std::string()> get)
{
    CTavPageField field;
    field.key = key;
    field.takes = "(shown only)";
    field.get = std::move(get);
    field.isDefault = [] { return false; };
    return field;
}
