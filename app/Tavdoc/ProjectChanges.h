// What differs between two texts of one project, named as its user knows it:
// the root's settings by their keys ("ServerArgs", "Archive2", "the startup
// resource"), the objects by their place in the tree ("Bitmap/sprites/hero"),
// added, removed or changed. Both forms of the file (verbose and compact)
// read the same, so a text saved in the other form differs in nothing.
// Texts that do not read are reported as such, never as equal.
#pragma once

#include <string>
#include <vector>

struct TavProjectChanges {
    std::vector<std::string> settings;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> changed;
    // The tree differs, but the records cannot be told apart (a file
    // version without record marks).
    bool treeDiffers = false;
    // One of the texts is no project text.
    bool unreadable = false;

    bool None() const
    {
        return settings.empty() && added.empty() && removed.empty() && changed.empty() && !treeDiffers &&
               !unreadable;
    }
};

TavProjectChanges TavCompareProjectTexts(const std::string& before, const std::string& after);

// One line for a question: "the settings ServerArgs and Archive2; changed:
// Bitmap/sprites/hero; added: Script/intro2". Up to five names per list,
// then "and N more". Empty when nothing differs.
std::string TavDescribeProjectChanges(const TavProjectChanges& changes);
