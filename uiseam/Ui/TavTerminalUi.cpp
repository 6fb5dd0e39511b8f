/*
 * Shows the program's messages, questions and progress on the command line. Message text goes to
 * m_Out, while questions and the progress bar go to m_Err. m_AtLineStart remembers whether the
 * output stopped in the middle of a line, so that a question or a new message can begin on its own
 * line.
 */
#include "TavTerminalUi.h"

#include "TavFormat.h"

#include <cctype>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char* AnswerName(TavAnswer answer)
{
    switch (answer) {
    case TavAnswer::Ok: return "OK";
    case TavAnswer::Cancel: return "Cancel";
    case TavAnswer::Yes: return "Yes";
    case TavAnswer::No: return "No";
    }
    return "?";
}

class CTerminalProgressWindow : public CTavProgressWindow {
public:
    // `status` is the interface's status text (the resource being worked on),
    // shown behind the bar.
    CTerminalProgressWindow(std::FILE* err, bool show, std::string caption, const std::string* status)
        : m_Err(err), m_Show(show), m_Caption(std::move(caption)), m_pStatus(status)
    {
    }
    ~CTerminalProgressWindow() override
    {
        // Returns to the first column and erases the bar, so later text doesn't mix with it.
        if (m_Show && m_Drawn)
            std::fputs("\r\033[K", m_Err);
    }
    void SetCaption(const std::string& caption) override { m_Caption = caption; }
    void SetPosition(int percent) override
    {
        // A repeated percentage draws nothing; m_Percent starts at -1 so that a first 0 is still
        // drawn.
        if (!m_Show || percent == m_Percent)
            return;
        m_Percent = percent;
        // The bar is 30 characters wide: 50 percent gives 15 signs and 15 blanks. The status text
        // is read through the pointer at each drawing and cut to 40 bytes.
        int filled = percent * 30 / 100;
        std::fprintf(m_Err, "\r\033[K%s [%.*s%*s] %3d%%  %.40s", m_Caption.c_str(), filled,
                     "##############################", 30 - filled, "", percent, m_pStatus->c_str());
        std::fflush(m_Err);
        m_Drawn = true;
    }
    bool IsCancelPressed() override { return false; }

private:
    std::FILE* m_Err;
    bool m_Show;
    bool m_Drawn = false;
    int m_Percent = -1;
    std::string m_Caption;
    const std::string* m_pStatus;
};

// Whether `fd` is the null device (character device 1:3 on Linux), where a
// build's lines would go to be thrown away one write at a time.
bool IsNullDevice(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

}  // namespace

CTavTerminalUi::CTavTerminalUi()
    : m_Interactive(isatty(STDIN_FILENO) != 0), m_OutIsTerminal(isatty(STDOUT_FILENO) != 0),
      m_OutDiscarded(!m_OutIsTerminal && IsNullDevice(STDOUT_FILENO))
{
}

void CTavTerminalUi::SetStreams(std::FILE* in, std::FILE* out, std::FILE* err)
{
    m_In = in;
    m_Out = out;
    m_Err = err;
    m_OutIsTerminal = out != nullptr && isatty(fileno(out)) != 0;
    m_OutDiscarded = out != nullptr && !m_OutIsTerminal && IsNullDevice(fileno(out));
}

// Asks until the first character of a line, in either case, is a letter the buttons allow; a c at
// a yes/no question just asks again. End of input or a read error gives nullopt, and MessageBox
// then takes the safe default.
std::optional<TavAnswer> CTavTerminalUi::AskTerminal(const TavQuestion& question)
{
    const char* prompt = "";
    switch (question.buttons) {
    case TavButtons::Ok: return TavAnswer::Ok;
    case TavButtons::OkCancel: prompt = "[o]k/[c]ancel"; break;
    case TavButtons::YesNo: prompt = "[y]es/[n]o"; break;
    case TavButtons::YesNoCancel: prompt = "[y]es/[n]o/[c]ancel"; break;
    }
    for (;;) {
        std::fprintf(m_Err, "%s ", prompt);
        std::fflush(m_Err);
        char line[64];
        if (std::fgets(line, sizeof line, m_In) == nullptr)
            return std::nullopt;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        bool yesNo = question.buttons != TavButtons::OkCancel;
        if (yesNo && c == 'y')
            return TavAnswer::Yes;
        if (yesNo && c == 'n')
            return TavAnswer::No;
        if (!yesNo && c == 'o')
            return TavAnswer::Ok;
        if (question.buttons != TavButtons::YesNo && c == 'c')
            return TavAnswer::Cancel;
    }
}

TavAnswer CTavTerminalUi::MessageBox(const TavQuestion& question)
{
    std::string text = TavWithoutCarriageReturns(question.text);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The unfinished line is ended and flushed before anything goes to m_Err, so the two streams
    // keep their order on a shared terminal.
    if (!m_AtLineStart) {
        std::fputc('\n', m_Out);
        std::fflush(m_Out);
        m_AtLineStart = true;
    }
    std::fprintf(m_Err, "%s: %s\n", question.caption.empty() ? "Rizuzida" : question.caption.c_str(),
                 text.c_str());
    if (question.buttons == TavButtons::Ok)
        return TavAnswer::Ok;

    TavAnswer answer = question.safeDefault;
    const char* how = "default";
    // A forced answer comes before asking, and asking before the safe default. Forced to no,
    // OkCancel gives Cancel, but YesNoCancel gives No and not Cancel. An answer typed by the user
    // is returned without the echo line below.
    if (m_Forced) {
        bool yesNo = question.buttons != TavButtons::OkCancel;
        answer = *m_Forced ? (yesNo ? TavAnswer::Yes : TavAnswer::Ok) : (yesNo ? TavAnswer::No : TavAnswer::Cancel);
        how = *m_Forced ? "--yes" : "--no";
    } else if (m_Interactive) {
        if (std::optional<TavAnswer> asked = AskTerminal(question))
            return *asked;
    }
    std::fprintf(m_Err, "  -> %s (%s)\n", AnswerName(answer), how);
    return answer;
}

void CTavTerminalUi::SetMessage(const std::string& text)
{
    if (!m_AtLineStart && !m_Quiet) {
        std::fputc('\n', m_Out);
        m_AtLineStart = true;
    }
    AppendMessage(text);
}

void CTavTerminalUi::AppendMessage(const std::string& text)
{
    if (m_Quiet || m_OutDiscarded || text.empty())
        return;
    std::string plain = TavWithoutCarriageReturns(text);
    std::fputs(plain.c_str(), m_Out);
    // Text made only of carriage returns is empty by now: back() would be undefined, and the line
    // position hasn't changed.
    if (!plain.empty())
        m_AtLineStart = plain.back() == '\n';
    // A terminal shows partial lines at once; a file or pipe is flushed only at the end of a line,
    // which saves writes.
    if (m_OutIsTerminal || m_AtLineStart)
        std::fflush(m_Out);
}

std::unique_ptr<CTavProgressWindow> CTavTerminalUi::CreateProgressWindow(const std::string& caption)
{
    // The bar is drawn on m_Err, so that stream decides whether it shows, even when m_Out is
    // redirected. The window keeps a pointer to m_StatusText and must not outlive this object.
    bool show = !m_Quiet && isatty(fileno(m_Err)) != 0;
    return std::make_unique<CTerminalProgressWindow>(m_Err, show, caption, &m_StatusText);
}

bool CTavTerminalUi::RunPropertySheet(CTavPropertySheet&)
{
    return false;  // no property sheets on the command line: cancelled
}

std::optional<std::string> CTavTerminalUi::BrowseForFile(const TavFileDialog&)
{
    return std::nullopt;  // no file dialogs on the command line: cancelled
}
