/*
 * Makes, undoes and redoes changes to settings, to the startup resource and to a file's source on
 * disk. Each edit captures its old and new state inside Apply(), and Undo() and Redo() write the
 * captured state back without running Check() again, so they have meaning only after an Apply()
 * that succeeded. The key edit and the sheet edit share one helper for putting page values back,
 * which treats the ID name apart. The fallback stores the whole tree as text before and after a
 * change, and a comparison that leaves out record numbers tells whether the change did anything.
 */
#include "Edits/SettingEdits.h"

#include "Edits/EditsInternal.h"
#include "Edits/ObjectSettings.h"
#include "Edits/TreeEdits.h"
#include "Extprog/FileOps.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavFormat.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectEdit.h"

#include <strings.h>

// ------------------------------------------------------------ one key

namespace {

// Puts a setting's old text back. An ID name goes back as it was stored:
// the page's field would make an empty one (a group's) "ID_UNKNOWN".
void PutBack(CDOb* object, const std::string& key, const std::string& value)
{
    // The comparison ignores case, as keys may be typed by hand: "idname" must take this way too.
    if (strcasecmp(key.c_str(), "IDName") == 0) {
        object->SetIDName(value.c_str());
        return;
    }
    // Undo() and Redo() return nothing, so the reason for a refusal is collected here and dropped.
    std::string ignored;
    TavSetObjectValue(object, key, value, &ignored);
}

}  // namespace

// Adds nothing to its base; it exists so that the header can name the type without including its
// definition.
struct CTavSetKeyEdit::Slot : TavRootValueSlot {};

CTavSetKeyEdit::CTavSetKeyEdit(CDObRoot& root, CDOb* object, std::string key, std::string value, bool asWritten)
    : CTavEdit(root), m_pObject(object), m_Key(std::move(key)), m_Value(std::move(value)), m_AsWritten(asWritten)
{
}

// Defined here because the unique_ptr needs the complete Slot to delete it.
CTavSetKeyEdit::~CTavSetKeyEdit() = default;

std::string CTavSetKeyEdit::Name() const
{
    return "Set " + m_Key + " of '" + m_pObject->GetName() + "'";
}

std::string CTavSetKeyEdit::Check()
{
    // Only the empty group is refused up front. An unknown key or a bad value comes to light in
    // Apply(), which returns the reason itself.
    if (m_pObject->IsGroup() && m_pObject->GetChildList().empty())
        return "the group '" + m_pObject->GetName() +
               "' is empty, and an empty group is not kept in the project file; add to it first";
    return {};
}

bool CTavSetKeyEdit::Apply(std::string* error)
{
    m_Done.clear();
    // A slot left from an earlier Apply() would make Put() write to the root's table even when
    // this run goes through the pages.
    m_pSlot.reset();
    bool done = false;
    if (m_pObject->IsRoot()) {
        auto slot = std::make_unique<Slot>();
        if (TavFindRootValueSlot(m_Root, m_Key, slot.get())) {
            // Read before the setter runs, and again after it, so m_New holds the text as stored.
            // It can differ from m_Value, for example when a relative directory was made absolute.
            m_Old = slot->get();
            if (!TavSetRootValue(m_Root, m_Key, m_Value, error, m_AsWritten))
                return false;
            m_New = slot->get();
            // The slot is kept only after the set has succeeded; from here on its presence sends
            // Put() through it.
            m_pSlot = std::move(slot);
            return true;
        }
        std::string rootError;
        if (!TavSetRootValue(m_Root, m_Key, m_Value, &rootError, m_AsWritten)) {
            // A key of the root's pages rather than of its table.
            std::string pageError;
            // Only a refusal beginning with "unknown setting" leads on to the pages; any other
            // reason is final. The tests run in order, so the old page value is read before the
            // new one replaces it. When a page fails too, the caller gets the root's reason, not
            // the page's.
            if (rootError.rfind("unknown setting", 0) != 0 || !TavGetObjectValue(m_pObject, m_Key, &m_Old) ||
                !TavSetObjectValue(m_pObject, m_Key, m_Value, &pageError)) {
                *error = rootError;
                return false;
            }
            done = true;
        } else {
            return true; // a key with no slot of its own: nothing to put back
        }
    }
    // Skipped when the root's page took the value above: reading m_Old again would then fetch the
    // new text and Undo() would restore nothing.
    if (!done) {
        TavGetObjectValue(m_pObject, m_Key, &m_Old);
        if (!TavSetObjectValue(m_pObject, m_Key, m_Value, error))
            return false;
    }
    // Read back instead of copied from m_Value, so that Redo() restores what was stored, not what
    // was asked for.
    TavGetObjectValue(m_pObject, m_Key, &m_New);
    if (strcasecmp(m_Key.c_str(), "IDName") == 0) {
        // As a rename with an ID name: one another file has is refused.
        if (m_pObject->IsFile())
            if (CDOb* user = TavFindIDNameUser(&m_Root, m_pObject, m_pObject->GetIDName())) {
                *error = "the ID name " + m_pObject->GetIDName() + " is used by '" + TavObjectPath(user) + "' already";
                Undo();
                return false;
            }
        std::string plain = m_Value;
        MakeValidIDName(plain);
        // MakeValidIDName() changes its argument in place. If the stored name still differs from
        // that result, storing it altered the name further, and the user is told the form it has
        // now.
        if (plain != m_pObject->GetIDName())
            m_Done.push_back("the ID name '" + plain + "' is stored as " + m_pObject->GetIDName() +
                             " (a header takes letters, digits and '_' only)");
    }
    return true;
}

std::vector<CScriptReference> CTavSetKeyEdit::Orphaned() const
{
    // For any other key m_Old and m_New are not ID names, and searching the scripts for them would
    // make no sense.
    if (strcasecmp(m_Key.c_str(), "IDName") != 0)
        return {};
    return TavUsesOrphanedByIDName(m_Root, m_pObject, m_Old, m_New);
}

void CTavSetKeyEdit::Put(const std::string& value)
{
    if (m_pSlot != nullptr) {
        m_pSlot->put(value);
        return;
    }
    PutBack(m_pObject, m_Key, value);
}

void CTavSetKeyEdit::Undo()
{
    Put(m_Old);
}

void CTavSetKeyEdit::Redo()
{
    Put(m_New);
}

size_t CTavSetKeyEdit::HeldBytes() const
{
    // Bytes() gives 0 for a string whose capacity is 15 or less, which is taken to lie within
    // sizeof(*this), so a short key usually adds nothing.
    return sizeof(*this) + Bytes(m_Key) + Bytes(m_Value) + Bytes(m_Old) + Bytes(m_New) +
           (m_pSlot != nullptr ? sizeof(Slot) : 0);
}

// ------------------------------------------------------------ startup

CTavStartupEdit::CTavStartupEdit(CDObRoot& root, CDOb* object, bool throughArchives)
    : CTavEdit(root), m_pObject(object), m_IDName(object->GetIDName()), m_ThroughArchives(throughArchives)
{
}

std::string CTavStartupEdit::Check()
{
    if (!m_pObject->IsFile())
        return "only a file can be the startup resource; '" + TavObjectPath(m_pObject) + "' is not one";
    return {};
}

bool CTavStartupEdit::Apply(std::string* /*error*/)
{
    // The old ID must be read before Set() overwrites it. Both are kept as plain numbers, so
    // Undo() and Redo() need not look at the object.
    m_Old = m_Root.GetStartupID();
    m_New = m_pObject->GetID();
    Set(m_New);
    m_Done.assign(1,
                  TavFormat("%s %s is now the project startup resource (ID=%d).", m_pObject->GetFileTypeName().c_str(),
                            m_pObject->GetIDName().c_str(), static_cast<int>(m_New)));
    return true;
}

void CTavStartupEdit::Set(unsigned id)
{
    // The way is fixed at construction, so Undo() and Redo() reach the same places as Apply() did:
    // the root's setter, or its field alone.
    if (m_ThroughArchives)
        m_Root.SetStartupID(id);
    else
        m_Root.m_StartupID = id;
}

// ------------------------------------------------------------ a property sheet

struct CTavSheetEdit::RootState {
    // A copy of the part of the root that holds the project settings. The name is kept beside it
    // because it is restored by a call of its own.
    TavProjectSettings settings;
    std::string name;
};

CTavSheetEdit::CTavSheetEdit(CDObRoot& root, CDOb* object, std::string name, std::function<bool()> dialog)
    : CTavEdit(root), m_pObject(object), m_Name(std::move(name)), m_Dialog(std::move(dialog))
{
}

CTavSheetEdit::~CTavSheetEdit() = default;

namespace {

std::map<std::string, std::string> FieldValues(CDOb* object)
{
    std::map<std::string, std::string> values;
    CTavObjectSheet sheet(object);
    // A field without a getter cannot be compared and one without a setter cannot be put back, so
    // both are left out. If two fields share a key, the later one's value stays.
    for (const CTavPageField& field : sheet.Fields())
        if (field.get && field.set)
            values[field.key] = field.get();
    return values;
}

} // namespace

bool CTavSheetEdit::Apply(std::string* /*error*/)
{
    // Taken before the dialog runs, since the dialog itself changes the object; Apply() only finds
    // out afterwards what became different.
    std::map<std::string, std::string> before = FieldValues(m_pObject);
    std::unique_ptr<RootState> rootBefore;
    // The root's settings have no comparison of their own: its text tells
    // whether the sheet changed them (a sheet is no hot path).
    std::string textBefore, textAfter;
    if (m_pObject->IsRoot()) {
        rootBefore = std::make_unique<RootState>(RootState{m_Root, m_Root.GetName()});
        TavStoreTreeText(m_Root, textBefore, nullptr);
    }
    if (!m_Dialog())
        return false;
    std::map<std::string, std::string> after = FieldValues(m_pObject);
    if (auto old = before.find("IDName"), now = after.find("IDName"); old != before.end() && now != after.end()) {
        // The scripts are searched after the sheet has set the new name, so the old one counts as
        // orphaned unless another file has it.
        std::vector<CScriptReference> uses = TavUsesOrphanedByIDName(m_Root, m_pObject, old->second, now->second);
        if (!TavConfirmOrphaning(uses, m_Name)) {
            PutBack(m_pObject, "IDName", old->second);
            // The recorded value is set back along with the object, so the loop below sees no
            // difference and does not keep the ID name as a change.
            now->second = old->second;
        }
    }
    for (const auto& [key, value] : after) {
        // Only a key present both times with a different value is kept. If IDName stays "A" and
        // another field goes from "x" to "y", the two maps hold just that field, with "x" and "y".
        auto old = before.find(key);
        if (old != before.end() && old->second != value) {
            m_Before[key] = old->second;
            m_After[key] = value;
        }
    }
    if (rootBefore != nullptr) {
        auto rootAfter = std::make_unique<RootState>(RootState{m_Root, m_Root.GetName()});
        TavStoreTreeText(m_Root, textAfter, nullptr);
        // Both states are kept or neither, so Undo() and Redo() have a root state to restore in
        // the same cases.
        if (TavComparableTreeText(textBefore) != TavComparableTreeText(textAfter)) {
            m_pRootBefore = std::move(rootBefore);
            m_pRootAfter = std::move(rootAfter);
        }
    }
    return !m_Before.empty() || m_pRootBefore != nullptr;
}

void CTavSheetEdit::Put(const std::map<std::string, std::string>& values, const RootState* state)
{
    if (state != nullptr) {
        // The cast limits the assignment to the settings part, so the root's children and its
        // place as an object are untouched. The page values follow and have the last word where
        // both cover the same setting.
        static_cast<TavProjectSettings&>(m_Root) = state->settings;
        m_Root.SetName(state->name.c_str());
    }
    for (const auto& [key, value] : values)
        PutBack(m_pObject, key, value);
}

bool CTavSheetEdit::ChangesTree() const
{
    return m_pObject->IsRoot() != 0;
}

void CTavSheetEdit::Undo()
{
    Put(m_Before, m_pRootBefore.get());
}

void CTavSheetEdit::Redo()
{
    Put(m_After, m_pRootAfter.get());
}

size_t CTavSheetEdit::HeldBytes() const
{
    size_t bytes = sizeof(*this) + Bytes(m_Name);
    for (const auto* values : {&m_Before, &m_After})
        for (const auto& [key, value] : *values)
            bytes += 64 + Bytes(key) + Bytes(value);
    return bytes + (m_pRootBefore != nullptr ? 2 * sizeof(RootState) : 0);
}

// ------------------------------------------------------------ sources on disk

CTavRemoveSourceEdit::CTavRemoveSourceEdit(CDObRoot& root, CDOb* file)
    : CTavEdit(root), m_pFile(file), m_Name(file->GetName())
{
}

std::string CTavRemoveSourceEdit::Check()
{
    // Apply(), Undo() and Redo() use a static_cast, which relies on this test having proved that
    // the object is a CDObFile.
    auto* file = dynamic_cast<CDObFile*>(m_pFile);
    if (file == nullptr || file->GetPath().empty())
        return "'" + TavObjectPath(m_pFile) + "' has no file on disk";
    return {};
}

bool CTavRemoveSourceEdit::Apply(std::string* /*error*/)
{
    auto* file = static_cast<CDObFile*>(m_pFile);
    // The path as the project stores it goes back into the object on undo, while the absolute one
    // is used for the disk. Both must be read before SetPath("") clears them.
    m_Stored = file->GetPath();
    m_Original = file->GetAbsolutePath();
    m_Unused = UnusedPlaceOf(m_Original);
    // The move reports through its argument: an emptied string means success, and one still filled
    // means failure. A copy is passed so that m_Original survives for Undo().
    std::string path = m_Original;
    MoveFileToUnused(path);
    if (!path.empty())
        return false;
    file->SetPath("");
    m_Done.assign(1, "moved " + m_Original + " to " + m_Unused);
    return true;
}

void CTavRemoveSourceEdit::Undo()
{
    // The path returns to the object whether or not the file can be moved; if it cannot, the
    // message names both places.
    static_cast<CDObFile*>(m_pFile)->SetPath(m_Stored.c_str());
    // Never over a file that took its place meanwhile.
    if (!MoveWithoutReplacing(m_Unused, m_Original))
        TavMessageBox(TavFormat("The file '%s' could not be moved back to '%s'", m_Unused.c_str(), m_Original.c_str()),
                      TavButtons::Ok, TavIcon::Warning);
}

void CTavRemoveSourceEdit::Redo()
{
    std::string path = m_Original;
    MoveFileToUnused(path);
    static_cast<CDObFile*>(m_pFile)->SetPath("");
}

CTavDeleteSourceEdit::CTavDeleteSourceEdit(CDObRoot& root, CDOb* file)
    : CTavEdit(root), m_pFile(file), m_Name(file->GetName())
{
}

std::string CTavDeleteSourceEdit::Check()
{
    auto* file = dynamic_cast<CDObFile*>(m_pFile);
    if (file == nullptr || file->GetPath().empty())
        return "'" + TavObjectPath(m_pFile) + "' has no file on disk";
    return {};
}

bool CTavDeleteSourceEdit::Apply(std::string* /*error*/)
{
    auto* file = static_cast<CDObFile*>(m_pFile);
    // Only the stored path is kept, not the file's contents, which is why HeldBytes() stays small
    // whatever the size of the source.
    m_Stored = file->GetPath();
    std::string path = file->GetAbsolutePath();
    DeleteSourceFile(path);
    // As with the move to UNUSED, a path that is still filled means that the file was not deleted,
    // and the object keeps its path.
    if (!path.empty())
        return false;
    file->SetPath("");
    return true;
}

void CTavDeleteSourceEdit::Undo()
{
    static_cast<CDObFile*>(m_pFile)->SetPath(m_Stored.c_str());
}

void CTavDeleteSourceEdit::Redo()
{
    static_cast<CDObFile*>(m_pFile)->SetPath("");
}

// ------------------------------------------------------------ the fallback

CTavWholeTextSnapshotEdit::CTavWholeTextSnapshotEdit(CDObRoot& root, std::string name, std::function<bool()> change)
    : CTavEdit(root), m_Name(std::move(name)), m_Change(std::move(change))
{
}

bool CTavWholeTextSnapshotEdit::Apply(std::string* error)
{
    // Stored before the change runs, so a failure here returns with the tree untouched.
    if (!TavStoreTreeText(m_Root, m_Before, error))
        return false;
    const bool changed = m_Change();
    if (!TavStoreTreeText(m_Root, m_After, error))
        return false;
    // Record numbers can differ between two saves of the same tree, so comparing the raw texts
    // would report a change where there was none.
    return changed && TavComparableTreeText(m_Before) != TavComparableTreeText(m_After);
}

void CTavWholeTextSnapshotEdit::Undo()
{
    TavRestoreTreeText(m_Root, m_Before, nullptr);
}

void CTavWholeTextSnapshotEdit::Redo()
{
    TavRestoreTreeText(m_Root, m_After, nullptr);
}

std::string TavComparableTreeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // The index moves inside the body: past a whole mark when one is found, otherwise by one
    // character.
    for (size_t i = 0; i < text.size();) {
        // "<@+12>" and "<@-12>" become "<@+>" and "<@->".
        if (text.compare(i, 2, "<@") == 0 && i + 3 < text.size() && (text[i + 2] == '+' || text[i + 2] == '-')) {
            size_t end = i + 3;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            // At least one digit and a closing '>' are needed. For "<@+12>" at index 0, end runs
            // from 3 to 5, the first three characters and '>' are written, and i becomes 6. "<@+>"
            // and "<@+12x>" are copied as they stand.
            if (end > i + 3 && end < text.size() && text[end] == '>') {
                out.append(text, i, 3);
                out += '>';
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}
