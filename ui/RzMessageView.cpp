#include "RzMessageView.h"

#include "ProjView/DOb.h"
#include "RzTreeView.h"
#include "ScrEngin/QelScriptEngine.h"
#include "TavFormat.h"
#include "TavApi.h"
#include "TavFormat.h"
#include "TavTrace.h"

#include <QApplication>
#include <QFontDatabase>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMetaObject>
#include <QTextBlock>
#include <QThread>
#include <algorithm>

const char* const RzMessageView::kBanner =
    "Qel console BASIC interpreter v1.0\r\nDEBUG build\r\nType 'Help' to get a command listing.\r\n\r\nReady.";
const char* const RzMessageView::kHelpText =
    "The Qel console BASIC interpreter understands the following commands.\n"
    "Use HELP [command] to get additional information on a command.\nCLEAR, HELP.\n";

namespace {

// The control holds line feeds only; the log counts CR LF as two characters.
qsizetype CrLfLength(const std::string& lfText)
{
    // Each line feed counts twice, for the carriage return that was removed: "ab\n" has three
    // characters and gives 4.
    return static_cast<qsizetype>(lfText.size() + std::count(lfText.begin(), lfText.end(), '\n'));
}

void PrintToView(const char* text, void* user)
{
    static_cast<RzMessageView*>(user)->ConsolePrint(text);
}

}  // namespace

RzMessageView::RzMessageView(QWidget* parent) : QPlainTextEdit(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(14);
    setFont(font);
    // 16 dialog units: four average characters.
    setTabStopDistance(4 * fontMetrics().averageCharWidth());
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
}

bool RzMessageView::OnUiThread() const
{
    return QThread::currentThread() == thread();
}

void RzMessageView::Queue(bool set, std::string text)
{
    {
        std::lock_guard guard(m_Lock);
        // Each text stays one entry: the log's length rule applies per text.
        m_Pending.push_back({set, std::move(text)});
    }
    // Only the text that finds the flag down posts a Flush; those after it are picked up by the
    // same call.
    if (!m_FlushPosted.exchange(true))
        QMetaObject::invokeMethod(this, &RzMessageView::Flush, Qt::QueuedConnection);
}

void RzMessageView::SetMessage(const std::string& text)
{
    if (!OnUiThread()) {
        Queue(true, text);
        return;
    }
    Flush();
    ApplySet(text);
}

void RzMessageView::AppendMessage(const std::string& text)
{
    if (!OnUiThread()) {
        Queue(false, text);
        return;
    }
    Flush();
    ApplyAppend(text);
}

void RzMessageView::AsyncMessage(const std::string& text)
{
    TavTrace("CProjectMessageView::AsyncText(\"%s\")", text.c_str());
    // This goes through the queue even on the user-interface thread, so the control is not changed
    // inside the call.
    Queue(false, "[async] " + text);
}

void RzMessageView::Flush()
{
    m_FlushPosted = false;
    std::vector<Pending> pending;
    {
        std::lock_guard guard(m_Lock);
        pending.swap(m_Pending);
    }
    if (pending.empty())
        return;
    // The texts are applied on paper first: a text set, or appended to a log
    // beyond the limit, starts the log afresh, so only what follows the last
    // fresh start reaches the control, in one change of at most the limit
    // and one text. A flood of worker text costs its length, not a redraw
    // per text.
    bool fresh = false;
    std::string tail;
    qsizetype length = m_LogLength;
    for (const Pending& entry : pending) {
        const std::string lf = TavWithoutCarriageReturns(entry.text);
        if (entry.set || length > kMaxLogLength) {
            fresh = true;
            tail = lf;
            length = CrLfLength(lf);
        } else {
            tail += lf;
            length += CrLfLength(lf);
        }
    }
    if (fresh)
        ApplySet(tail);
    else
        ApplyAppend(tail);
}

void RzMessageView::ApplySet(const std::string& text)
{
    const std::string lf = TavWithoutCarriageReturns(text);
    setPlainText(QString::fromStdString(lf));
    m_LogLength = CrLfLength(lf);
    moveCursor(QTextCursor::End);
}

void RzMessageView::ApplyAppend(const std::string& text)
{
    if (m_LogLength > kMaxLogLength) {
        ApplySet(text);
        return;
    }
    const std::string lf = TavWithoutCarriageReturns(text);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(lf));
    setTextCursor(cursor);
    m_LogLength += CrLfLength(lf);
}

void RzMessageView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    if (!m_BannerShown) {
        m_BannerShown = true;
        // The banner's "Ready." ends its line: the next message (or the
        // first console line) starts on one of its own.
        if (document()->isEmpty())
            SetMessage(std::string(kBanner) + "\r\n");
    }
}

QString RzMessageView::CommandAtCaret() const
{
    const QString text = toPlainText();
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        const qsizetype caret = cursor.position();
        // For "a\nHELP" with the caret at 4, the line feed at 1 gives start 2, and end becomes 6:
        // "HELP". Caret 0 is handled apart because lastIndexOf reads a start of -1 as the last
        // character.
        const qsizetype start = caret > 0 ? text.lastIndexOf('\n', caret - 1) + 1 : 0;
        qsizetype end = text.indexOf('\n', caret);
        if (end < 0)
            end = text.size();
        return text.mid(start, end - start);
    }
    const qsizetype start = cursor.selectionStart();
    const qsizetype end = cursor.selectionEnd() >= text.size() ? text.size() : cursor.selectionEnd() - 1;
    return end > start ? text.mid(start, end - start) : QString();
}

void RzMessageView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A run is active: its print callback pumps the events, and a second
        // run inside it would nest.
        if (!m_Running)
            RunConsoleLine(CommandAtCaret());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        m_Running = false;
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void RzMessageView::RunConsoleLine(const QString& line)
{
    if (m_Running)
        return;
    const std::string command = line.toUpper().toStdString();
    AppendMessage("\n");
    QelScriptEngine engine;
    if (engine.CreateConsoleLine(command.c_str()) != TAV_SUCCESS) {
        AppendMessage("  Error: cannot execute command\n");
        return;
    }
    QelVariableList* list = m_pVariableList;
    if (list != nullptr)
        engine.SetVariableList(list, false);
    engine.SetPrintCallback(&PrintToView, this);
    m_Running = true;
    if (engine.Gosub("START", true) != TAV_SUCCESS) {
        m_Running = false;
        return;
    }
    m_pEngine = &engine;
    // A break (Escape, Stop) clears the running flag while the events run:
    // here between host commands, and in the print callback, which ends
    // the engine's run from inside a loop that only prints.
    for (;;) {
        const int tokens = engine.NextCommand();
        if (tokens == 0)
            break;
        if (!HandleHostCommand(engine, tokens))
            break;
        TavProcessMessages();
        if (!m_Running)
            break;
    }
    m_pEngine = nullptr;
    if (!m_Running)
        AppendMessage("\nUser break.\n");
    m_Running = false;
}

void RzMessageView::ConsolePrint(const char* text)
{
    AppendMessage(std::string(text) + "\n");
    TavProcessMessages();
    if (!m_Running && m_pEngine != nullptr)
        m_pEngine->Interrupt();
}

bool RzMessageView::HandleHostCommand(QelScriptEngine& engine, int tokens)
{
    // A null token becomes an empty name, which ends up as an invalid command.
    const std::string name = engine.GetToken(0) != nullptr ? engine.GetToken(0) : "";
    if (name == "CLEAR") {
        // With parameters the engine's count check reports the error.
        if (tokens != 1) {
            engine.CheckParameterCount(0);
            return false;
        }
        SetMessage("Ready.\n");
        return true;
    }
    if (name == "HELP" && tokens == 1) {
        AppendMessage(kHelpText);
        return true;
    }
    // An unknown command is reported but does not end the run.
    AppendMessage("Invalid command.\n");
    return true;
}

QString RzMessageView::DragStatusText(const QMimeData* data) const
{
    if (data == nullptr)
        return "You are dragging objects of an unknown format";
    if (data->hasFormat(RzResourceMime)) {
        CDOb* object = m_ResolveDrag ? m_ResolveDrag(data) : nullptr;
        if (object == nullptr)
            return "You are dragging data from a different process!";
        return QString::fromStdString(TavFormat("You are dragging a %s %s: '%s' (%s)", object->GetFileTypeName().c_str(),
                                                object->GetBaseTypeName(), object->GetName().c_str(),
                                                object->GetIDName().c_str()));
    }
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                return QString("You are dragging the file \"%1\"").arg(url.toLocalFile());
        return "You are dragging a list of filenames";
    }
    return "You are dragging objects of an unknown format";
}

void RzMessageView::dragEnterEvent(QDragEnterEvent* event)
{
    const QString text = DragStatusText(event->mimeData());
    TavSetStatusBarText(text.toStdString());
    // The kinds it knows are offered a copy; dropping is the editor's own.
    if (!text.endsWith("unknown format")) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void RzMessageView::dragMoveEvent(QDragMoveEvent* event)
{
    const QString text = DragStatusText(event->mimeData());
    TavSetStatusBarText(text.toStdString());
    if (!text.endsWith("unknown format")) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}
