// The application's own dialogs: the start-up picture with its status line,
// the tip of the day, the user profile, the find dialog, About, the resource
// catalogs, a new file and several new folders. Each keeps
// its values in members, fills its controls from them when it is made and
// takes them back (with its validations) in Confirm, which OK runs.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class CTavProfile;
class CTavTipOfTheDay;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RzPageWidget;

class RzSplashDialog : public QDialog {
    Q_OBJECT

public:
    explicit RzSplashDialog(QWidget* parent = nullptr);
    // Shows the text at once.
    void SetStatus(const QString& text);
    QString GetStatus() const;

private:
    QLabel* m_pStatus;
};

class RzTipDialog : public QDialog {
    Q_OBJECT

public:
    RzTipDialog(CTavProfile& profile, const std::string& directory, QWidget* parent = nullptr);
    ~RzTipDialog() override;
    QString GetTipText() const;
    QPushButton* GetNextButton() const { return m_pNext; }
    QCheckBox* GetShowCheck() const { return m_pShow; }
    void NextTip();
    void accept() override;

private:
    void Refresh();
    CTavProfile& m_Profile;
    std::unique_ptr<CTavTipOfTheDay> m_pTips;
    QLabel* m_pText;
    QCheckBox* m_pShow;
    QPushButton* m_pNext;
};

class RzUserProfileDialog : public QDialog {
    Q_OBJECT

public:
    RzUserProfileDialog(const std::string& name, int admin, QWidget* parent = nullptr);
    // False (with the refusal shown) when the name is too long.
    bool Confirm();
    void accept() override;
    std::string m_Name;
    int m_Admin;
    QLineEdit* GetNameEdit() const { return m_pName; }
    QCheckBox* GetAdminCheck() const { return m_pAdmin; }

private:
    QLineEdit* m_pName;
    QCheckBox* m_pAdmin;
};

// The user profile dialog as the application asks it: until a name is set.
bool RzRunUserProfileDialog(std::string& name, int& admin);

class RzFindDialog : public QDialog {
    Q_OBJECT

public:
    explicit RzFindDialog(const std::string& text, QWidget* parent = nullptr);
    std::string GetText() const;
    QLineEdit* GetEdit() const { return m_pEdit; }

private:
    QLineEdit* m_pEdit;
};

// The find dialog: the last text confirmed in this run (or `text` before the
// first), changed by the user; false when cancelled.
bool RzRunFindDialog(std::string& text);

// "Find & Replace" (179): the text to find and its replacement.
class RzReplaceDialog : public QDialog {
    Q_OBJECT

public:
    RzReplaceDialog(const QString& what, const QString& with, QWidget* parent = nullptr);
    QString GetWhat() const;
    QString GetWith() const;

private:
    QLineEdit* m_pWhat;
    QLineEdit* m_pWith;
};

// The question of dialog 180 for each match, "Replace selection?": its
// buttons "Yes", "All", "Skip" and "Abort" end it with the result 0 to 3;
// Escape and the close button mean Abort.
class RzReplaceQuestion : public QDialog {
    Q_OBJECT

public:
    enum Answer { Yes = 0, All = 1, Skip = 2, Abort = 3 };
    explicit RzReplaceQuestion(QWidget* parent = nullptr);
    // Runs the question; its answer.
    static int Ask(QWidget* parent);
    void reject() override { done(Abort); }
};

class RzAboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit RzAboutDialog(QWidget* parent = nullptr);
    QString GetMemoryText() const;
    QString GetDiskText() const;

private:
    QLabel* m_pMemory;
    QLabel* m_pDisk;
};

// "Resource Catalogs": six lists, left empty, and OK.
class RzResourceCatalogsDialog : public QDialog {
    Q_OBJECT

public:
    explicit RzResourceCatalogsDialog(QWidget* parent = nullptr);
};

void RzRunResourceCatalogsDialog();

// A dialog of one page of fields with OK and Cancel: OK stores the fields,
// or refuses with the first field's complaint and keeps the dialog open.
class RzFieldDialog : public QDialog {
public:
    explicit RzFieldDialog(QWidget* parent);
    bool Confirm(QString* error = nullptr);
    void accept() override;

protected:
    // Loads the fields and lays out the page above the buttons.
    void FinishFields();
    RzPageWidget* m_pPage;
};

// "New File": the directory the file goes into and the resource name (in
// capitals), both preset by the caller.
class RzNewFileDialog : public RzFieldDialog {
    Q_OBJECT

public:
    RzNewFileDialog(const std::string& directory, const std::string& name, QWidget* parent = nullptr);
    std::string m_Directory;
    std::string m_Name;
};

// False when cancelled; the members otherwise.
bool RzRunNewFileDialog(std::string& directory, std::string& name);

// "Create Multiple Folders": the number of folders (1 to 99999), the
// description prefix (at most 32 characters) and the first index (0 to
// 9999), checked in that order when confirmed.
class RzMultipleFoldersDialog : public RzFieldDialog {
    Q_OBJECT

public:
    RzMultipleFoldersDialog(int number, const std::string& prefix, int start, QWidget* parent = nullptr);
    int m_Number;
    std::string m_Prefix;
    int m_Start;
};

bool RzRunMultipleFoldersDialog(int& number, std::string& prefix, int& start);
