// What the three plug-ins share, each linking its own copy: the property
// page whose layout belongs to the plug-in (identified by its dialog number),
// the list of its controls for the user interface that renders it, and small
// helpers of the compile steps. The compiler group and its pages are in
// TavCompilerGroup.h.
#pragma once

#include "ProjView/DOb.h"
#include "ProjView/DObInfo.h"
#include "TavPageFields.h"
#include "TavUserInterface.h"

#include <string>
#include <vector>

// One control of a plug-in page: its number, its label, what it is and the
// key of the page field (GetFields) it shows. An edit exchanges the field's
// value; a read-only control shows the field's value in effect; the radio
// buttons of one field, in order, are its choices, the last one "use default".
struct CTavPageControl {
    enum Kind { groupBox, label, edit, readOnly, button, radio };
    int m_ID;  // 0 for static texts and group boxes
    const char* m_Label;
    Kind m_Kind;
    const char* m_Field = nullptr;
};

// A property page defined by the plug-in: the dialog number names its layout,
// the caption is the tab's text. The fields of the derived pages are what the
// user edits; what OK takes over is said where the owner removes the page.
class CTavPluginPage : public CTavPropertyPage {
public:
    CTavPluginPage(int dialogID, const char* caption) : m_DialogID(dialogID), m_Caption(caption) {}
    std::string GetTitle() const override { return m_Caption; }
    int GetDialogID() const { return m_DialogID; }
    virtual std::vector<CTavPageControl> GetControls() const = 0;
    // A button of the page was pressed; the fields hold the controls' values
    // and are shown again afterwards.
    virtual void OnButton(int id) { (void)id; }

private:
    int m_DialogID;
    const char* m_Caption;
};

inline constexpr const char* TAV_PROGRAM_FILTER = "Program files (*.exe)|*.exe|All files (*.*)|*.*||";

// The first ancestor of `owner` whose info record is of the resource type
// `typeName` and of class T, with `pick` giving a value that is not the "use
// default" one; `fallback` when none does. The record's own value comes first.
template <class T, class V, class Pick, class IsSet>
V TavEffectiveSetting(const T* own, CDOb* owner, const char* typeName, Pick pick, IsSet isSet, V fallback)
{
    if (own != nullptr && isSet(pick(*own)))
        return pick(*own);
    for (CDOb* node = owner != nullptr ? owner->GetParent() : nullptr; node != nullptr; node = node->GetParent()) {
        CDObInfo* info = node->GetInfo();
        if (info == nullptr || info->GetTypeName() != typeName)
            continue;
        const T* record = dynamic_cast<const T*>(info);
        if (record != nullptr && isSet(pick(*record)))
            return pick(*record);
    }
    return fallback;
}

// A text field that shows the value in effect beside it.
inline CTavPageField TavInheritedTextField(const char* key, std::string& member, const std::string& effective)
{
    CTavPageField field = TavTextField(key, member);
    field.effective = [&effective] { return effective; };
    return field;
}

// Removes every page of type P from the sheet, calling take(page) on each
// before it is deleted.
template <class P, class Take>
void TavTakePages(CTavPropertySheet& sheet, Take take)
{
    for (auto it = sheet.pages.begin(); it != sheet.pages.end();) {
        if (P* page = dynamic_cast<P*>(*it)) {
            it = sheet.pages.erase(it);
            take(*page);
            delete page;
        } else {
            ++it;
        }
    }
}
