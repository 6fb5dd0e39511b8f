// A user interface for tests: it records every text it is shown and answers
// questions from a script. A question without a scripted answer takes its safe
// default and is recorded as unscripted, so a test can check that nothing asked
// more than it expected.
#pragma once

#include "TavUserInterface.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class CTavScriptedUi : public CTavUserInterface {
public:
    struct Box {
        TavQuestion question;
        TavAnswer answer;
        bool scripted;
    };

    CTavScriptedUi();   // installs itself as the user interface
    ~CTavScriptedUi();  // restores the one installed before

    // Answers for the next questions, in order.
    void Answer(TavAnswer answer) { m_Answers.push_back(answer); }
    void Answer(std::initializer_list<TavAnswer> answers);
    // Answers for the next property sheets (true: OK); a filler may change the
    // pages before the answer is taken. Unscripted sheets are cancelled.
    void AnswerSheet(bool ok, std::function<void(CTavPropertySheet&)> fill = {});
    // Answers for the next file dialogs; unscripted ones are cancelled.
    void AnswerFile(std::optional<std::string> name) { m_Files.push_back(std::move(name)); }
    // The progress window reports Cancel from its n-th poll on (1 = the first).
    void CancelProgressAt(int poll) { m_CancelAt = poll; }

    const std::vector<Box>& Boxes() const { return m_Boxes; }
    std::vector<std::string> BoxTexts() const;
    // The message view's content: everything since the last SetMessage.
    const std::string& Messages() const { return m_Messages; }
    // Every text the message view was given, SetMessage included, in order.
    const std::vector<std::string>& MessageLog() const { return m_MessageLog; }
    const std::vector<std::string>& ProgressLog() const { return m_ProgressLog; }
    // Every text the status line was given, in order.
    const std::vector<std::string>& StatusLog() const { return m_StatusLog; }
    int SheetsRun() const { return m_SheetsRun; }
    int UnscriptedQuestions() const;
    void Clear();

    TavAnswer MessageBox(const TavQuestion& question) override;
    void SetMessage(const std::string& text) override;
    void AppendMessage(const std::string& text) override;
    std::unique_ptr<CTavProgressWindow> CreateProgressWindow(const std::string& caption) override;
    bool RunPropertySheet(CTavPropertySheet& sheet) override;
    std::optional<std::string> BrowseForFile(const TavFileDialog& dialog) override;
    void SetStatusText(const std::string& text) override { m_StatusLog.push_back(text); }

private:
    friend class CScriptedProgressWindow;
    struct Sheet {
        bool ok;
        std::function<void(CTavPropertySheet&)> fill;
    };

    CTavUserInterface* m_pPrevious;
    std::deque<TavAnswer> m_Answers;
    std::deque<Sheet> m_Sheets;
    std::deque<std::optional<std::string>> m_Files;
    std::vector<Box> m_Boxes;
    std::string m_Messages;
    std::vector<std::string> m_MessageLog;
    std::vector<std::string> m_ProgressLog;
    std::vector<std::string> m_StatusLog;
    int m_CancelAt = 0;
    int m_Polls = 0;
    int m_SheetsRun = 0;
};
