// The core's user interface on Qt: message boxes, the message view of the
// open project frame, the "Working..." window, property sheets rendered from
// the core's page objects, file dialogs and the event loop. Calls from worker
// threads are carried over to the user-interface thread; a worker that asks
// a question waits for its answer there.
#pragma once

#include "TavUserInterface.h"

#include <QDialog>
#include <functional>

class RzMessageView;

// Every modal dialog of the user interface runs through here. With a hook
// installed (tests), the hook gets the dialog instead of a modal loop: it
// fills and confirms (accept) or cancels (reject) it, and its result counts.
using RzModalHook = std::function<void(QDialog& dialog)>;
void RzSetModalHook(RzModalHook hook);
int RzRunModal(QDialog& dialog);

// While one lives, the core's requests to let pending events run are
// answered without running them: an edit of the project runs from start to
// end with nothing in between (a menu that delivered the click still
// handles it, a timer cannot start another edit on the half-changed tree).
class RzEventsHeld {
public:
    RzEventsHeld();
    ~RzEventsHeld();
    RzEventsHeld(const RzEventsHeld&) = delete;
    RzEventsHeld& operator=(const RzEventsHeld&) = delete;
    static bool Active();
};

// "A (*.a)|*.a|B (*.b)|*.b||" as a Qt filter: "A (*.a);;B (*.b)".
QString RzQtFilter(const std::string& filter);

class CRzQtUi : public CTavUserInterface {
public:
    TavAnswer MessageBox(const TavQuestion& question) override;
    void SetMessage(const std::string& text) override;
    void AppendMessage(const std::string& text) override;
    std::unique_ptr<CTavProgressWindow> CreateProgressWindow(const std::string& caption) override;
    bool RunPropertySheet(CTavPropertySheet& sheet) override;
    std::optional<std::string> BrowseForFile(const TavFileDialog& dialog) override;
    std::optional<std::vector<std::string>> BrowseForFiles(const TavFileDialog& dialog) override;
    void ProcessEvents() override;
    void SetStatusText(const std::string& text) override;
    bool MoveProjectFrame(const TavRect& rect) override;
    std::optional<TavRect> GetClientArea() override;
    bool PlayWave(const std::vector<uint8_t>& wave) override;
    void ShowResourceCatalogs() override;

    // The message view of the project frame; null while none is open.
    void SetMessageView(RzMessageView* view) { m_pMessageView = view; }
    RzMessageView* GetMessageView() const { return m_pMessageView; }
    void SetStatusSink(std::function<void(const QString&)> sink) { m_StatusSink = std::move(sink); }
    // The project frame's window and the client area it moves in; null while
    // no project is open.
    void SetProjectWindow(QWidget* window, QWidget* area)
    {
        m_pProjectWindow = window;
        m_pClientArea = area;
    }

    // The file dialogs of tests: the answer instead of a dialog.
    using FileHook = std::function<std::optional<std::vector<std::string>>(const TavFileDialog&)>;
    void SetFileHook(FileHook hook) { m_FileHook = std::move(hook); }

private:
    RzMessageView* m_pMessageView = nullptr;
    QWidget* m_pProjectWindow = nullptr;
    QWidget* m_pClientArea = nullptr;
    std::function<void(const QString&)> m_StatusSink;
    FileHook m_FileHook;
};

// Runs `work` on the user-interface thread and waits for it (directly when
// called there).
void RzOnUiThread(const std::function<void()>& work);
