#include "QelCommon/QelErrorChannel.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The user pointer must be the vector given to SetPrintCallback. The text is copied into it, so it
// need not outlive the call.
void Collect(const char* text, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

// The engine holds pointers to the list and the output. Being declared last it is destroyed first,
// so neither pointer outlives its target.
struct Console {
    QelVariableList list;
    std::vector<std::string> output;
    QelScriptEngine engine;

    // Runs one console line; returns the host commands, tokens joined by blanks.
    std::vector<std::string> Run(const char* line)
    {
        // Each call replaces the script but keeps the list, so variables carry over from line to
        // line. The list is passed with false because it remains a member here and must not be
        // deleted by the engine.
        std::vector<std::string> commands;
        EXPECT_EQ(engine.CreateConsoleLine(line), TAV_SUCCESS);
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&Collect, &output);
        EXPECT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
        while (int n = engine.NextCommand()) {
            std::string text;
            for (int i = 0; i < n; ++i)
                text += std::string(i ? " " : "") + engine.GetToken(i);
            commands.push_back(text);
        }
        return commands;
    }
};

// The line is wrapped into a complete script with the label START, which is why Run can enter
// there. The RETURN added behind it has no value, so the result is 0.
TEST(ScriptEngine, ConsoleLineAssignsAndReturnsZero)
{
    EXPECT_EQ(QelScriptEngine::WrapConsoleLine("x = 3"), "BEGIN; START: x = 3 ; RETURN; END;");
    Console console;
    EXPECT_TRUE(console.Run("x = 3").empty());
    EXPECT_STREQ(console.list.GetValue("x"), "3");
    EXPECT_EQ(console.engine.GetReturnValue(), 0);
    EXPECT_TRUE(console.output.empty());
}

TEST(ScriptEngine, HostCommandParameters)
{
    Console console;
    console.list.Store("speed", "12");
    console.list.Store("word", "abc");
    QelScriptEngine& e = console.engine;
    ASSERT_EQ(e.CreateConsoleLine("MOVE 5 speed \"two words\" word fresh"), TAV_SUCCESS);
    e.SetVariableList(&console.list, false);
    e.SetPrintCallback(&Collect, &console.output);
    ASSERT_EQ(e.Gosub("START", true), TAV_SUCCESS);
    // Six tokens: the command name at index 0 and five parameters from index 1.
    ASSERT_EQ(e.NextCommand(), 6);
    EXPECT_STREQ(e.GetToken(0), "MOVE");
    EXPECT_EQ(e.GetIntegerParameter(1), 5);
    // An integer parameter may be a number or the name of a variable: speed is looked up and gives
    // 12. A string parameter is not looked up, so word comes back as its own name, and a quoted
    // text loses its quotes.
    EXPECT_EQ(e.GetIntegerParameter(2), 12);
    EXPECT_STREQ(e.GetStringParameter(3), "two words");
    EXPECT_STREQ(e.GetStringParameter(4), "word");
    EXPECT_EQ(e.GetIntegerParameter(5), 0);  // created empty, counts as 0
    EXPECT_TRUE(console.output.empty());
    // The variable word holds "abc", which is no number. The result is 0 as for the empty
    // variable, but here two messages tell the cases apart.
    EXPECT_EQ(e.GetIntegerParameter(4), 0);
    EXPECT_EQ(console.output, (std::vector<std::string>{"unknown variable name 'word'", "invalid integer parameter 'word'"}));
    // The command name does not count, so six tokens make five parameters.
    EXPECT_EQ(e.CheckParameterCount(5), TAV_SUCCESS);
    EXPECT_EQ(e.CheckParameterCount(2), TAV_FAILURE);
    EXPECT_EQ(console.output.back(), "invalid number of parameters (5 instead of 2)");
    EXPECT_EQ(e.NextCommand(), 0);
    EXPECT_EQ(e.NextCommand(), 0);  // a finished run stays finished
}

// A text of 1000 characters must pass through whole. GetToken keeps the quotes that
// GetStringParameter takes off.
TEST(ScriptEngine, LongParametersAreNotCut)
{
    Console console;
    std::string word(1000, 'w');
    std::string line = "SAY \"" + word + "\"";
    auto commands = console.Run(line.c_str());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "SAY \"" + word + "\"");
}

TEST(ScriptEngine, CreateFailuresAreReported)
{
    // The capture gathers text until it is cleared, so it is cleared between steps for each
    // comparison to see one failure only.
    QelErrorCapture errors;
    QelScriptEngine engine;
    EXPECT_EQ(engine.Create(nullptr), TAV_FAILURE);
    EXPECT_EQ(errors.Text(), "NULL script pointer in QelScriptEngine::Create()\n");
    errors.Clear();
    EXPECT_EQ(engine.CreateFromText("START: RETURN; END;", 77), TAV_FAILURE);
    // The message gives the id in hexadecimal and decimal: 77 is $4D.
    EXPECT_NE(errors.Text().find("Resource $4D (77) is not a valid script\n"), std::string::npos);
    EXPECT_NE(errors.Text().find("QelScriptEngine cannot prepare script at $"), std::string::npos);
    errors.Clear();
    EXPECT_EQ(engine.CreateFromText("BEGIN; START: RETURN;"), TAV_FAILURE);  // no END;
    EXPECT_FALSE(engine.IsPrepared());
    errors.Clear();
    EXPECT_EQ(engine.CreateFromText("BEGINX; START: RETURN; END;"), TAV_FAILURE);
    // Finding the text at position 0 with rfind tests for a beginning. The rest is an address that
    // differs from run to run and cannot be compared.
    EXPECT_EQ(errors.Text().rfind("Resource $0 (0) has invalid BEGIN token\nQelScriptEngine cannot prepare script at $", 0),
              0u);
    EXPECT_FALSE(engine.IsPrepared());
    errors.Clear();
    // A script without labels is only worth a message: creation succeeds.
    EXPECT_EQ(engine.CreateFromText("BEGIN; RETURN; END;", 5), TAV_SUCCESS);
    EXPECT_EQ(errors.Text(), "Script resource 5 contains no labels!\n");
    errors.Clear();
    EXPECT_EQ(engine.CreateFromFile("/nonexistent/x.bas"), TAV_FAILURE);
    EXPECT_EQ(errors.Text().rfind("Cannot open file '/nonexistent/x.bas': ", 0), 0u);
}

TEST(ScriptEngine, ResourceTextNeedNotEndInNul)
{
    // The bytes of a resource: no terminator, and garbage after a NUL.
    const char bytes[] = {'B', 'E', 'G', 'I', 'N', ' ', 'n', ';', '\n', 'S', ':', 'R', 'E', 'T', 'U', 'R',
                          'N', ' ', '4', ';', 'E', 'N', 'D', ';', '\0', 'x', 'y'};
    QelScriptEngine engine;
    // The length is passed explicitly and covers the NUL and the two letters behind it. The script
    // must end at that NUL, or x and y would be read as part of it.
    ASSERT_EQ(engine.CreateFromText(std::string_view(bytes, sizeof bytes), 1), TAV_SUCCESS);
    EXPECT_EQ(engine.GetScriptName(), "n");
    QelVariableList list;
    engine.SetVariableList(&list, false);
    ASSERT_EQ(engine.Gosub("S", true), TAV_SUCCESS);
    EXPECT_EQ(engine.NextCommand(), 0);
    EXPECT_EQ(engine.GetReturnValue(), 4);
}

// Findings do not make creation fail. Their order is not that of the source: SET VIS stands below
// ON _x but its finding comes earlier.
TEST(ScriptEngine, LintFindingsGoThroughTheOutputPath)
{
    QelErrorCapture errors;
    QelScriptEngine engine;
    ASSERT_EQ(engine.CreateFromText("BEGIN;\nSTART: x = ID_LOC_A;\nON _x:\nSET VIS 1;\nBEFORE BEGIN: RETURN; END;"),
              TAV_SUCCESS);
    EXPECT_EQ(errors.Text(),
              "\"Did you forget to include 'loc.h'?\"\n"
              "\"Did you mean 'SetVisibility' (without a blank)?\"\n"
              "\"Warning: you used a space next to an '_'.\"\n"
              "\"Warning: you used a space within the label name.\"\n"
              "\"Warning: you used a space after 'ON'.\"\n");
}

// Names are compared over the length they share, and on a tie the shorter goes first: A before AB
// before ABC. B follows ABC because its first letter already decides. Looking up ABCD must not
// settle for ABC, which is only its beginning.
TEST(ScriptEngine, LabelsSortByCommonLengthThenShorterFirst)
{
    QelScriptEngine engine;
    ASSERT_EQ(engine.CreateFromText("BEGIN;\nAB: x; A: y; ABC: z; B: w; END;"), TAV_SUCCESS);
    const QelScriptLabelList& labels = engine.GetLabelList();
    ASSERT_EQ(labels.GetEntryCount(), 4);
    const char* expected[] = {"A", "AB", "ABC", "B"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(labels.GetEntry(i).Name(), expected[i]);
    EXPECT_EQ(labels.GetSlotCount(), 32);
    EXPECT_EQ(labels.Find("ABCD"), nullptr);
}

// Creation and Gosub need no variable list; the assignment is the first step that does, and it
// ends the run with a message.
TEST(ScriptEngine, StatementsWithoutVariableListEndTheRun)
{
    std::vector<std::string> output;
    QelScriptEngine engine;
    ASSERT_EQ(engine.CreateConsoleLine("x = 1"), TAV_SUCCESS);
    engine.SetPrintCallback(&Collect, &output);
    ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
    EXPECT_EQ(engine.NextCommand(), 0);
    EXPECT_EQ(output, std::vector<std::string>{"variable list is not accessible!"});
}

TEST(ScriptEngine, ANewListWhereAnOldOneLivedIsReadAfresh)
{
    // The engine remembers which entry a name resolved to; a list built in the
    // storage of a deleted one must not match that memory.
    std::optional<QelVariableList> list;
    // The optional keeps its value inside itself, so the second list gets the same address as the
    // first. An engine that compared addresses alone would take it for the old list.
    list.emplace();
    QelScriptEngine engine;
    // HOST hands control back in the middle of the loop, which lets the list be exchanged while
    // the script is still running.
    ASSERT_EQ(engine.CreateFromText("BEGIN;\nL: x += 1;\nHOST;\nGOTO L;\nEND;"), TAV_SUCCESS);
    engine.SetVariableList(&*list, false);
    ASSERT_EQ(engine.Gosub("L", true), TAV_SUCCESS);
    ASSERT_EQ(engine.NextCommand(), 1);
    EXPECT_STREQ(list->GetValue("x"), "1");
    list.reset();
    list.emplace();
    // Adding 1 to the new 41 gives 42; a remembered entry of the old list would continue from 1
    // instead.
    list->Store("x", "41");
    engine.SetVariableList(&*list, false);
    ASSERT_EQ(engine.NextCommand(), 1);
    EXPECT_STREQ(list->GetValue("x"), "42");
}

// Statements run again are taken from memory by shorter paths; every pass of
// these loops must behave as the first one, and the values read as written.
TEST(ScriptEngine, StatementsRunAgainBehaveAsTheFirstTime)
{
    struct Case {
        const char* body;
        std::vector<std::string> output;
        int32_t result;
    };
    const Case cases[] = {
        // integers stored over a longer quoted text, copied, put into an array
        {"s = \"a quoted text longer than sixteen\"; s = i * 7; t = s; a = \"1|2|3\"; a[2] = s; q = \"hi\"; r = q;"
         " i += 1; IF i < 3 THEN GOTO L; IFEND PRINT s t a r; RETURN s;",
         {"14141|14|3hi"},
         14},
        // division by zero on every pass, in both forms
        {"z = 0; d = 7 / z; d /= z; i += 1; IF i < 2 THEN GOTO L; IFEND RETURN d;",
         {"division by zero", "division by zero", "division by zero", "division by zero"},
         268435455},
        // a false IF skips a nested block to its IFELSE; the depth is 0 again at the label behind
        {"IF i > 5 THEN\n IF i > 6 THEN PRINT \"big\"; IFEND\nIFELSE\n PRINT \"small\" i;\nIFEND\nAFTER: i += 3;"
         " IF i < 9 THEN GOTO L; IFEND RETURN i;",
         {"\"small\" 0", "\"small\" 3"},
         9},
        // calls and returns with values, a missing label on the third pass
        {"GOSUB S; i += 1; IF i < 3 THEN GOTO L; IFEND GOTO NOWHERE; S: RETURN i;", {"label 'NOWHERE' not found"}, 2},
        // IFENDs and labels behind a statement are passed at once only while the depth allows:
        // two IFENDs then two labels at depth zero, and a label behind an IFEND inside a block
        {"IF i >= 0 THEN IF i >= 0 THEN a = i; IFEND IFEND M: N: i += 1; IF i < 3 THEN GOTO L; IFEND RETURN a;", {}, 2},
        {"IF i >= 0 THEN IF i >= 0 THEN a = i; IFEND IN: b = 2; IFEND i += 1; IF i < 3 THEN GOTO L; IFEND RETURN b;",
         {"jump-label within if-block", "jump-label within if-block", "jump-label within if-block"},
         2},
        // a variable that turns into text stops being read as a number
        {"IF i == 2 THEN n = \"x\"; IFEND n += 1; i += 1; IF i < 4 THEN GOTO L; IFEND RETURN n;",
         {"unknown variable name 'n'", "invalid left-hand value 'n'"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QelVariableList list;
        std::vector<std::string> output;
        QelScriptEngine engine;
        ASSERT_EQ(engine.CreateFromText(std::string("BEGIN;\nSTART: i = 0;\nL: ") + c.body + "\nEND;"), TAV_SUCCESS);
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&Collect, &output);
        ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
        EXPECT_EQ(engine.NextCommand(), 0);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(engine.GetReturnValue(), c.result);
    }
    // The text of an integer the engine stored is what every reader of the list sees.
    QelVariableList list;
    QelScriptEngine engine;
    ASSERT_EQ(engine.CreateFromText("BEGIN;\nSTART: v = \"0123456789abcdefghij\";\nL: v = n - 12345; n += 1;"
                                    " IF n < 3 THEN GOTO L; IFEND RETURN;\nEND;"),
              TAV_SUCCESS);
    engine.SetVariableList(&list, false);
    ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
    EXPECT_EQ(engine.NextCommand(), 0);
    EXPECT_STREQ(list.GetValue("v"), "-12343");
    EXPECT_STREQ(list.GetString("n", false), "3");
    EXPECT_EQ(list.WriteAsText(), "v = -12343\nn = 3\n");
}

// A budget ends a loop run from memory at the same statement as a first run
// would: every statement counts once, the GOTOs whose target is known and the
// IFs of each comparison included.
TEST(ScriptEngine, ABudgetCountsEveryStatementOfALoopRunFromMemory)
{
    struct Case {
        const char* loop;
        uint64_t budget;
        const char* n;  // when the budget ends the run
    };
    const Case cases[] = {
        // n = 0 and then two statements a pass
        {"L: n += 1; GOTO L;", 1, "0"},
        {"L: n += 1; GOTO L;", 2, "1"},
        {"L: n += 1; GOTO L;", 1001, "500"},
        {"L: n += 1; GOTO L;", 1002, "501"},
        // three GOTOs in a row, each known after the first passes
        {"L: n += 1; GOTO A; A: GOTO B; B: GOTO L;", 1001, "250"},
        {"L: n += 1; GOTO A; A: GOTO B; B: GOTO L;", 1002, "251"},
        // three statements a pass, the IF true
        {"L: n += 1; IF n < 1000000 THEN GOTO L; IFEND", 1000, "333"},
        {"L: n += 1; IF n <= 1000000 THEN GOTO L; IFEND", 1001, "334"},
        {"L: n += 1; IF n != 1000000 THEN GOTO L; IFEND", 1002, "334"},
        // a false IF skipped on every pass: four statements a pass
        {"L: n += 1; IF n == 0 THEN n = 5; IFEND IF n > 0 THEN GOTO L; IFEND", 1001, "250"},
        {"L: n += 1; IF n >= 0 THEN GOTO L; IFEND IF n < 0 THEN n = 5; IFEND", 1000, "333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.loop) + ", budget " + std::to_string(c.budget));
        QelVariableList list;
        QelScriptEngine engine;
        ASSERT_EQ(engine.CreateFromText(std::string("BEGIN;\nSTART: n = 0;\n") + c.loop + "\nEND;"), TAV_SUCCESS);
        engine.SetVariableList(&list, false);
        engine.SetStatementBudget(c.budget);
        ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
        EXPECT_EQ(engine.NextCommand(), 0);
        EXPECT_TRUE(engine.HasFailed());
        EXPECT_STREQ(list.GetString("n", false), c.n);
    }
}

// Six passes over the same statements, so that each comparison is run from
// memory at less, equal and greater; a substituted token whose variable
// changes every pass; an assignment whose target moves in its bucket when a
// name sorting before it is added.
TEST(ScriptEngine, RememberedStatementsFollowTheValuesOfEachPass)
{
    const char* script = "BEGIN;\nSTART: p = 0; x = 0;\n"
                         "L: r = 0;\n"
                         "IF x == 1 THEN r += 1; IFEND\n"
                         "IF x != 1 THEN r += 2; IFEND\n"
                         "IF x < 1 THEN r += 4; IFEND\n"
                         "IF x > 1 THEN r += 8; IFEND\n"
                         "IF x <= 1 THEN r += 16; IFEND\n"
                         "IF x >= 1 THEN r += 32; IFEND\n"
                         "PRINT r;\n"
                         "w = p * 7; PRINT *w;\n"
                         "tb = p;\n"
                         "IF p == 2 THEN ta = 99; IFEND\n"
                         "IF p == 4 THEN t = 98; IFEND\n"
                         "PRINT tb;\n"
                         "x += 1; IF x > 2 THEN x = 0; IFEND\n"
                         "p += 1; IF p < 6 THEN GOTO L; IFEND\n"
                         "RETURN tb;\nEND;";
    QelVariableList list;
    std::vector<std::string> output;
    QelScriptEngine engine;
    ASSERT_EQ(engine.CreateFromText(script), TAV_SUCCESS);
    engine.SetVariableList(&list, false);
    engine.SetPrintCallback(&Collect, &output);
    ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
    EXPECT_EQ(engine.NextCommand(), 0);
    // x runs 0, 1, 2, 0, 1, 2: less gives 2+4+16, equal 1+16+32, greater 2+8+32.
    const char* const r[] = {"22", "49", "42"};
    std::vector<std::string> expected;
    for (int p = 0; p < 6; ++p) {
        expected.push_back(r[p % 3]);
        expected.push_back(std::to_string(7 * p) + " ");  // a substituted token prints with its blank
        expected.push_back(std::to_string(p));
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(engine.GetReturnValue(), 5);
    EXPECT_STREQ(list.GetString("tb", false), "5");
    EXPECT_STREQ(list.GetString("ta", false), "99");
    EXPECT_STREQ(list.GetString("t", false), "98");
}

TEST(ScriptEngine, OwnedVariableListGoesWithTheEngine)
{
    // Passing true below hands the list to the engine, which deletes it. It therefore has to come
    // from new, and it is last read inside the block, while the engine still exists.
    auto* list = new QelVariableList;
    {
        QelScriptEngine engine;
        ASSERT_EQ(engine.CreateConsoleLine("x = 1"), TAV_SUCCESS);
        engine.SetVariableList(list, true);
        EXPECT_EQ(list->GetMessageTarget(), &engine);
        ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
        EXPECT_EQ(engine.NextCommand(), 0);
        EXPECT_STREQ(list->GetValue("x"), "1");
    } // ASan reports a leak or a double free here if ownership is wrong
}

}  // namespace

namespace {

// A print callback that breaks the run at its second text.
struct Breaker {
    QelScriptEngine* engine;
    std::vector<std::string> printed;
};

void PrintThenBreak(const char* text, void* user)
{
    auto* breaker = static_cast<Breaker*>(user);
    breaker->printed.push_back(text);
    if (breaker->printed.size() == 2)
        breaker->engine->Interrupt();
}

}  // namespace

TEST(ScriptEngine, InterruptEndsARunThatOnlyPrintsAndTheNextRunGoesOn)
{
    QelVariableList list;
    QelScriptEngine engine;
    Breaker breaker{&engine, {}};
    ASSERT_EQ(engine.CreateConsoleLine("I = 0; L: PRINT I; I += 1; IF I < 100 THEN GOTO L; IFEND"), TAV_SUCCESS);
    engine.SetVariableList(&list, false);
    engine.SetPrintCallback(&PrintThenBreak, &breaker);
    ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
    EXPECT_EQ(engine.NextCommand(), 0);
    EXPECT_EQ(breaker.printed, (std::vector<std::string>{"0", "1"}));  // nothing said about the break
    EXPECT_TRUE(engine.IsInterrupted());
    // A new call runs to its end.
    breaker.printed.clear();
    breaker.engine = nullptr;
    engine.SetPrintCallback(&Collect, &breaker.printed);
    ASSERT_EQ(engine.Gosub("START", true), TAV_SUCCESS);
    EXPECT_FALSE(engine.IsInterrupted());
    EXPECT_EQ(engine.NextCommand(), 0);
    EXPECT_EQ(breaker.printed.size(), 100u);
}
