/*
 * Stands in for the user interface with answers queued in advance and records what it was asked to
 * show. Boxes, sheets and file dialogs each take from the front of their own queue, and an empty
 * queue gives the safe default or a cancel. Progress windows write to logs of the owning object,
 * so their records outlive them but they must not outlive it.
 */
#include "TavScriptedUi.h"

#include "TavFormat.h"

class CScriptedProgressWindow : public CTavProgressWindow {
public:
    CScriptedProgressWindow(CTavScriptedUi& ui, const std::string& caption) : m_Ui(ui)
    {
        m_Ui.m_ProgressLog.push_back("open: " + caption);
    }
    ~CScriptedProgressWindow() override { m_Ui.m_ProgressLog.push_back("close"); }
    void SetCaption(const std::string& caption) override { m_Ui.m_ProgressLog.push_back("caption: " + caption); }
    void SetPosition(int percent) override { m_Ui.m_ProgressLog.push_back(TavFormat("position: %d", percent)); }
    // Cancels by count of polls: with m_CancelAt at 3, the first two polls return false and the
    // third and later ones true. Zero never cancels. The count is kept in m_Ui, so it runs on
    // across windows until Clear().
    bool IsCancelPressed() override
    {
        ++m_Ui.m_Polls;
        return m_Ui.m_CancelAt > 0 && m_Ui.m_Polls >= m_Ui.m_CancelAt;
    }

private:
    CTavScriptedUi& m_Ui;
};

// The current interface is remembered before this one replaces it, and the destructor puts it
// back; nested instances must therefore go in reverse order.
CTavScriptedUi::CTavScriptedUi() : m_pPrevious(&TavGetUserInterface())
{
    // Tests of single subsystems see the messages without opening a project.
    SetStandsForMessageView(true);
    TavSetUserInterface(this);
}

CTavScriptedUi::~CTavScriptedUi()
{
    TavSetUserInterface(m_pPrevious);
}

void CTavScriptedUi::Answer(std::initializer_list<TavAnswer> answers)
{
    for (TavAnswer a : answers)
        m_Answers.push_back(a);
}

void CTavScriptedUi::AnswerSheet(bool ok, std::function<void(CTavPropertySheet&)> fill)
{
    m_Sheets.push_back(Sheet{ok, std::move(fill)});
}

std::vector<std::string> CTavScriptedUi::BoxTexts() const
{
    std::vector<std::string> texts;
    for (const Box& box : m_Boxes)
        texts.push_back(box.question.text);
    return texts;
}

// Counts the questions that fell back to their safe default because no answer was queued.
int CTavScriptedUi::UnscriptedQuestions() const
{
    int count = 0;
    for (const Box& box : m_Boxes)
        if (!box.scripted && box.question.buttons != TavButtons::Ok)
            ++count;
    return count;
}

void CTavScriptedUi::Clear()
{
    m_Answers.clear();
    m_Sheets.clear();
    m_Files.clear();
    m_Boxes.clear();
    m_Messages.clear();
    m_MessageLog.clear();
    m_ProgressLog.clear();
    m_StatusLog.clear();
    m_CancelAt = 0;
    m_Polls = 0;
    m_SheetsRun = 0;
}

TavAnswer CTavScriptedUi::MessageBox(const TavQuestion& question)
{
    // A plain notice needs no answer; it never consumes a scripted one.
    if (question.buttons == TavButtons::Ok) {
        m_Boxes.push_back(Box{question, TavAnswer::Ok, true});
        return TavAnswer::Ok;
    }
    bool scripted = !m_Answers.empty();
    TavAnswer answer = question.safeDefault;
    if (scripted) {
        answer = m_Answers.front();
        m_Answers.pop_front();
    }
    m_Boxes.push_back(Box{question, answer, scripted});
    return answer;
}

void CTavScriptedUi::SetMessage(const std::string& text)
{
    m_Messages = text;
    m_MessageLog.push_back(text);
}

void CTavScriptedUi::AppendMessage(const std::string& text)
{
    m_Messages += text;
    m_MessageLog.push_back(text);
}

std::unique_ptr<CTavProgressWindow> CTavScriptedUi::CreateProgressWindow(const std::string& caption)
{
    return std::make_unique<CScriptedProgressWindow>(*this, caption);
}

bool CTavScriptedUi::RunPropertySheet(CTavPropertySheet& sheet)
{
    ++m_SheetsRun;
    if (m_Sheets.empty())
        return false;
    // Taken off the queue before fill runs, so a sheet opened from within fill gets the next
    // entry. The fill runs even when the sheet is to end with ok false.
    Sheet next = std::move(m_Sheets.front());
    m_Sheets.pop_front();
    if (next.fill)
        next.fill(sheet);
    return next.ok;
}

std::optional<std::string> CTavScriptedUi::BrowseForFile(const TavFileDialog&)
{
    if (m_Files.empty())
        return std::nullopt;
    std::optional<std::string> name = std::move(m_Files.front());
    m_Files.pop_front();
    return name;
}
