// The message view of the project frame: the project's log and its console.
// Text from any thread is queued under the view's lock and shown by the
// user-interface thread, which swaps the queue out under the same lock, so no
// text a worker hands in between is lost. A line confirmed with Return runs as
// a script line on the project's variable list.
#pragma once

#include "Tavdoc/ProjectViews.h"

#include <QPlainTextEdit>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CDOb;
class QMimeData;
class QelVariableList;

class RzMessageView : public QPlainTextEdit, public CProjectMessageView {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLogLength = 32000;
    static const char* const kBanner;
    static const char* const kHelpText;

    explicit RzMessageView(QWidget* parent = nullptr);

    // CProjectMessageView: any thread.
    void SetMessage(const std::string& text) override;
    void AppendMessage(const std::string& text) override;
    void AsyncMessage(const std::string& text) override;

    // Brings the queued text to the screen; user-interface thread only.
    void Flush();
    // The log's length counted with a carriage return before every line feed.
    qsizetype GetLogLength() const { return m_LogLength; }

    void SetVariableList(QelVariableList* list) { m_pVariableList = list; }
    bool IsConsoleRunning() const { return m_Running; }
    // The Stop command and Escape: the running console line breaks.
    void StopConsole() { m_Running = false; }
    // The console command of the caret's line or of the selection.
    QString CommandAtCaret() const;
    // Runs one console line as Return does.
    void RunConsoleLine(const QString& line);
    // The console's PRINT: the text and a line feed, then the events run; a
    // break asked for meanwhile ends the line.
    void ConsolePrint(const char* text);

    // While something is dragged over the view the status line says what it
    // is; a design object of this instance is found by `resolve` (the
    // tree's), null for one of another process.
    void SetDragResolver(std::function<CDOb*(const QMimeData*)> resolve) { m_ResolveDrag = std::move(resolve); }
    QString DragStatusText(const QMimeData* data) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Pending {
        bool set;
        std::string text;
    };
    void Queue(bool set, std::string text);
    // User-interface thread: changes the control.
    void ApplySet(const std::string& text);
    void ApplyAppend(const std::string& text);
    bool OnUiThread() const;
    // The console's host commands; false stops the run.
    bool HandleHostCommand(class QelScriptEngine& engine, int tokens);

    std::mutex m_Lock;  // the view lock: guards m_Pending
    std::vector<Pending> m_Pending;
    std::atomic<bool> m_FlushPosted{false};
    qsizetype m_LogLength = 0;
    bool m_BannerShown = false;
    bool m_Running = false;
    QelVariableList* m_pVariableList = nullptr;
    class QelScriptEngine* m_pEngine = nullptr;  // the console line running
    std::function<CDOb*(const QMimeData*)> m_ResolveDrag;
};
