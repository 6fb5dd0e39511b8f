// Property sheets rendered from the core's page objects. Every page widget
// copies its page object's members into its controls (Load) and back with
// the validations of its fields (Store); a sheet confirmed with OK stores
// every page and stays open on the first field that is refused. Controls are
// named after their numbers ("edit1170", "check1223", "radio1187"), so tests
// find them without the layout.
#pragma once

#include "TavUserInterface.h"

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QFormLayout;
class QGroupBox;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;

// "1,234,567" for 1234567.
std::string RzGroupThousands(uint64_t value);

class RzPageWidget : public QWidget {
    Q_OBJECT

public:
    // A null page: a dialog's controls bound to its own members.
    explicit RzPageWidget(CTavPropertyPage* page, QWidget* parent = nullptr);
    CTavPropertyPage* GetPage() const { return m_pPage; }
    // The page's values go into the project file: a text that the file
    // cannot hold is refused with the writer's reason.
    void SetProjectValues(bool project) { m_ProjectValues = project; }
    void Load();
    // False with the refusal's text in `error` and the field to focus.
    bool Store(QString* error, QWidget** focus);

    // The building blocks of the pages: each binds a control to a member.
    QLineEdit* AddString(const QString& label, std::string* member, int id, bool readOnly = false,
                         bool upperCase = false, int maxLength = -1);
    QLineEdit* AddInt(const QString& label, int* member, int id, int minimum, int maximum, bool readOnly = false);
    QLineEdit* AddUnsigned(const QString& label, unsigned* member, int id, bool readOnly = false);
    void AddCheck(const QString& label, int* member, int id);
    // Controls over the page's fields (GetFields), the same exchange and
    // refusals the command line's "set" has. Null when the page has no field
    // of that key.
    const CTavPageField* Field(const char* key) const;
    QLineEdit* AddField(const QString& label, const char* key, int id);
    // The field's value in effect, disabled.
    QLineEdit* AddEffective(const QString& label, const char* key, int id);
    // The field's choices as radio buttons (the last one "use default"),
    // and, disabled, the choices but the last showing the value in effect
    // when the field has one. Buttons without a number are named
    // "radioKEY_N" and "effectiveKEY_N".
    void AddRadioField(const QString& group, const char* key, const std::vector<std::pair<int, QString>>& buttons,
                       const std::vector<int>& effectiveIds = {});
    // Radio buttons with the values 0, 1, ...; -1 selects none.
    void AddRadios(const QString& group, const std::vector<std::pair<int, QString>>& buttons, int* member,
                   bool readOnly = false);
    void AddNote(const QString& text);
    // One of the drawings (RzPicture), centred.
    void AddPicture(const QString& name);
    class QPushButton* AddButton(const QString& text, int id, std::function<void()> action = {});
    void BeginGroup(const QString& title);
    void EndGroup();
    // Runs after Store took the controls back (ID names made valid and so on).
    void OnStored(std::function<void()> fix) { m_Fixes.push_back(std::move(fix)); }

private:
    struct Binding {
        std::function<void()> load;
        std::function<bool(QString*)> store;
        QWidget* control;
    };
    QFormLayout* Form();
    bool Storable(const QString& label, const std::string& text, QString* error) const;

    CTavPropertyPage* m_pPage;
    QVBoxLayout* m_pLayout;
    QFormLayout* m_pForm = nullptr;
    QGroupBox* m_pGroup = nullptr;
    std::vector<Binding> m_Bindings;
    std::vector<CTavPageField> m_Fields;
    bool m_ProjectValues = false;
    std::vector<std::function<void()>> m_Fixes;
};

// The widget of a page object, built from what it is.
RzPageWidget* RzCreatePageWidget(CTavPropertyPage* page, QWidget* parent = nullptr);

class RzPropertySheetDialog : public QDialog {
    Q_OBJECT

public:
    RzPropertySheetDialog(CTavPropertySheet& sheet, QWidget* parent = nullptr);
    RzPageWidget* GetPageWidget(int index) const { return m_Pages.at(static_cast<size_t>(index)); }
    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }
    QTabWidget* GetTabs() const { return m_pTabs; }
    // OK without the modal loop: true when every page took its values; the
    // refusal otherwise (also shown in a message box).
    bool Confirm(QString* error = nullptr);
    void accept() override;

private:
    void FitWrappedTexts();

    QTabWidget* m_pTabs;
    std::vector<RzPageWidget*> m_Pages;
};
