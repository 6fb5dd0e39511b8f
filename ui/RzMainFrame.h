// The main frame: menus, status bar with the lock indicators, the MDI area
// and the application's commands. Every command is one action; the route of
// the active child frame decides what it does and whether it is enabled,
// when a menu is about to show and at idle.
#pragma once

#include "RzDocView.h"

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>

class CTavApp;
class CRzQtUi;
class QAction;
class QLabel;
class QMdiArea;
class RzProjectFrame;
class RzPreviewWindow;

// The status line's text when nothing is going on.
inline constexpr const char* RzIdleStatusText = "Ready";
// What F1 says where no window round the focus explains itself.
inline constexpr const char* RzMainWindowHelp =
    "Open a project with File > Open Project (Ctrl+O). Its tree lists the resources: select one and press F4 "
    "to compile and link it, or use the Project menu to build everything. Shift+F1 and a click explain any "
    "button, menu item or window.";

class RzMainFrame : public QMainWindow, public RzCommandTarget {
    Q_OBJECT

public:
    RzMainFrame(CTavApp& app, CRzQtUi& ui, QWidget* parent = nullptr);
    ~RzMainFrame() override;

    // The application's commands.
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    QAction* GetAction(int id) const;
    // Runs the command along the active route; false when it is disabled.
    bool ExecuteCommand(int id);
    RzCommandState GetCommandState(int id) const;
    // Sets every action's enabled and checked state.
    void UpdateCommands();
    // Told the number of every command that runs, however it was given.
    void SetCommandObserver(std::function<void(int)> observer) { m_CommandObserver = std::move(observer); }
    // The explanation F1 shows: that of the focus or the nearest window
    // round it that has one.
    QString HelpOfFocus() const;

    // Opens a project file in a project frame; false with the reason shown.
    bool OpenProject(const std::string& path);
    // Open Project and the recent files: the open project closes first as
    // File > Close closes it; false when it stays (or the file did not open).
    bool OpenAnotherProject(const std::string& path);
    // File > Close: the project closes when it may (RzProjectDocument::
    // QueryClose); false when it stays open.
    bool QueryCloseProject();
    // Closes the editors, each asking to save; false at the first that stays.
    bool CloseEditors();
    // Closes the project without asking (the main window goes).
    void CloseProject();
    // Opens a source file of the project in its editor (or shows the one
    // open); null with the reason shown.
    class RzScriptFrame* OpenEditor(const std::string& path, unsigned id);
    // Opens files dropped onto the application: a project file as the
    // project, a file of the open project as its Edit command does (a script
    // in its editor); any other file is refused with the reason.
    void OpenFiles(const QStringList& paths);
    RzProjectFrame* GetProjectFrame() const { return m_pProjectFrame; }
    QMdiArea* GetMdiArea() const { return m_pMdi; }
    QLabel* GetIndicator(int index) const { return m_pIndicators[index]; }
    // The bitmap preview window the tree's delayed preview opens.
    RzPreviewWindow* GetPreviewWindow() const { return m_pPreview.get(); }
    // The idle status text: the hint to open a project, "Compiling..." while
    // the project builds, "Performing a critical task..." while it is locked;
    // afterwards the idle text replaces what was shown during the work. A
    // text shown at another time stays.
    void UpdateIdleStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RzCommandRoute ActiveRoute() const;
    void BuildMenus(const RzMenuBarDefinition& menus);
    void AdoptProject(class CProjectDoc* doc);
    const RzMenuBarDefinition& MainMenus() const;
    bool IsProjectBusy() const;
    bool IsCompiling() const;
    // The window's place and size from the profile ("MainWindow",
    // "Geometry"), written back when the window closes.
    void RestoreGeometry();
    void SaveGeometry();
    // File > Open: a project, or a file of the open project in its editor.
    void OpenFromDialog();
    void ShowHelpOfFocus();
    void ArrangeIcons();
    void KeepAccelerators(class QMdiSubWindow* window);

    CTavApp& m_App;
    CRzQtUi& m_Ui;
    QMdiArea* m_pMdi;
    std::map<int, QAction*> m_Actions;
    QLabel* m_pIndicators[3];
    RzProjectFrame* m_pProjectFrame = nullptr;
    class QMdiSubWindow* m_pProjectWindow = nullptr;
    bool m_EditorPlaced = false;
    // Whether the status line shows a text of the idle update or of a build.
    bool m_StatusOfIdle = true;
    std::unique_ptr<RzPreviewWindow> m_pPreview;
    std::function<void(int)> m_CommandObserver;
};
