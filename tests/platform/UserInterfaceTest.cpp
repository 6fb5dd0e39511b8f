/*
 * Checks two user interfaces that answer message boxes and take messages: a scripted one that
 * records and replays, and one that works on stdio streams. Creating a CTavScriptedUi makes it the
 * current interface, so the free functions reach it until it is destroyed. The terminal tests call
 * their CTavTerminalUi object directly, after setting its streams.
 */
#include "TavApi.h"
#include "TavScriptedUi.h"
#include "TavTerminalUi.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

TEST(ScriptedUi, RecordsAndAnswersInOrderThenTakesSafeDefaults)
{
    CTavScriptedUi ui;
    ui.Answer({TavAnswer::Yes});
    EXPECT_EQ(TavMessageBox("first?", TavButtons::YesNo), TavAnswer::Yes);
    EXPECT_EQ(TavMessageBox("notice"), TavAnswer::Ok);
    // The one scripted answer is used up, so this takes the default, No, while the next call names
    // Yes as its own. The notice does not count as a question, which leaves 2 unscripted.
    EXPECT_EQ(TavMessageBox("second?", TavButtons::YesNo), TavAnswer::No);
    EXPECT_EQ(TavMessageBox("create?", TavButtons::YesNo, TavIcon::Question, "x", TavAnswer::Yes), TavAnswer::Yes);
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"first?", "notice", "second?", "create?"}));
    EXPECT_EQ(ui.UnscriptedQuestions(), 2);
}

TEST(ScriptedUi, MessageViewAndAsyncQueue)
{
    CTavScriptedUi ui;
    TavAppendMessage("a");
    TavSetMessage("b");
    std::thread worker([] { TavAsyncMessage("c"); });
    worker.join();
    EXPECT_EQ(ui.Messages(), "b");
    // TavSetMessage has replaced 'a' with 'b'; the worker's 'c' waits in the queue until this call
    // appends it.
    TavProcessMessages();
    EXPECT_EQ(ui.Messages(), "bc");
}

TEST(ScriptedUi, InstallsAndRestores)
{
    CTavUserInterface* before = &TavGetUserInterface();
    {
        CTavScriptedUi ui;
        EXPECT_EQ(&TavGetUserInterface(), &ui);
    }
    EXPECT_EQ(&TavGetUserInterface(), before);
}

namespace {

struct TerminalRun {
    std::string out, err;
    TavAnswer answer;
};

TerminalRun AskOnTerminal(std::optional<bool> forced, bool interactive, const char* typed, TavButtons buttons,
                          TavAnswer safeDefault)
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(typed, in);
    std::rewind(in);
    CTavTerminalUi ui;
    ui.SetStreams(in, out, err);
    ui.SetInteractive(interactive);
    ui.SetForcedAnswer(forced);
    TavQuestion q;
    q.text = "Delete it?\r\n";
    q.caption = "Caption";
    q.buttons = buttons;
    q.safeDefault = safeDefault;
    TerminalRun run;
    run.answer = ui.MessageBox(q);
    // Rewinding flushes what the interface wrote and lets it be read back from the start. The
    // stream is closed here, so each can be read only once.
    auto slurp = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += static_cast<char>(c);
        std::fclose(f);
        return s;
    };
    run.out = slurp(out);
    run.err = slurp(err);
    std::fclose(in);
    return run;
}

}  // namespace

TEST(TerminalUi, AnswersQuestionsAsTheCommandLineSays)
{
    // A forced answer needs no typing. In the interactive rows 'maybe' is passed over until 'y'
    // gives Yes, and the end of the input gives the default.
    struct Case {
        std::optional<bool> forced;
        bool interactive;
        const char* typed;
        TavButtons buttons;
        TavAnswer safeDefault;
        TavAnswer expected;
        const char* shown;
    } cases[] = {
        {std::nullopt, false, "", TavButtons::YesNo, TavAnswer::No, TavAnswer::No, "-> No (default)"},
        {std::nullopt, false, "", TavButtons::YesNo, TavAnswer::Yes, TavAnswer::Yes, "-> Yes (default)"},
        {true, false, "", TavButtons::YesNo, TavAnswer::No, TavAnswer::Yes, "-> Yes (--yes)"},
        {false, false, "", TavButtons::OkCancel, TavAnswer::Ok, TavAnswer::Cancel, "-> Cancel (--no)"},
        {std::nullopt, true, "maybe\ny\n", TavButtons::YesNo, TavAnswer::No, TavAnswer::Yes, "[y]es/[n]o"},
        {std::nullopt, true, "", TavButtons::YesNo, TavAnswer::No, TavAnswer::No, "-> No (default)"},
    };
    for (const Case& c : cases) {
        TerminalRun run = AskOnTerminal(c.forced, c.interactive, c.typed, c.buttons, c.safeDefault);
        EXPECT_EQ(run.answer, c.expected) << c.shown;
        EXPECT_NE(run.err.find("Caption: Delete it?\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        // The question ends in a carriage return and a line feed, but only the line feed may be
        // shown.
        EXPECT_EQ(run.err.find('\r'), std::string::npos);
    }
}

TEST(TerminalUi, APipeGetsEveryFinishedLineAndThePartOneBeforeAQuestion)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // An empty pipe then makes read fail at once, which ends the loop in arrived; with the writing
    // end still open it would otherwise wait.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::FILE* out = fdopen(fds[1], "w");
    std::FILE* err = std::tmpfile();
    CTavTerminalUi ui;
    ui.SetStreams(stdin, out, err);
    ui.SetInteractive(false);
    auto arrived = [&] {
        std::string s;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            s.append(buffer, static_cast<size_t>(n));
        return s;
    };
    for (const char* part : {".......", ".......", "\n", "Linking...\nlinked ", "3 objects\n"})
        ui.AppendMessage(part);
    EXPECT_EQ(arrived(), "..............\nLinking...\nlinked 3 objects\n");
    ui.AppendMessage("....");
    TavQuestion q;
    q.text = "Go on?";
    q.buttons = TavButtons::YesNo;
    ui.MessageBox(q);
    // The four dots had no line end; one is added before the question.
    EXPECT_EQ(arrived(), "....\n");
    // Closes fds[1] as well, so only the reading end is left to close.
    std::fclose(out);
    std::fclose(err);
    close(fds[0]);
}
