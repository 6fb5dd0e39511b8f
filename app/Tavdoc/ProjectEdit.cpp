/*
 * Judges edits to the project tree before they are made, and turns the whole tree into text and
 * back. The refusal functions answer with a reason ready to show, and an empty string means the
 * edit may go ahead. Storing and reading both run an archive over a string in memory, and the two
 * ways of reading share ReadTreeText, differing only in whether the root also takes the file
 * layout. Archive exceptions end here: callers get false and, if they passed a non-null `error`, a
 * reason.
 */
#include "Tavdoc/ProjectEdit.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavArchive.h"
#include "TavArchiveException.h"

#include <climits>
#include <exception>

std::string TavObjectPath(const CDOb* object)
{
    std::string path;
    // Climbs towards the root, so each name goes in front of what is gathered: "hero.bmp", then
    // "sprites/hero.bmp". A null object gives an empty path.
    for (const CDOb* node = object; node != nullptr; node = node->GetParent())
        path = path.empty() ? node->GetName() : node->GetName() + "/" + path;
    return path;
}

std::string TavNameRefusal(const CDOb* parent, const CDOb* self, const std::string& name)
{
    if (name.empty())
        return "a name cannot be empty";
    if (name.find('/') != std::string::npos)
        return "a name cannot contain '/' (it separates the steps of a place)";
    // Without a parent only the form of the name is checked. `self` is skipped so that an object
    // may keep the name it has.
    if (parent != nullptr)
        for (const CDOb* sibling : parent->GetChildList())
            if (sibling != self && sibling->GetName() == name)
                return "'" + TavObjectPath(parent) + "' holds an object named '" + name + "' already";
    return {};
}

// The tests on kind come first, so WouldAcceptDroppedObject is asked only about an object that is
// neither root nor group and a target that is neither root nor file. Neither pointer may be null.
std::string TavDropRefusal(CDOb* object, CDOb* target)
{
    if (object->IsRoot())
        return "the project root cannot be moved or copied";
    if (object->IsGroup())
        return "groups cannot be moved or copied ('" + TavObjectPath(object) + "' is one)";
    if (target->IsRoot())
        return "only groups go directly below the project root";
    if (target->IsFile())
        return "'" + TavObjectPath(target) + "' is a file; only groups and folders take objects";
    if (target->IsChildOf(object))
        return "'" + TavObjectPath(object) + "' cannot go into itself or a folder below it";
    if (target->WouldAcceptDroppedObject(object) != 1)
        return "'" + TavObjectPath(target) + "' takes " + target->GetFileTypeName() + " objects only; '" +
               TavObjectPath(object) + "' is of type " + object->GetFileTypeName();
    return {};
}

CDOb* TavFindIDNameUser(CDOb* node, const CDOb* self, const std::string& idName)
{
    // `node` itself is tested before its children, depth first, so the first match in child order
    // wins. Objects that are not files are passed over, but their children are still searched.
    if (node != self && node->IsFile() && node->GetIDName() == idName)
        return node;
    for (CDOb* child : node->GetChildList())
        if (CDOb* found = TavFindIDNameUser(child, self, idName))
            return found;
    return nullptr;
}

std::string TavNextNumberedName(const std::string& name)
{
    if (name.empty())
        return name;
    int length = 0;
    const int number = TavGetNumericSuffix(name, length);
    // `length` counts the characters before the number: "Tree7" has stem 4 and number 7, which
    // gives "Tree8". A stem as long as the name means there is no number.
    const size_t stem = static_cast<size_t>(length);
    if (stem == name.size())
        return name + "1";
    // Adding one to INT_MAX would overflow, so a digit is appended to the name instead.
    if (number == INT_MAX)
        return name + "1";
    return name.substr(0, stem) + std::to_string(number + 1);
}

std::string TavUniqueChildName(const CDOb* parent, const CDOb* self, const std::string& name)
{
    std::string candidate = name;
    // The bound on `i` ends the loop for a name that no number can help, such as one with '/'.
    for (int i = 1; !TavNameRefusal(parent, self, candidate).empty() && i < 100000; ++i)
        candidate = name + " " + std::to_string(i);
    return candidate;
}

bool TavStoreTreeText(CDObRoot& root, std::string& text, std::string* error)
{
    text.clear();
    try {
        CTavArchive archive(&text);
        CArchiveBuffer ar(&archive);
        ar.SetVerbose(0);
        ar.SetQuiet(true);
        CDObRoot::StoreProjectFile(ar, root);
    } catch (CArchiveWriteException& e) {
        if (error != nullptr)
            *error = e.Describe();
        return false;
    } catch (CArchiveException&) {
        if (error != nullptr)
            *error = "the project could not be written";
        return false;
    } catch (std::exception& e) {
        if (error != nullptr)
            *error = e.what();
        return false;
    }
    return true;
}

namespace {

bool ReadTreeText(CDObRoot& root, const std::string& text, bool fileLayout, std::string* error)
{
    // The old tree goes before the text is read and is not brought back on failure, so a caller
    // that may need it must hold its text.
    root.DeleteAllChildren();
    try {
        CTavArchive archive{std::string_view(text)};
        CArchiveBuffer ar(&archive);
        ar.SetArchiveVersion(0);
        ar.SetQuiet(true);
        root.LoadProject(ar);
        if (fileLayout)
            root.TakeFileLayout(ar);
    } catch (...) {
        if (error != nullptr)
            *error = "the project text does not read";
        // A load that broke off can leave part of a tree behind, so that is dropped before the
        // groups are completed.
        root.DeleteAllChildren();
        root.CompleteGroups();
        return false;
    }
    return true;
}

}  // namespace

bool TavRestoreTreeText(CDObRoot& root, const std::string& text, std::string* error)
{
    return ReadTreeText(root, text, false, error);
}

bool TavReloadProjectText(CDObRoot& root, const std::string& text, std::string* error)
{
    return ReadTreeText(root, text, true, error);
}
