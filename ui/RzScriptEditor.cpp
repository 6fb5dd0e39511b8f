/*
 * Implements the script editor: rules that work on plain text, the saved settings, the colouring,
 * and the document, view and frame of an open script. The document object holds the text with CR
 * LF line ends and the Qt editor holds it with LF, so text crosses between them through ToEditor
 * and FromEditor. Each edit fires textChanged, which copies the whole text back into the document
 * and marks it modified; saving, compiling and the label list then read the document and not the
 * editor. The frame owns the document wrapper and creates it before the editor, whose handlers
 * reach the document through the frame. Typed keys and the last search texts are static and shared
 * by all views.
 */
#include "RzScriptEditor.h"

#include "LexBake.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObSeams.h"
#include "RzCommandIds.h"
#include "RzDialogs.h"
#include "RzOutsideChange.h"
#include "RzPrinting.h"
#include "RzQtUi.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavFormat.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/TavTextDoc.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QToolBar>
#include <algorithm>
#include <cctype>

// ---- the text's rules ------------------------------------------------------------

namespace {

bool IsIdChar(char c)
{
    // The cast matters: isalnum is undefined for negative values, which bytes of UTF-8 text above
    // 127 would give where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

QString ToEditor(const std::string& text)
{
    QString out = QString::fromUtf8(text);
    out.replace("\r\n", "\n");
    return out;
}

std::string FromEditor(const QString& text)
{
    std::string in = text.toUtf8().toStdString();
    std::string out;
    // The reserve leaves room for the added CRs, at about one line end in 16 characters; longer
    // growth only costs a reallocation.
    out.reserve(in.size() + in.size() / 16);
    for (size_t i = 0; i < in.size(); ++i) {
        // An LF that already follows a CR is left alone, so "a\nb\r\nc" becomes "a\r\nb\r\nc" with
        // no doubled CR.
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r'))
            out.push_back('\r');
        out.push_back(in[i]);
    }
    return out;
}

}  // namespace

int RzScriptLabelIcon(const std::string& label)
{
    // The label is compared in upper case and the first rule that fits wins, so the order counts:
    // "OnHotspot" gives 1 although it contains HOTSPOT, and "SubHotspot" gives 4. The hook names
    // must match in full, while "Before_X" falls to the prefix rule and gives 6. The numbers index
    // the tile table in LabelIcon.
    const std::string upper = Upper(label);
    static const char* const hooks[] = {"BEFOREFADEIN", "AFTERFADEIN", "BEFOREFADEOUT", "AFTERFADEOUT",
                                        "BEFOREBEGIN",  "AFTERBEGIN",  "BEFOREEND",     "AFTEREND"};
    if (StartsWith(upper, "ON"))
        return 1;
    for (const char* hook : hooks)
        if (upper == hook)
            return 2;
    if (StartsWith(upper, "SUB"))
        return 4;
    if (upper.find("HOTSPOT") != std::string::npos)
        return 5;
    if (StartsWith(upper, "BEFORE_"))
        return 6;
    if (StartsWith(upper, "GOON"))
        return 7;
    if (StartsWith(upper, "MSGDIALOG"))
        return 8;
    return 0;
}

std::vector<RzScriptLabel> RzScanScriptLabels(const std::string& text)
{
    std::vector<RzScriptLabel> labels;
    auto isBreak = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Each colon is a candidate, and the label is the run of characters before it back to the last
    // blank or line break. In "Start:" the colon is at 5 and start at 0, so n is 6 and the name is
    // "Start".
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        size_t start = colon;
        while (start > 0 && !isBreak(text[start - 1]))
            --start;
        // n counts the colon too, so names shorter than 3 characters are passed over: "ab:" has n
        // = 3. JumpToLabel uses the same lower limit.
        const size_t n = colon - start + 1;
        if (n < 4 || n > 500)
            continue;
        // Looks from the label's first character back to the line start. One slash anywhere on
        // that stretch is enough to drop the label, so "// see Foo:" yields nothing.
        bool comment = false;
        // A label that itself starts with a slash is in a comment too.
        for (size_t i = start + 1; i > 0 && text[i - 1] != '\n'; --i)
            if (text[i - 1] == '/') {
                comment = true;
                break;
            }
        if (comment)
            continue;
        const std::string name = text.substr(start, colon - start);
        labels.push_back({name, RzScriptLabelIcon(name)});
    }
    return labels;
}

std::string RzGeneratePreloads(const std::string& text)
{
    // Builds a block that starts with its own label and ends in Return, with one preload line for
    // each identifier found. " ID_FTB_A ID_X" gives "PreloadFTbl( ID_FTB_A );" and "Preload( ID_X
    // );" with a count of 2. An identifier that occurs twice is listed twice.
    std::string out = "\r\nAfter_BeforeBegin:\r\n";
    int count = 0;
    size_t at = text.find("ID_");
    while (at != std::string::npos) {
        size_t end = at;
        while (end < text.size() && IsIdChar(text[end]) && end - at < 1020)
            ++end;
        // A hit inside a longer name, as in "MYID_X", is no identifier of its own. The two
        // excluded prefixes get no preload, and neither does a bare "ID_", whose length is 3.
        const bool skip = at == 0 || IsIdChar(text[at - 1]) || text.compare(at, 7, "ID_SCR_") == 0 ||
                          text.compare(at, 7, "ID_LOC_") == 0 || end - at <= 3;
        if (skip) {
            // Goes on just one character after a skipped hit, whereas an accepted identifier is
            // jumped over as a whole.
            at = text.find("ID_", at + 1);
            continue;
        }
        const std::string id = text.substr(at, end - at);
        out += StartsWith(id, "ID_FTB_") ? "\tPreloadFTbl( " : "\tPreload( ";
        out += id + " );\r\n";
        ++count;
        at = text.find("ID_", end);
    }
    // Nothing found gives an empty string and not an empty block; the view's GeneratePreloads
    // takes that as nothing to insert.
    if (count == 0)
        return std::string();
    out += TavFormat("\t// %d IDs generated into preload table\r\n\tReturn;\r\n\r\n", count);
    return out;
}

const char* RzFindScriptMacro(const std::string& buffer)
{
    // The caret stays where the asterisk stands.
    static const struct {
        const char* trigger;
        const char* expansion;
    } macros[] = {{"#D", "efine "}, {"#I", "nclude \"*\""}, {":", "\r\n\t"}, {";", "\r\n\t"}};
    // The triggers are stored in upper case and tested against the end of the buffer, so "#d" and
    // "#D" both expand, whatever was typed before them. The result points to static text, or is
    // null when no trigger fits.
    const std::string upper = Upper(buffer);
    for (const auto& macro : macros) {
        const size_t n = std::strlen(macro.trigger);
        if (n <= upper.size() && upper.compare(upper.size() - n, n, macro.trigger) == 0)
            return macro.expansion;
    }
    return nullptr;
}

bool RzCaretOnCommentLine(const std::string& text, size_t caret)
{
    // The character at the caret may be the end of its own line.
    for (size_t i = caret; i > 0; --i) {
        if (i >= text.size())
            continue;
        // A line break at the caret itself ends the caret's own line, so only one found further
        // back stops the search.
        if (text[i] == '\n' && i != caret)
            return false;
        if (text[i] == '/')
            return true;
    }
    return false;
}

void RzAddTypedKey(std::string& buffer, char typed)
{
    // The buffer is cut only once it passes 20 characters: at 21 the first 5 go and 16 stay. That
    // leaves ample room for the triggers, which are at most 2 long.
    buffer.push_back(typed);
    if (buffer.size() > 20)
        buffer.erase(0, buffer.size() - 16);
    buffer = Upper(buffer);
}

// ---- settings ----------------------------------------------------------------------

namespace {
constexpr const char* kFontSection = "ScriptEditFont";
}

RzScriptEditorSettings RzScriptEditorSettings::Load()
{
    // Each key has a fallback, so an empty profile still gives a complete set: height 15, weight
    // 700, Arial, macros on. The macro switch is brought to 0 or 1, and the face name is cut to 31
    // bytes as in Save.
    CDObProfile& profile = DObGetProfile();
    RzScriptEditorSettings s;
    auto get = [&](const char* key, int fallback) { return profile.GetInt(kFontSection, key, fallback); };
    s.height = get("lfHeight", 15);
    s.width = get("lfWidth", 0);
    s.escapement = get("lfEscapement", 0);
    s.orientation = get("lfOrientation", 0);
    s.weight = get("lfWeight", 700);
    s.italic = get("lfItalic", 0);
    s.underline = get("lfUnderline", 0);
    s.strikeOut = get("lfStrikeOut", 0);
    s.charSet = get("lfCharSet", 0);
    s.outPrecision = get("lfOutPrecision", 0);
    s.clipPrecision = get("lfClipPrecision", 0);
    s.quality = get("lfQuality", 0);
    s.pitchAndFamily = get("lfPitchAndFamily", 0);
    s.faceName = profile.GetString(kFontSection, "FaceName", "Arial").substr(0, 31);
    s.expandMacros = profile.GetInt("Macros", "ExpandMacros", 1) != 0 ? 1 : 0;
    return s;
}

void RzScriptEditorSettings::Save() const
{
    CDObProfile& profile = DObGetProfile();
    auto put = [&](const char* key, int value) { profile.WriteInt(kFontSection, key, value); };
    put("lfHeight", height);
    put("lfWidth", width);
    put("lfEscapement", escapement);
    put("lfOrientation", orientation);
    put("lfWeight", weight);
    put("lfItalic", italic);
    put("lfUnderline", underline);
    put("lfStrikeOut", strikeOut);
    put("lfCharSet", charSet);
    put("lfOutPrecision", outPrecision);
    put("lfClipPrecision", clipPrecision);
    put("lfPitchAndFamily", pitchAndFamily);
    profile.WriteString(kFontSection, "FaceName", faceName.substr(0, 31));
    profile.WriteInt("Macros", "ExpandMacros", expandMacros);
}

QFont RzScriptEditorSettings::MakeFont() const
{
    QFont font(QString::fromStdString(faceName));
    // A negative height is the character height, a positive one the cell's;
    // both are taken as pixels here.
    font.setPixelSize(std::clamp(height < 0 ? -height : height, 6, 96));
    // A weight of 0 means none was chosen and is taken as 400. The clamp keeps a stray profile
    // value within the range used for the cast to QFont::Weight.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight == 0 ? 400 : weight, 100, 900)));
    font.setItalic(italic != 0);
    font.setUnderline(underline != 0);
    font.setStrikeOut(strikeOut != 0);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void RzScriptEditorSettings::TakeFont(const QFont& font)
{
    // A font set in points reports no pixel size, so it is converted at 96 dots per inch and
    // rounded: 12 points give 16 pixels. The fields not set here, such as width and escapement,
    // keep their loaded values.
    height = font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(font.pointSizeF() * 96 / 72 + 0.5);
    weight = static_cast<int>(font.weight());
    italic = font.italic() ? 1 : 0;
    underline = font.underline() ? 1 : 0;
    strikeOut = font.strikeOut() ? 1 : 0;
    faceName = font.family().toStdString().substr(0, 31);
}

// ---- syntax colouring ------------------------------------------------------------

RzScriptHighlighter::RzScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    // The formats are built once here, since highlightBlock runs again for each line that changes.
    m_Keyword.setForeground(QColor(0, 0, 160));
    m_Keyword.setFontWeight(QFont::Bold);
    m_String.setForeground(QColor(160, 0, 0));
    m_Comment.setForeground(QColor(0, 128, 0));
    m_Comment.setFontItalic(true);
    m_Label.setForeground(QColor(128, 0, 128));
    m_Label.setFontWeight(QFont::Bold);
    m_Number.setForeground(QColor(0, 128, 128));
    m_Preprocessor.setForeground(QColor(128, 64, 0));
    m_Id.setForeground(QColor(96, 96, 0));
}

QTextCharFormat RzScriptHighlighter::FormatOf(const QString& kind) const
{
    if (kind == "keyword")
        return m_Keyword;
    if (kind == "string")
        return m_String;
    if (kind == "comment")
        return m_Comment;
    if (kind == "label")
        return m_Label;
    if (kind == "number")
        return m_Number;
    if (kind == "preprocessor")
        return m_Preprocessor;
    // Any kind not named above gets the identifier format.
    return m_Id;
}

void RzScriptHighlighter::highlightBlock(const QString& text)
{
    // The keywords are matched with their case, so "if" in small letters stays plain.
    static const QStringList keywords = {"BEGIN",    "END",        "PRINT",       "SET",        "IF",
                                         "THEN",     "IFELSE",     "IFEND",       "GOTO",       "GOSUB",
                                         "RETURN",   "MULTIGOTO",  "MULTIGOSUB",  "RANDOM",     "QEL_ERROR",
                                         "DEBUGBREAK", "NEVERBREAK"};
    // Scans one line from left to right, and each branch moves i behind what it coloured. No state
    // passes to the next line. For "Foo: IF 3 // x" it marks "Foo:" as a label, IF as a keyword, 3
    // as a number and the rest as a comment.
    const int n = static_cast<int>(text.size());
    int i = 0;
    // A '#' line is the preprocessor's; its string and comment still show.
    int first = 0;
    while (first < n && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    const bool preprocessor = first < n && text[first] == '#';
    // Only the '#' and the letters after it take this colour: in "#include \"a.h\"" that is 8
    // characters, and the loop below goes on from there and colours the string.
    if (preprocessor) {
        int end = first + 1;
        while (end < n && text[end].isLetter())
            ++end;
        setFormat(first, end - first, m_Preprocessor);
        i = end;
    }
    while (i < n) {
        const QChar c = text[i];
        // Tested at the current position only, and strings are jumped over as a whole, so "//"
        // inside quotes starts no comment.
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            setFormat(i, n - i, m_Comment);
            return;
        }
        if (c == '"') {
            int end = i + 1;
            while (end < n && text[end] != '"')
                ++end;
            // Steps over the closing quote; a string left open ends at the end of the line.
            end = std::min(end + 1, n);
            setFormat(i, end - i, m_String);
            i = end;
            continue;
        }
        // A minus sign belongs to the number only when a digit follows it directly.
        if (c.isLetterOrNumber() || c == '_' || ((c == '-' || c == '*') && i + 1 < n && text[i + 1].isDigit())) {
            int end = i + 1;
            while (end < n && (text[end].isLetterOrNumber() || text[end] == '_'))
                ++end;
            const QString word = text.mid(i, end - i);
            // The label test comes before the keywords, so a word such as "END:" is coloured as a
            // label, its colon included.
            if (end < n && text[end] == ':' && !word[0].isDigit())
                setFormat(i, end - i + 1, m_Label);
            else if (keywords.contains(word))
                setFormat(i, end - i, m_Keyword);
            else if (word.startsWith("ID_"))
                setFormat(i, end - i, m_Id);
            else if (word[0].isDigit() || word[0] == '-')
                setFormat(i, end - i, m_Number);
            i = end;
            continue;
        }
        ++i;
    }
}

// ---- document ------------------------------------------------------------------------

RzScriptDocument::RzScriptDocument(CTavTextDoc* doc, RzScriptFrame& frame)
    : m_pDoc(doc), m_Frame(frame), m_pWatch(std::make_unique<RzFileWatch>())
{
    // The frame is still under construction here and has no editor yet, so the constructor does no
    // more than keep the reference and start the watch. The connection ends with the watch, which
    // this object owns.
    m_pWatch->Watch(QString::fromStdString(doc->GetPathName()));
    QObject::connect(m_pWatch.get(), &RzFileWatch::Changed, &m_Frame, [this] { CheckOutsideChange(); });
}

RzScriptDocument::~RzScriptDocument() = default;

QString RzScriptDocument::GetTitle() const
{
    // The marks add up, as in "intro.bas [read-only] *".
    QString title = QString::fromStdString(std::filesystem::path(m_pDoc->GetPathName()).filename().string());
    if (m_pDoc->IsReadOnly() != 0)
        title += " [read-only]";
    if (m_pDoc->IsModified() != 0)
        title += " *";
    return title;
}

bool RzScriptDocument::Save()
{
    // A file changed on disk since it was last read or written is overwritten only after a yes.
    // This comes before the stamp, so a refused save adds none to the text.
    std::string now;
    if (m_pDoc->CompareWithDisk(&now) == CTavDiskCopy::State::changed &&
        !RzAskOverwrite(m_pDoc->GetPathName(), RzDescribeTextChange(m_pDoc->GetDiskCopy().Bytes(), now)))
        return false;
    const std::string stamp = m_pDoc->TakeSaveStamp(std::time(nullptr));
    if (!stamp.empty() && m_pDoc->IsReadOnly() == 0)
        m_Frame.GetEditor()->AppendStamp(stamp);
    const bool saved = m_pDoc->OnSaveDocument(m_pDoc->GetPathName());
    m_Frame.RebuildLabels();
    m_Frame.setWindowTitle(GetTitle());
    return saved;
}

bool RzScriptDocument::CheckOutsideChange()
{
    // Reloads the text when the file was changed from outside. Without unsaved edits this happens
    // unasked; with them the user decides.
    if (m_pDoc->GetPathName().empty())
        return false;
    // In these states a reload could change the text under a running save, compile or edit, or put
    // a question on top of another dialog. The check is put off through the watch's Retry and not
    // dropped.
    if (m_Checking || m_InCommand || m_pDoc->IsDocumentLocked() != 0 || TavIsCompiling() != 0 ||
        RzEventsHeld::Active() || QApplication::activeModalWidget() != nullptr) {
        m_pWatch->Retry();
        return false;
    }
    std::string now;
    // Content the user already refused is not asked about again; a further change on disk differs
    // from m_KeptOver and brings the question back.
    if (m_pDoc->CompareWithDisk(&now) != CTavDiskCopy::State::changed || now == m_KeptOver)
        return false;
    const std::string path = m_pDoc->GetPathName();
    // The description must be made before ReloadFromDisk, while the disk copy still holds the old
    // bytes to compare with.
    const std::string what = RzDescribeTextChange(m_pDoc->GetDiskCopy().Bytes(), now);
    // The question below runs an event loop in which the watch can fire again; the flag turns such
    // a nested call away. Each way out from here has to clear it.
    m_Checking = true;
    if (m_pDoc->IsModified() != 0 && !RzAskReload(path, what)) {
        m_KeptOver = now;
        m_Checking = false;
        return false;
    }
    std::string error;
    const bool reloaded = m_pDoc->ReloadFromDisk(&error);
    if (reloaded) {
        m_KeptOver.clear();
        // SetScriptText does not pass the text back to the document, so the reloaded script is not
        // marked as modified.
        m_Frame.GetEditor()->SetScriptText(m_pDoc->GetText());
        m_Frame.RebuildLabels();
        m_Frame.setWindowTitle(GetTitle());
        TavGetUserInterface().SetStatusText(RzReloadedText(path, what));
    } else {
        TavMessageBox(TavFormat("Cannot read '%s': %s", path.c_str(), error.c_str()), TavButtons::Ok, TavIcon::Error);
    }
    m_Checking = false;
    return reloaded;
}

bool RzScriptDocument::SaveAs(const std::string& path)
{
    const bool saved = m_pDoc->OnSaveDocument(path);
    // The watch moves only after a successful save to another path; after a failed one it stays on
    // the old file.
    if (saved && QString::fromStdString(path) != m_pWatch->Path())
        m_pWatch->Watch(QString::fromStdString(path));
    // The document's read-only state is read again, as it may differ after the save.
    m_Frame.GetEditor()->setReadOnly(m_pDoc->IsReadOnly() != 0);
    m_Frame.RebuildLabels();
    m_Frame.setWindowTitle(GetTitle());
    return saved;
}

bool RzScriptDocument::OnUpdateCommand(int id, RzCommandState& state)
{
    using namespace RzCmd;
    CProjectDoc* project = TavGetProjectDoc();
    // True means the id belongs to this document, whether it is enabled or not; false means it is
    // not handled here.
    switch (id) {
    case FileSave:
    case FileSaveAs: state.enabled = m_pDoc->IsDocumentLocked() == 0; return true;
    case CompileAndLink: {
        CDOb* object = m_pDoc->GetResourceObject();
        // Needs an unlocked document with a resource ID, an open project, no compile under way,
        // and a resource object that is a CDObFile.
        state.enabled = m_pDoc->IsDocumentLocked() == 0 && m_pDoc->GetResourceID() != 0 && project != nullptr &&
                        TavIsCompiling() == 0 && object != nullptr && dynamic_cast<CDObFile*>(object) != nullptr;
        return true;
    }
    case GenerateHeaders:
        state.enabled = TavIsCompiling() == 0 && TavGetProjectRoot() != nullptr && m_pDoc->IsDocumentLocked() == 0;
        return true;
    case Server: state.enabled = project != nullptr; return true;
    default: return false;
    }
}

bool RzScriptDocument::OnCommand(int id)
{
    // A change seen meanwhile is looked at once the command is over.
    const bool outer = !m_InCommand;
    m_InCommand = true;
    const bool handled = RunCommand(id);
    if (outer)
        m_InCommand = false;
    return handled;
}

bool RzScriptDocument::RunCommand(int id)
{
    using namespace RzCmd;
    switch (id) {
    case FileSave: Save(); return true;
    case FileSaveAs: {
        TavFileDialog dialog;
        dialog.open = false;
        dialog.title = "Save As";
        dialog.defaultExtension = "bas";
        dialog.filter = "Basic script files (*.bas)|*.bas|All files (*.*)|*.*||";
        dialog.initialName = m_pDoc->GetPathName();
        if (std::optional<std::string> path = TavGetUserInterface().BrowseForFile(dialog))
            SaveAs(*path);
        return true;
    }
    case CompileAndLink: {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // TavCompileAndLink is given just the resource ID and not the text, so the save comes
        // first.
        Save();
        QApplication::restoreOverrideCursor();
        TavCompileAndLink(m_pDoc->GetResourceID());
        return true;
    }
    case GenerateHeaders:
        if (CProjectDoc* project = TavGetProjectDoc())
            project->GenerateHeaders();
        return true;
    case Server:
        if (CProjectDoc* project = TavGetProjectDoc())
            project->OnToolsLaunchServer();
        return true;
    default: return false;
    }
}

// ---- view ---------------------------------------------------------------------------

std::string& RzScriptView::TypedKeys()
{
    static std::string keys;
    return keys;
}

QString& RzScriptView::LastSearch()
{
    static QString text;
    return text;
}

QString& RzScriptView::LastReplacement()
{
    static QString text;
    return text;
}

RzScriptView::RzScriptView(RzScriptFrame& frame, QWidget* parent)
    : QPlainTextEdit(parent), m_Frame(frame), m_Settings(RzScriptEditorSettings::Load()),
      m_pHighlighter(new RzScriptHighlighter(document()))
{
    // The buffer is shared by all views; a new editor starts with it empty, so keys typed
    // elsewhere cannot complete a trigger here.
    TypedKeys().clear();
    setLineWrapMode(QPlainTextEdit::NoWrap);
    ApplySettings();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Set by SetScriptText while it fills the editor. Without this test, loading a script
        // would mark it as modified.
        if (m_Loading)
            return;
        CTavTextDoc* doc = m_Frame.GetScriptDocument()->GetDoc();
        doc->SetText(GetScriptText());
        doc->SetModifiedFlag(1);
        m_Frame.setWindowTitle(m_Frame.GetScriptDocument()->GetTitle());
    });
}

RzScriptView::~RzScriptView()
{
    // The view is a child widget and is destroyed after the frame's own members, the document
    // among them, so nothing here may reach through m_Frame to the document.
    m_Settings.Save();
}

RzDocument* RzScriptView::GetDocument() const
{
    return m_Frame.GetScriptDocument();
}

void RzScriptView::ApplySettings()
{
    setFont(m_Settings.MakeFont());
    // Tab stops every 16 dialog units: four average characters.
    setTabStopDistance(QFontMetricsF(font()).averageCharWidth() * 4);
}

std::string RzScriptView::GetScriptText() const
{
    return FromEditor(toPlainText());
}

void RzScriptView::SetScriptText(const std::string& text)
{
    // The flag has to stay set over the whole of setPlainText, which emits textChanged before it
    // returns.
    m_Loading = true;
    setPlainText(ToEditor(text));
    m_Loading = false;
}

bool RzScriptView::OnUpdateCommand(int id, RzCommandState& state)
{
    using namespace RzCmd;
    switch (id) {
    case Find: state.text = "&Find...\tCtrl+F"; return true;
    case Print:
    case PrintPreview:
    case Replace:
    case SelectAll:
    case SelectFont:
    case ExamineResource:
    case CompileNow:
    case ScriptOpen: return true;
    // Needs the qualifier: the view has a method of the same name, which hides the one brought in
    // by the using directive.
    case RzCmd::GeneratePreloads: state.enabled = !isReadOnly(); return true;
    case EditCut: state.enabled = !isReadOnly() && textCursor().hasSelection(); return true;
    case EditCopy: state.enabled = textCursor().hasSelection(); return true;
    case EditPaste: state.enabled = !isReadOnly() && canPaste(); return true;
    case EditUndo: state.enabled = document()->isUndoAvailable(); return true;
    case EditRedo: state.enabled = document()->isRedoAvailable(); return true;
    case ExpandMacros:
        state.checkable = true;
        state.checked = m_Settings.expandMacros != 0;
        return true;
    default: return false;
    }
}

bool RzScriptView::OnCommand(int id)
{
    using namespace RzCmd;
    switch (id) {
    case Print: RzPrint([this](QPrinter* printer) { print(printer); }); return true;
    case PrintPreview: RzPrintPreview([this](QPrinter* printer) { print(printer); }); return true;
    case Find: {
        RzFindDialog dialog(LastSearch().toStdString(), this);
        if (RzRunModal(dialog) == QDialog::Accepted) {
            // The search text is stored only when the dialog is accepted, so a cancel keeps the
            // previous one for the next dialog.
            LastSearch() = QString::fromStdString(dialog.GetText());
            FindNext(LastSearch());
        }
        return true;
    }
    case Replace: {
        RzReplaceDialog dialog(LastSearch(), LastReplacement(), this);
        if (RzRunModal(dialog) != QDialog::Accepted)
            return true;
        LastSearch() = dialog.GetWhat();
        LastReplacement() = dialog.GetWith();
        // The question is passed in as a function, so the replace loop itself knows nothing of
        // dialogs.
        FindAndReplace(LastSearch(), LastReplacement(), [this] { return RzReplaceQuestion::Ask(this); });
        return true;
    }
    case SelectAll:
        selectAll();
        ensureCursorVisible();
        return true;
    case EditUndo: undo(); return true;
    case EditRedo: redo(); return true;
    case EditCut: cut(); return true;
    case EditCopy: copy(); return true;
    case EditPaste: paste(); return true;
    case SelectFont: {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font(), this, "Font");
        if (ok) {
            // Changes this view's settings at once; they reach the profile when the view is
            // destroyed.
            m_Settings.TakeFont(chosen);
            setFont(chosen);
            setTabStopDistance(QFontMetricsF(font()).averageCharWidth() * 4);
        }
        return true;
    }
    case RzCmd::GeneratePreloads: GeneratePreloads(); return true;
    case ExpandMacros: m_Settings.expandMacros = m_Settings.expandMacros != 0 ? 0 : 1; return true;
    case ExamineResource: return true;
    case ScriptOpen: TavMessageBox("Sorry, not yet implemented"); return true;
    case CompileNow: m_Frame.CompileNow(); return true;
    default: return false;
    }
}

void RzScriptView::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // The base class inserts the character first. The steps after it rely on that: the text, the
    // caret and the document's copy already include the key.
    QPlainTextEdit::keyPressEvent(event);
    // Only single printable ASCII characters count. Arrows, Return and pasted text never enter the
    // key buffer.
    if (!isReadOnly() && typed.size() == 1 && typed[0].unicode() >= 0x20 && typed[0].unicode() < 0x7f)
        OnTypedCharacter(static_cast<char>(typed[0].unicode()));
}

void RzScriptView::OnTypedCharacter(char typed)
{
    // A colon may have finished a label. The list is read from the document, which textChanged has
    // already brought up to date. This happens whether macros are expanded or not.
    if (typed == ':')
        m_Frame.RebuildLabels();
    std::string& keys = TypedKeys();
    RzAddTypedKey(keys, typed);
    if (m_Settings.expandMacros == 0)
        return;
    const char* expansion = RzFindScriptMacro(keys);
    if (expansion == nullptr)
        return;
    QTextCursor cursor = textCursor();
    if (RzCaretOnCommentLine(toPlainText().toUtf8().toStdString(), static_cast<size_t>(cursor.position())))
        return;
    QString text = ToEditor(expansion);
    const qsizetype star = text.indexOf('*');
    if (star >= 0)
        text.remove(star, 1);
    cursor.insertText(text);
    // Moves the caret back to where the asterisk was. For "#I" the asterisk is at 8 and 9
    // characters are inserted, so the caret goes back by 1 and stands between the two quotes.
    if (star >= 0)
        cursor.setPosition(cursor.position() - static_cast<int>(text.size() - star));
    setTextCursor(cursor);
    // Emptied so that the trigger just used cannot take part in another match.
    keys.clear();
}

QMenu* RzScriptView::GetContextMenu()
{
    // Made at the first request and then reused; the view is its parent and deletes it.
    if (m_pContextMenu == nullptr) {
        m_pContextMenu = new QMenu("Basic", this);
        m_pContextMenu->setObjectName("menu305");
        QAction* open = m_pContextMenu->addAction("Open");
        open->setData(RzCmd::ScriptOpen);
        connect(open, &QAction::triggered, this, [this] { OnCommand(RzCmd::ScriptOpen); });
    }
    return m_pContextMenu;
}

void RzScriptView::contextMenuEvent(QContextMenuEvent* event)
{
    // The "Basic" popup itself is the menu: its items show at the pointer.
    GetContextMenu()->popup(event->globalPos());
    event->accept();
}

void RzScriptView::focusInEvent(QFocusEvent* event)
{
    // The document's read-only state can change while the editor is not in use, so it is fetched
    // again whenever the focus comes back.
    setReadOnly(m_Frame.GetScriptDocument()->GetDoc()->IsReadOnly() != 0);
    QPlainTextEdit::focusInEvent(event);
}

bool RzScriptView::FindNext(const QString& what)
{
    if (what.isEmpty()) {
        TavMessageBox("The text to find is empty.");
        return false;
    }
    const QString text = toPlainText();
    // Starts behind the current selection, so repeated calls move from match to match: with
    // characters 5 to 8 selected the search goes on at 8. It ignores case and does not wrap round
    // to the start.
    const int from = textCursor().selectionEnd();
    if (from >= text.size())
        return false;
    const qsizetype at = text.indexOf(what, from, Qt::CaseInsensitive);
    if (at < 0) {
        TavMessageBox("No occurrences after the current position found");
        return false;
    }
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(at));
    // The match is left selected; FindAndReplace depends on this to replace it and to go on behind
    // it.
    cursor.setPosition(static_cast<int>(at + what.size()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

int RzScriptView::FindAndReplace(const QString& what, const QString& with, const ReplaceQuestion& ask)
{
    if (what.isEmpty()) {
        TavMessageBox("The text to find is empty.");
        return 0;
    }
    bool asking = true;
    int replaced = 0;
    while (textCursor().selectionEnd() < toPlainText().size()) {
        if (!FindNext(what))
            break;
        if (asking) {
            // Answer 3 stops, 2 leaves this match alone, 1 replaces it and the rest without
            // asking, and any other value replaces just this one. After a 2 the match stays
            // selected, so the next FindNext begins behind it.
            const int answer = ask();
            if (answer == 3)
                break;
            if (answer == 2)
                continue;
            if (answer == 1)
                asking = false;
        }
        // The caret ends up behind the new text, so replaced text is not searched again: turning
        // "a" into "aa" comes to an end.
        textCursor().insertText(with);
        ++replaced;
    }
    return replaced;
}

bool RzScriptView::GeneratePreloads()
{
    const std::string table = RzGeneratePreloads(GetScriptText());
    if (table.empty())
        return false;
    // The table goes in at the caret and takes the place of a selection, if there is one. In a
    // script without identifiers to preload the text stays untouched.
    textCursor().insertText(ToEditor(table));
    return true;
}

bool RzScriptView::JumpToLabel(const QString& label)
{
    if (label.size() < 3)
        return false;
    // The colon is added for the search, so places that only name the label, such as a Goto, are
    // not taken for it. It is left out of the selection below.
    const qsizetype at = toPlainText().indexOf(label + ":", 0, Qt::CaseSensitive);
    if (at < 0) {
        TavMessageBox(TavFormat("Label %s not found", label.toUtf8().constData()));
        return false;
    }
    const int firstVisible = firstVisibleBlock().blockNumber();
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(at));
    cursor.setPosition(static_cast<int>(at + label.size()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    const int line = cursor.blockNumber();
    if (std::abs(line - firstVisible) > 20)
        verticalScrollBar()->setValue(std::max(0, line - 7));
    ensureCursorVisible();
    setFocus();
    return true;
}

void RzScriptView::AppendStamp(const std::string& line)
{
    const QTextCursor keep = textCursor();
    const int scroll = verticalScrollBar()->value();
    // A separate cursor does the writing, and the scroll position is put back afterwards, so a
    // save does not carry the reader to the end of the script.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(ToEditor(line));
    setTextCursor(keep);
    verticalScrollBar()->setValue(scroll);
}

// ---- frame ---------------------------------------------------------------------------

namespace {

// The label icons: small coloured tiles with the kind's letter.
QIcon LabelIcon(int kind)
{
    // The rows are indexed by the number from RzScriptLabelIcon. That function does not return 3,
    // but the row must stay, or the kinds after it would get the wrong tile.
    static const struct {
        QColor colour;
        const char* letter;
    } kinds[] = {{QColor(128, 128, 128), "L"}, {QColor(0, 96, 192), "O"}, {QColor(192, 96, 0), "H"},
                 {QColor(128, 128, 128), "L"}, {QColor(0, 128, 0), "S"},  {QColor(192, 0, 96), "T"},
                 {QColor(96, 0, 192), "B"},    {QColor(0, 128, 128), "G"}, {QColor(160, 128, 0), "M"}};
    const auto& k = kinds[std::clamp(kind, 0, 8)];
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(k.colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, k.letter);
    return QIcon(pixmap);
}

}  // namespace

RzScriptFrame::RzScriptFrame(CTavTextDoc* doc, QWidget* parent)
    : QMainWindow(parent), m_pDocument(std::make_unique<RzScriptDocument>(doc, *this))
{
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QSplitter(Qt::Vertical, m_pSplitter);
    m_pEditor = new RzScriptView(*this, left);
    m_pErrors = new QListWidget(left);
    m_pErrors->setObjectName("compileErrors");
    m_pErrors->hide();
    left->setStretchFactor(0, 4);
    left->setStretchFactor(1, 1);
    m_pLabels = new QListWidget(m_pSplitter);
    m_pLabels->setObjectName("labels");
    m_pLabels->setIconSize(QSize(16, 16));
    m_pEditor->setWhatsThis("The script editor. Ctrl+F finds a text, Ctrl+F7 compiles the script and lists its "
                            "errors below, Ctrl+S saves; a right click on a line offers to open the file it names.");
    m_pLabels->setWhatsThis("The script's labels: double-click one to jump to it.");
    m_pSplitter->addWidget(left);
    m_pSplitter->addWidget(m_pLabels);
    m_pSplitter->setStretchFactor(0, 1);
    m_pSplitter->setStretchFactor(1, 0);
    setCentralWidget(m_pSplitter);
    m_pToolBar = addToolBar("Script");
    m_pToolBar->setObjectName("scriptToolBar");

    // The text goes in only now, when the editor, the label list and the document all exist, as
    // RebuildLabels needs the last two.
    m_pEditor->SetScriptText(doc->GetText());
    m_pEditor->setReadOnly(doc->IsReadOnly() != 0);
    RebuildLabels();
    connect(m_pLabels, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { m_pEditor->JumpToLabel(item->text()); });
    connect(m_pErrors, &QListWidget::itemActivated, this, &RzScriptFrame::OnErrorActivated);
    connect(m_pErrors, &QListWidget::itemClicked, this, &RzScriptFrame::OnErrorActivated);
    setWindowTitle(m_pDocument->GetTitle());
    resize(800, 560);
    // The label list keeps 200 pixels, the editor the rest.
    m_pSplitter->setSizes({std::max(100, width() - 200), 200});
    m_pEditor->setFocus();
}

RzScriptFrame::~RzScriptFrame()
{
    // Covers a frame deleted without having been closed; after QueryClose the document must not be
    // closed a second time.
    if (!m_Closed)
        m_pDocument->GetDoc()->OnCloseDocument();
}

RzView* RzScriptFrame::GetActiveView() const
{
    return m_pEditor;
}

const RzMenuBarDefinition& RzScriptFrame::GetMenus() const
{
    using namespace RzCmd;
    // A 0 stands for a separator. CompileNow needs its qualifier here because the frame has a
    // method of that name.
    static const RzMenuBarDefinition menus = {
        {"&File",
         {FileNew, FileOpen, FileClose, FileSave, FileSaveAs, 0, Print, PrintPreview, PrintSetup, 0, RzMenuRecentFiles, 0,
          Exit}},
        {"&Edit", {EditUndo, EditRedo, 0, EditCut, EditCopy, EditPaste, 0, Find, Replace, SelectAll}},
        {"&View", {ViewToolbar, ViewStatusBar, 0, SelectFont}},
        {"&Options", {CompileAndLink, RzCmd::CompileNow, GeneratePreloads, ExpandMacros, ExamineResource}},
        {"&Window", {WindowNew, WindowCascade, WindowTile, WindowArrange, WindowSplit}},
        {"&Help", {Help, ContextHelp, HelpIndex, HelpUsing, 0, About}},
    };
    return menus;
}

bool RzScriptFrame::OnUpdateCommand(int id, RzCommandState& state)
{
    (void)state;
    return id == RzCmd::FileClose;
}

bool RzScriptFrame::OnCommand(int id)
{
    if (id != RzCmd::FileClose)
        return false;
    // Inside an MDI area the surrounding window has to be closed, or its empty shell would stay.
    // Qt closes the inner widget along with it, so closeEvent still asks about unsaved changes.
    if (QWidget* window = parentWidget(); window != nullptr && window->inherits("QMdiSubWindow"))
        window->close();
    else
        close();
    return true;
}

void RzScriptFrame::FillToolBar(const std::function<QAction*(int)>& action)
{
    using namespace RzCmd;
    // Cleared first, so the bar can be filled again without doubled buttons. An id for which the
    // caller has no action is left out.
    m_pToolBar->clear();
    for (int id : std::initializer_list<int>{FileSave, 0, CompileAndLink, RzCmd::CompileNow, 0, Server, 0, GenerateHeaders, 0}) {
        if (id == 0)
            m_pToolBar->addSeparator();
        else if (QAction* a = action(id))
            m_pToolBar->addAction(a);
    }
}

void RzScriptFrame::RebuildLabels()
{
    m_pLabels->clear();
    // Reads the document and not the editor, so the document must have the current text before
    // this is called.
    for (const RzScriptLabel& label : RzScanScriptLabels(m_pDocument->GetDoc()->GetText())) {
        auto* item = new QListWidgetItem(LabelIcon(label.icon), QString::fromStdString(label.name), m_pLabels);
        item->setData(Qt::UserRole, label.icon);
    }
}

bool RzScriptFrame::CompileNow()
{
    CTavTextDoc* doc = m_pDocument->GetDoc();
    const std::string path = doc->GetPathName();
    LexOptions options;
    options.m_Source = path;
    options.m_Quiet = true;
    // The script's own folder becomes an include directory; a bare file name has none, and no
    // empty entry is added.
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty())
        options.m_IncludeDirs.push_back(dir.string());
    std::vector<std::string> errors, warnings;
    // Compiles the text in memory, so unsaved edits count and the file is not written. The path
    // only names the source.
    LexCompileText(path, CTavTextDoc::StoreText(doc->GetText()), options, errors, nullptr, nullptr, &warnings);
    m_pErrors->clear();
    static const QRegularExpression lineOf(":(\\d+):");
    std::vector<std::string> messages = warnings;
    messages.insert(messages.end(), errors.begin(), errors.end());
    for (const std::string& error : messages) {
        auto* item = new QListWidgetItem(QString::fromStdString(error), m_pErrors);
        // The first number between two colons is taken as the line and kept with the item:
        // "a.bas:12: text" stores 12. A message without one stores 0, which OnErrorActivated
        // ignores.
        const QRegularExpressionMatch match = lineOf.match(item->text());
        item->setData(Qt::UserRole, match.hasMatch() ? match.captured(1).toInt() : 0);
    }
    // Warnings are listed but do not count as a failure, so this line can follow them. It has no
    // line number stored and a click on it does nothing.
    if (errors.empty())
        new QListWidgetItem("No errors.", m_pErrors);
    m_pErrors->show();
    return errors.empty();
}

void RzScriptFrame::OnErrorActivated(QListWidgetItem* item)
{
    const int line = item->data(Qt::UserRole).toInt();
    if (line <= 0)
        return;
    // Messages count lines from 1 and text blocks count from 0. If the text has become shorter
    // since the compile, the block is invalid and the click is ignored.
    QTextBlock block = m_pEditor->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    m_pEditor->setTextCursor(cursor);
    m_pEditor->ensureCursorVisible();
    m_pEditor->setFocus();
}

bool RzScriptFrame::QueryClose()
{
    // Lets a second close request through without asking again and without closing the document
    // twice.
    if (m_Closed)
        return true;
    CTavTextDoc* doc = m_pDocument->GetDoc();
    if (!doc->CanCloseNow())
        return false;
    if (doc->IsModified() != 0) {
        const std::string name = std::filesystem::path(doc->GetPathName()).filename().string();
        const TavAnswer answer = TavMessageBox(TavFormat("Save changes to %s?", name.c_str()),
                                               TavButtons::YesNoCancel, TavIcon::Question, "Rizuzida",
                                               TavAnswer::Cancel);
        // Cancel is also the box's safe default, so Escape keeps the frame open. A save that fails
        // or is refused does so too, which keeps the edits from being lost; only No drops them.
        if (answer == TavAnswer::Cancel)
            return false;
        if (answer == TavAnswer::Yes && !m_pDocument->Save())
            return false;
    }
    doc->OnCloseDocument();
    m_Closed = true;
    return true;
}

void RzScriptFrame::closeEvent(QCloseEvent* event)
{
    // The one place where a refusal stops the window: an ignored event keeps it open.
    if (QueryClose())
        event->accept();
    else
        event->ignore();
}

RzScriptFrame* RzOpenScriptFrame(const std::string& path, unsigned id, std::string* error)
{
    CTavApp* app = TavGetApp();
    // The error pointer must be valid, as it is written without a test. On success the caller gets
    // a new frame without a parent.
    CDOb* object = TavGetObjectFromID(id);
    if (app == nullptr || object == nullptr) {
        *error = "The file cannot be edited";
        return nullptr;
    }
    const std::string type = object->GetFileTypeName();
    // Takes the first template that serves this file type and names both a document and a view
    // class; others are passed over.
    for (const TavDocTemplateInfo& info : app->GetPluginHost().GetDocTemplates()) {
        if (info.m_ResTypeName != type || info.m_pDocClass == nullptr || info.m_pViewClass == nullptr)
            continue;
        // The desktop builds the text editor for the script view class.
        if (std::string(info.m_pViewClass->m_lpszClassName) != "CBasicView")
            continue;
        CTavObject* created = info.m_pDocClass->CreateObject();
        auto* doc = dynamic_cast<CTavTextDoc*>(created);
        // An object of another class cannot be edited here. It is deleted, and leaving the loop
        // leads to the message that there is no editor.
        if (doc == nullptr) {
            delete created;
            break;
        }
        doc->SetResourceID(id);
        // The frame does not exist yet, so a document that fails to open is deleted here. The null
        // result then comes with an empty error text, unlike the other failures, which set one.
        if (!doc->OnOpenDocument(path)) {
            delete doc;
            error->clear();
            return nullptr;
        }
        return new RzScriptFrame(doc);
    }
    *error = TavFormat("There is no editor for %s files", type.c_str());
    return nullptr;
}
