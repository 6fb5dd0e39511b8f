// The command line's user interface. The message view is standard output;
// questions and notices go to standard error. A question is asked on the
// terminal when standard input is one; otherwise, or when all questions are
// answered by --yes or --no, the answer is printed beside the question.
// Messages reach a terminal at once; a file or pipe gets them line by line
// (a build's progress dots would otherwise cost one write each), and whatever
// is written to standard error here comes after the finished lines.
#pragma once

#include "TavUserInterface.h"

#include <cstdio>
#include <optional>

class CTavTerminalUi : public CTavUserInterface {
public:
    CTavTerminalUi();

    // --yes (true) or --no (false) answer every question; nothing: ask or default.
    void SetForcedAnswer(std::optional<bool> yes) { m_Forced = yes; }
    // --quiet: the message view prints nothing.
    void SetQuiet(bool quiet) { m_Quiet = quiet; }
    // Streams; tests point them at files.
    void SetStreams(std::FILE* in, std::FILE* out, std::FILE* err);
    void SetInteractive(bool interactive) { m_Interactive = interactive; }

    TavAnswer MessageBox(const TavQuestion& question) override;
    void SetMessage(const std::string& text) override;
    void AppendMessage(const std::string& text) override;
    std::unique_ptr<CTavProgressWindow> CreateProgressWindow(const std::string& caption) override;
    bool RunPropertySheet(CTavPropertySheet& sheet) override;
    // Shown behind the progress bar.
    void SetStatusText(const std::string& text) override { m_StatusText = text; }
    std::optional<std::string> BrowseForFile(const TavFileDialog& dialog) override;

    // Whether the last message-view text ended in a line feed.
    bool AtLineStart() const { return m_AtLineStart; }

private:
    std::optional<TavAnswer> AskTerminal(const TavQuestion& question);

    std::optional<bool> m_Forced;
    bool m_Quiet = false;
    std::string m_StatusText;
    bool m_Interactive;
    bool m_AtLineStart = true;
    bool m_OutIsTerminal;
    bool m_OutDiscarded;  // the output is the null device: its text is not written at all
    std::FILE* m_In = stdin;
    std::FILE* m_Out = stdout;
    std::FILE* m_Err = stderr;
};
