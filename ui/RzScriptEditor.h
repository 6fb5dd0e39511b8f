// The script editor: an MDI child with the script's text on the left and the
// list of its labels on the right, a toolbar with the project commands, and
// below the text the script compiler's errors of the latest "Compile Now".
// The text colours keywords, strings, comments, labels, numbers and
// preprocessor lines.
//
// The document holds the text with a carriage return plus line feed at every
// line end; the editor shows plain line feeds.
#pragma once

#include "RzDocView.h"
#include "RzFileWatch.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTavTextDoc;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSplitter;
class QToolBar;
class RzScriptFrame;

// ---- the text's rules ------------------------------------------------------------

struct RzScriptLabel {
    std::string name;
    int icon = 0;
};

// The icon of a label: 1 "ON...", 2 the fade and begin/end hooks, 4 "SUB...",
// 5 "...HOTSPOT...", 6 "BEFORE_...", 7 "GOON...", 8 "MSGDIALOG...", else 0.
int RzScriptLabelIcon(const std::string& label);
// The labels of a text in text order (a run of non-blanks before a colon,
// 3 to 499 characters, not behind a slash on its line).
std::vector<RzScriptLabel> RzScanScriptLabels(const std::string& text);
// The preload table for the IDs the text uses ("\r\n" line ends); empty when
// it uses none.
std::string RzGeneratePreloads(const std::string& text);
// The expansion of the first macro whose trigger ends the typed-key buffer;
// null when none does.
const char* RzFindScriptMacro(const std::string& buffer);
// Whether the caret stands on a comment line: a slash between the character
// at the caret and the line feed before it (position 0 is not examined).
bool RzCaretOnCommentLine(const std::string& text, size_t caret);
// Adds a typed character to the buffer (kept to its last 16 characters once
// longer than 20, upper case).
void RzAddTypedKey(std::string& buffer, char typed);

// The editor font and the macro switch, as the profile keeps them.
struct RzScriptEditorSettings {
    int height = 15;
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 700;
    int italic = 0;
    int underline = 0;
    int strikeOut = 0;
    int charSet = 0;
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 0;
    int pitchAndFamily = 0;
    std::string faceName = "Arial";
    int expandMacros = 1;

    static RzScriptEditorSettings Load();
    void Save() const;  // every key but the quality, which is only read
    QFont MakeFont() const;
    void TakeFont(const QFont& font);
};

// ---- syntax colouring ------------------------------------------------------------

class RzScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit RzScriptHighlighter(QTextDocument* document);
    // The format a kind of token gets: "keyword", "string", "comment",
    // "label", "number", "preprocessor", "id".
    QTextCharFormat FormatOf(const QString& kind) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat m_Keyword, m_String, m_Comment, m_Label, m_Number, m_Preprocessor, m_Id;
};

// ---- document, view and frame ----------------------------------------------------

class RzScriptDocument : public RzDocument {
public:
    // Takes the document over.
    RzScriptDocument(CTavTextDoc* doc, RzScriptFrame& frame);
    ~RzScriptDocument() override;
    QString GetTitle() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    CTavTextDoc* GetDoc() const { return m_pDoc.get(); }
    // Save under the current path: the first save appends the stamp line. A
    // file another program changed since it was read is overwritten only
    // when the user says so.
    bool Save();
    bool SaveAs(const std::string& path);
    // The file against the text read: when another program changed it, the
    // text reloads at once when it has no edit of its own (said in the status
    // line), else the user is asked "Reload / Keep Mine". The watch calls it;
    // true when it reloaded. While a command of this editor or a compile
    // runs, or a question is on the screen, it looks again later.
    bool CheckOutsideChange();
    RzFileWatch& GetFileWatch() { return *m_pWatch; }

private:
    bool RunCommand(int id);

    std::unique_ptr<CTavTextDoc> m_pDoc;
    RzScriptFrame& m_Frame;
    std::unique_ptr<RzFileWatch> m_pWatch;
    // The file's text the user kept their own over.
    std::string m_KeptOver;
    bool m_Checking = false;
    // A command of this editor is running (a compile inside it lets events
    // through).
    bool m_InCommand = false;
};

class RzScriptView : public QPlainTextEdit, public RzView {
    Q_OBJECT

public:
    RzScriptView(RzScriptFrame& frame, QWidget* parent = nullptr);
    ~RzScriptView() override;
    RzDocument* GetDocument() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    // The text with "\r\n" line ends, and setting it without marking the
    // document modified.
    std::string GetScriptText() const;
    void SetScriptText(const std::string& text);

    // Find from the end of the selection (letter case ignored); false with
    // the message shown when nothing is found. An empty search is refused.
    bool FindNext(const QString& what);
    // The answer asked for each match: 0 Yes, 1 All, 2 Skip, 3 Abort.
    using ReplaceQuestion = std::function<int()>;
    // Finds and replaces; the number of replacements.
    int FindAndReplace(const QString& what, const QString& with, const ReplaceQuestion& ask);
    // Inserts the preload table in place of the selection; false when the
    // text uses no IDs.
    bool GeneratePreloads();
    // Selects the label and scrolls to it; false with the message shown.
    bool JumpToLabel(const QString& label);
    // Appends the stamp line through the editor, keeping selection and scroll.
    void AppendStamp(const std::string& line);

    // The right-click menu: the "Basic" popup with its single item "Open"
    // (command ScriptOpen), made once and owned by the view.
    QMenu* GetContextMenu();

    RzScriptEditorSettings& Settings() { return m_Settings; }
    void ApplySettings();

    static std::string& TypedKeys();
    static QString& LastSearch();
    static QString& LastReplacement();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnTypedCharacter(char typed);

    RzScriptFrame& m_Frame;
    RzScriptEditorSettings m_Settings;
    RzScriptHighlighter* m_pHighlighter;
    bool m_Loading = false;
    QMenu* m_pContextMenu = nullptr;
};

class RzScriptFrame : public QMainWindow, public RzFrame {
    Q_OBJECT

public:
    // Takes the document over; it was opened already.
    explicit RzScriptFrame(CTavTextDoc* doc, QWidget* parent = nullptr);
    ~RzScriptFrame() override;

    RzView* GetActiveView() const override;
    RzDocument* GetDocument() const override { return m_pDocument.get(); }
    const RzMenuBarDefinition& GetMenus() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    RzScriptDocument* GetScriptDocument() const { return m_pDocument.get(); }
    RzScriptView* GetEditor() const { return m_pEditor; }
    QListWidget* GetLabelList() const { return m_pLabels; }
    QListWidget* GetErrorList() const { return m_pErrors; }
    QToolBar* GetToolBar() const { return m_pToolBar; }

    // Rebuilds the label list from the document's text.
    void RebuildLabels();
    // Compiles the editor's text with the script compiler; the errors go to
    // the error list (one item per error, its line as item data). True when
    // there are none.
    bool CompileNow();
    // Whether the frame may close: asks to save a modified text; releases
    // the lock file when it closes.
    bool QueryClose();
    // The toolbar's buttons are the main frame's actions.
    void FillToolBar(const std::function<class QAction*(int)>& action);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnErrorActivated(QListWidgetItem* item);

    std::unique_ptr<RzScriptDocument> m_pDocument;
    RzScriptView* m_pEditor;
    QListWidget* m_pLabels;
    QListWidget* m_pErrors;
    QSplitter* m_pSplitter;
    QToolBar* m_pToolBar;
    bool m_Closed = false;
};

// Opens a source file in the editor its type's template names: a new
// document of the template's class, bound to the object's ID. Null with the
// reason when the type has no editor the desktop knows or the open fails.
RzScriptFrame* RzOpenScriptFrame(const std::string& path, unsigned id, std::string* error);
