// The root's settings by their keys: the numbered ones (Archive1..8,
// SourceDir1..6), the root's own (Name, StartupID, its link settings) and
// those of the one table the project file goes by.
#include "Edits/SettingEdits.h"

#include "Edits/EditsInternal.h"

#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavRootSettingTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

// The whole text must be one decimal number within `min` to `max`, so "7x" fails at the 'x'. `out`
// is left alone on failure. Empty text is refused first, since strtol would return 0 with `end` at
// the terminator and it would pass as a zero.
bool ParseNumber(const std::string& value, long min, long max, long* out)
{
    if (value.empty())
        return false;
    // strtol sets errno when the number overflows but does not clear it otherwise, so an old error
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < min || number > max)
        return false;
    *out = number;
    return true;
}

// Works on the text alone: "/a/b/../c" becomes "/a/c" without links being resolved. A path that
// cannot be made absolute comes back unchanged.
std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string Directory(const std::string& value, bool asWritten)
{
    // Placeholder forms and drive-letter paths are kept as they are written.
    bool keep = asWritten || value.empty() || value[0] == '$' || TavIsDriveLetterPath(value);
    // With "/work" as the current directory, "art" becomes "/work/art", or stays "art" when
    // `asWritten` is set. Both forms then go through MakeValidPath.
    std::string dir = keep ? value : AbsolutePath(value);
    MakeValidPath(dir);
    return dir;
}

} // namespace

namespace {

bool Is(const std::string& key, const char* name)
{
    return strcasecmp(key.c_str(), name) == 0;
}

// The number after `prefix` in `key` (any case) when it is one digit from
// `first` to `last`, else -1.
int Numbered(const std::string& key, const char* prefix, char first, char last)
{
    const size_t length = std::strlen(prefix);
    // The length is tested first, so that key[length] is the last character when it is read.
    // "Archive3" gives 3, while "Archive" and "Archive12" give -1.
    if (key.size() != length + 1 || strncasecmp(key.c_str(), prefix, length) != 0 || key[length] < first ||
        key[length] > last)
        return -1;
    return key[length] - '0';
}

} // namespace

// Tries the keys in turn, the root's own and numbered ones before the table. Values are checked
// before anything is written, so a false return leaves the root as it was, with the reason in
// `error`.
bool TavSetRootValue(CDObRoot& root, const std::string& key, const std::string& value, std::string* error,
                     bool asWritten)
{
    if (Is(key, "Name")) {
        if (value.empty()) {
            *error = "the project's name cannot be empty";
            return false;
        }
        root.SetName(value.c_str());
        return true;
    }
    if (Is(key, "StartupID") || Is(key, "m_StartupID")) {
        long id = 0;
        // The upper limit is UINT_MAX where a long can hold it, else LONG_MAX, so the cast below
        // loses nothing.
        if (!ParseNumber(value, 0, UINT_MAX > LONG_MAX ? LONG_MAX : static_cast<long>(UINT_MAX), &id)) {
            *error = "StartupID takes a resource ID";
            return false;
        }
        root.SetStartupID(static_cast<unsigned>(id));
        return true;
    }
    if (Is(key, "ArchiveIndex") || Is(key, "Compression")) {
        long number = 0;
        bool index = Is(key, "ArchiveIndex");
        // Both take -1, but 0 is a value for Compression only. The number is checked before the
        // link settings are looked for, so a bad number is reported first.
        if (!ParseNumber(value, -1, index ? CDObRoot::archiveCount : 1, &number) || (index && number == 0)) {
            *error = index ? "ArchiveIndex takes 1 to 8, or -1" : "Compression takes 0, 1 or -1";
            return false;
        }
        if (root.GetInfo() == nullptr) {
            *error = "the project root has no link settings";
            return false;
        }
        if (index)
            root.GetInfo()->SetArchiveIndex(static_cast<int>(number));
        else
            root.GetInfo()->SetCompression(static_cast<int>(number));
        return true;
    }
    // Archives count from 1, as everywhere on the command line.
    if (Numbered(key, "Archive", '0', '9') >= 0) {
        // The wider match above lets "Archive0" and "Archive9" in, and this one turns them away
        // with the range message. "Archive10" matches neither and goes on to the later lookups.
        const int number = Numbered(key, "Archive", '1', '8');
        if (number < 0) {
            *error = "archive numbers are 1 to 8 (Archive1..Archive8)";
            return false;
        }
        root.m_Archives[number - 1].m_Name = value;
        return true;
    }
    // Unlike the archives, "SourceDir9" gets no range message: it goes on to the table, and to the
    // unknown-setting error if it is not there.
    if (int number = Numbered(key, "SourceDir", '1', '6'); number > 0) {
        root.m_SourceDir[number - 1] = Directory(value, asWritten);
        return true;
    }
    // An entry holds a pointer to a member of the root, and its kind decides which pointer is used
    // and how the value is checked.
    if (const TavRootSetting* entry = TavFindRootSetting(key)) {
        long number = 0;
        switch (entry->m_Kind) {
        case TavRootSettingKind::text:
            root.*entry->m_pText = value;
            return true;
        case TavRootSettingKind::directory:
            root.*entry->m_pText = Directory(value, asWritten);
            return true;
        case TavRootSettingKind::flag:
            if (!ParseNumber(value, 0, 1, &number)) {
                *error = key + " takes 0 or 1";
                return false;
            }
            root.*entry->m_pNumber = static_cast<int>(number);
            return true;
        case TavRootSettingKind::number:
            // The limits are those of int, so a number that fits only a long is refused rather
            // than cut by the cast.
            if (!ParseNumber(value, INT_MIN, INT_MAX, &number)) {
                *error = key + " takes a whole number";
                return false;
            }
            root.*entry->m_pNumber = static_cast<int>(number);
            return true;
        }
    }
    *error = "unknown setting '" + key + "' (see 'rizuzida set --help')";
    return false;
}

std::string TavRootKeyList()
{
    std::string list = "  Name StartupID ArchiveIndex Compression SourceDir1..SourceDir6 Archive1..Archive8";
    // The first line has 83 characters, already more than 78, so the first key of the table starts
    // a new line.
    size_t column = list.size();
    for (const TavRootSetting& entry : TavRootSettings()) {
        size_t length = std::strlen(entry.m_pKey) + 1;
        // `length` counts the space before the key. After a break the column is 1 for the space
        // already written, and the key's own space makes the indent two, as on the first line.
        if (column + length > 78) {
            list += "\n ";
            column = 1;
        }
        list += ' ';
        list += entry.m_pKey;
        column += length;
    }
    return list + "\n";
}

// The functions put in `slot` keep pointers into `root`, so they must not be called once it is
// gone. On false, `slot` is left untouched.
bool TavFindRootValueSlot(CDObRoot& root, const std::string& key, TavRootValueSlot* slot)
{
    // The inner functions copy the field's pointer, so they outlive this call although the helper
    // itself captures by reference. It returns true so that a branch can return it directly.
    auto text = [&](std::string* field) {
        slot->get = [field] { return *field; };
        slot->put = [field](const std::string& value) { *field = value; };
        return true;
    };
    auto number = [&](int* field) {
        slot->get = [field] { return std::to_string(*field); };
        // No check is made because the text is expected to be what `get` returned earlier.
        slot->put = [field](const std::string& value) { *field = std::atoi(value.c_str()); };
        return true;
    };
    CDObRoot* at = &root;
    if (Is(key, "Name")) {
        slot->get = [at] { return at->GetName(); };
        slot->put = [at](const std::string& value) { at->SetName(value.c_str()); };
        return true;
    }
    if (Is(key, "StartupID") || Is(key, "m_StartupID")) {
        slot->get = [at] { return std::to_string(at->GetStartupID()); };
        slot->put = [at](const std::string& value) {
            at->SetStartupID(static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
        };
        return true;
    }
    if (Is(key, "ArchiveIndex") || Is(key, "Compression")) {
        // Tested once, here. The functions below fetch the link settings anew at each call and use
        // them without a test.
        if (root.GetInfo() == nullptr)
            return false;
        const bool index = Is(key, "ArchiveIndex");
        slot->get = [at, index] {
            return std::to_string(index ? at->GetInfo()->GetArchiveIndex() : at->GetInfo()->GetCompression());
        };
        slot->put = [at, index](const std::string& value) {
            if (index)
                at->GetInfo()->SetArchiveIndex(std::atoi(value.c_str()));
            else
                at->GetInfo()->SetCompression(std::atoi(value.c_str()));
        };
        return true;
    }
    if (const int archive = Numbered(key, "Archive", '1', '8'); archive > 0)
        return text(&root.m_Archives[archive - 1].m_Name);
    // Gives the stored directory text itself, so an old value goes back without passing through
    // Directory again.
    if (const int source = Numbered(key, "SourceDir", '1', '6'); source > 0)
        return text(&root.m_SourceDir[source - 1]);
    if (const TavRootSetting* entry = TavFindRootSetting(key)) {
        TavProjectSettings& settings = root;
        if (entry->m_Kind == TavRootSettingKind::text || entry->m_Kind == TavRootSettingKind::directory)
            return text(&(settings.*entry->m_pText));
        // Flags and numbers both live in int members, so one kind of slot serves the two.
        return number(&(settings.*entry->m_pNumber));
    }
    return false;
}
