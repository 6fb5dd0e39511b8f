// The property page whose layout belongs to a plug-in (identified by its
// dialog number) and the list of its controls, for the user interface that
// renders it, with small helpers of the pages. The plug-ins' compiler group
// and its pages are in plugins/Common (TavCompilerGroup.h).
#pragma once

#include "TavPageFields.h"
#include "TavUserInterface.h"

#include <string>
#include <vector>

// One control of a plug-in page: its number, its label, what it is and the
// key of the page field (GetFields) it shows. An edit exchanges the field's
// value; a read-only control shows the field's value in effect; the radio
// buttons of one field, in order, are its choices, the last one "use default".
// A picture's label names the drawing the user interface shows.
struct CTavPageControl {
    enum Kind { groupBox, label, edit, readOnly, button, radio, picture };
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
