/*
 * Compares two project texts and words the result. Each text is read twice: once into settings,
 * compared field by field, and once into a flat token list, from which Records rebuilds the tree
 * as a map of keyed records. TavCompareProjectTexts matches the two maps by key to find objects
 * added, removed or changed, and TavDescribeProjectChanges turns the lists into one line. Trouble
 * in either text ends in the unreadable flag rather than in a partial tree comparison.
 */
#include "Tavdoc/ProjectChanges.h"

#include "TavArchive.h"
#include "TavArchiveException.h"
#include "TavProjectSettings.h"
#include "TavRootSettingTable.h"
#include "TavTextReader.h"

#include <map>

namespace {

// The project's text as its tokens, in order; false when it does not read.
bool Tokens(const std::string& text, std::vector<std::string>* tokens)
{
    CTavArchive archive{std::string_view(text)};
    CTavTextReader reader(&archive);
    try {
        // The loop has no exit of its own: the reader throws at the end of the text, and that
        // cause alone counts as success.
        for (std::string token;;) {
            reader.ScanArchiveString(token);
            tokens->push_back(token);
        }
    } catch (const CArchiveException& e) {
        return e.m_cause == CArchiveException::endOfFile;
    }
}

bool IsMark(const std::string& token, char sign)
{
    // A bare "@+" or "@-" is no mark; at least one more character must follow the sign.
    return token.size() > 2 && token[0] == '@' && token[1] == sign;
}

// One object's record: where it stands and its own tokens (its children's
// and its child count left out, so adding a child changes only the child).
struct Record {
    std::string place;
    // A key rather than a place, so renaming a parent that has an ID does not make its children
    // look changed.
    std::string parent;  // the key of the record it stands in
    std::vector<std::string> own;
};

enum class Marks { none, balanced, cut };

// The records of the tree by a key that follows an object through a rename
// or a move: its ID, or for the groups (ID 0) their type. `cut` when a
// record does not end (the text was cut short).
Marks Records(const std::vector<std::string>& tokens, std::map<std::string, Record>* records)
{
    struct Open {
        std::string key;
        std::string place;
    };
    // The records begun and not yet ended, innermost last; its top is the parent of the next
    // record and the owner of loose tokens. Tokens outside any record, and the word "last", are
    // dropped.
    std::vector<Open> open;
    bool marked = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (IsMark(token, '+')) {
            marked = true;
            // base type, file type, name, ID, ID name, child count
            if (i + 6 >= tokens.size())
                return Marks::cut;
            const std::string& baseType = tokens[i + 1];
            const std::string& fileType = tokens[i + 2];
            const std::string& name = tokens[i + 3];
            const std::string& id = tokens[i + 4];
            const bool root = baseType == "Root";
            // An object with ID 12 gets "#12" whatever its name or place. Without an ID the name
            // is part of the key, so a renamed group shows as one removed and one added, and its
            // children as changed through their parent key.
            std::string key = root                       ? std::string("root")
                              : id != "0" && !id.empty() ? "#" + id
                                                         : baseType + "/" + fileType + "/" + name;
            // The root's place is emptied below, so its children start with their bare name:
            // "Bitmap", then "Bitmap/sprites".
            std::string place = open.empty() || open.back().place.empty() ? name : open.back().place + "/" + name;
            if (root)
                place.clear();
            // Two records under one key (a damaged file): the later one counts apart.
            while (records->count(key) != 0)
                key += "'";
            Record& record = (*records)[key];
            record.place = place;
            record.parent = open.empty() ? std::string() : open.back().key;
            // Token i + 6, the child count, is left out here and skipped below; the loop's own
            // increment then moves on to the token after it.
            record.own = {baseType, fileType, name, id, tokens[i + 5]};
            open.push_back({key, place});
            i += 6;
        } else if (IsMark(token, '-')) {
            // An end mark with nothing open is ignored, not counted as damage.
            if (!open.empty())
                open.pop_back();
        } else if (!open.empty() && token != "last") {
            (*records)[open.back().key].own.push_back(token);
        }
    }
    // A record still open at the end means the text stopped early; a text without any begin mark
    // is told apart from both.
    return !marked ? Marks::none : open.empty() ? Marks::balanced : Marks::cut;
}

bool ReadSettings(const std::string& text, TavProjectSettings* settings)
{
    CTavArchive archive{std::string_view(text)};
    std::string error;
    return TavReadProjectSettings(archive, "project", settings, &error);
}

void CompareSettings(const TavProjectSettings& a, const TavProjectSettings& b, std::vector<std::string>* out)
{
    if (a.m_StartupID != b.m_StartupID)
        out->push_back("the startup resource");
    // The index starts at 0 and the user's numbering at 1, so entry 1 is reported as "Archive2".
    for (int i = 0; i < TavProjectSettings::archiveCount; ++i)
        if (a.m_Archives[i].m_Name != b.m_Archives[i].m_Name)
            out->push_back("Archive" + std::to_string(i + 1));
    for (int i = 0; i < TavProjectSettings::sourceDirCount; ++i)
        if (a.m_SourceDir[i] != b.m_SourceDir[i])
            out->push_back("SourceDir" + std::to_string(i + 1));
    // Each table entry points to a member of the settings, either a text or a number, so one loop
    // compares them all; an entry with neither counts as equal.
    for (const TavRootSetting& setting : TavRootSettings()) {
        const bool differs = setting.m_pText != nullptr ? a.*setting.m_pText != b.*setting.m_pText
                             : setting.m_pNumber != nullptr ? a.*setting.m_pNumber != b.*setting.m_pNumber
                                                            : false;
        if (differs)
            out->push_back(setting.m_pKey);
    }
}

// Two names give "A and B", three "A, B and C", seven "A, B, C, D, E and 2 more". The " and "
// between names is used only if none is left over, so it does not appear twice.
std::string NameList(const std::vector<std::string>& names)
{
    std::string out;
    const size_t shown = std::min<size_t>(names.size(), 5);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            out += i + 1 == shown && shown == names.size() ? " and " : ", ";
        out += names[i];
    }
    if (names.size() > shown)
        out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

}  // namespace

TavProjectChanges TavCompareProjectTexts(const std::string& before, const std::string& after)
{
    TavProjectChanges changes;
    TavProjectSettings settingsBefore, settingsAfter;
    std::vector<std::string> tokensBefore, tokensAfter;
    if (!ReadSettings(before, &settingsBefore) || !ReadSettings(after, &settingsAfter) ||
        !Tokens(before, &tokensBefore) || !Tokens(after, &tokensAfter)) {
        changes.unreadable = true;
        return changes;
    }
    CompareSettings(settingsBefore, settingsAfter, &changes.settings);
    std::map<std::string, Record> recordsBefore, recordsAfter;
    const Marks marksBefore = Records(tokensBefore, &recordsBefore);
    const Marks marksAfter = Records(tokensAfter, &recordsAfter);
    if (marksBefore == Marks::cut || marksAfter == Marks::cut) {
        changes.unreadable = true;
        return changes;
    }
    if (marksBefore == Marks::none || marksAfter == Marks::none) {
        // Without marks the settings are all that can be named.
        changes.treeDiffers = changes.settings.empty() && tokensBefore != tokensAfter;
        return changes;
    }
    // The third of a record's own tokens is its name. The root is skipped in the loops below, so
    // its name is compared here and its other values through the settings.
    if (recordsBefore.count("root") != 0 && recordsAfter.count("root") != 0 &&
        recordsBefore["root"].own[2] != recordsAfter["root"].own[2])
        changes.settings.insert(changes.settings.begin(), "the project's name");
    // A renamed or moved object keeps its ID key and so counts as changed, under its new place.
    // The map sorts keys as text, so "#10" is listed before "#9".
    for (const auto& [key, record] : recordsAfter) {
        if (key == "root")
            continue;
        auto found = recordsBefore.find(key);
        if (found == recordsBefore.end())
            changes.added.push_back(record.place);
        else if (found->second.own != record.own || found->second.parent != record.parent)
            changes.changed.push_back(record.place);
    }
    // What is gone has a place only in the earlier text, so that one is named.
    for (const auto& [key, record] : recordsBefore)
        if (key != "root" && recordsAfter.count(key) == 0)
            changes.removed.push_back(record.place);
    return changes;
}

std::string TavDescribeProjectChanges(const TavProjectChanges& changes)
{
    // Comes first because the settings list may already be filled when a cut record sets the flag.
    if (changes.unreadable)
        return "the file on disk is no longer a project file that reads";
    std::vector<std::string> parts;
    if (!changes.settings.empty())
        parts.push_back((changes.settings.size() == 1 ? "the setting " : "the settings ") +
                        NameList(changes.settings));
    if (!changes.changed.empty())
        parts.push_back("changed: " + NameList(changes.changed));
    if (!changes.added.empty())
        parts.push_back("added: " + NameList(changes.added));
    if (!changes.removed.empty())
        parts.push_back("removed: " + NameList(changes.removed));
    if (changes.treeDiffers)
        parts.push_back("the tree");
    // The separator goes before every part but the first, and with no parts the text stays empty.
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}
