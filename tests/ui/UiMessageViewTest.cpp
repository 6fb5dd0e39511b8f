// The message view: text from worker threads is never lost, asynchronous
// text carries its prefix, the log starts afresh beyond 32000 characters, and
// the console runs lines on a variable list.
#include "RzMessageView.h"
#include "VarList/QelVariableList.h"
#include "UiTestSupport.h"

#include <QKeyEvent>
#include <thread>

namespace {

class UiMessageViewTest : public ::testing::Test {
protected:
    void SetUp() override { UiApp(); }
};

TEST_F(UiMessageViewTest, WorkerTextArrivesCompleteAndInOrderPerThread)
{
    RzMessageView view;
    view.SetMessage("start\n");
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&view, t] {
            for (int i = 0; i < 200; ++i) {
                if (i % 2 == 0)
                    view.AppendMessage("w" + std::to_string(t) + ":" + std::to_string(i) + "\n");
                else
                    view.AsyncMessage("w" + std::to_string(t) + ":" + std::to_string(i) + "\n");
            }
        });
    // The user-interface thread appends meanwhile, too.
    for (int i = 0; i < 50; ++i) {
        view.AppendMessage("ui\n");
        QCoreApplication::processEvents();
    }
    for (std::thread& worker : workers)
        worker.join();
    view.Flush();
    const QStringList lines = view.toPlainText().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1 + 50 + 4 * 200);
    for (int t = 0; t < 4; ++t) {
        qsizetype last = -1;
        for (int i = 0; i < 200; ++i) {
            const QString line = (i % 2 == 0 ? QString() : QString("[async] ")) + QString("w%1:%2").arg(t).arg(i);
            const qsizetype at = lines.indexOf(line);
            ASSERT_GE(at, 0) << line.toStdString();
            EXPECT_GT(at, last);
            last = at;
        }
    }
}

TEST_F(UiMessageViewTest, LogStartsAfreshBeyondTheLimit)
{
    RzMessageView view;
    view.SetMessage("");
    const std::string line(99, 'x');
    while (view.GetLogLength() <= RzMessageView::kMaxLogLength)
        view.AppendMessage(line + "\n");
    // Counted with CR LF: 101 per line.
    EXPECT_EQ(view.GetLogLength() % 101, 0);
    view.AppendMessage("fresh\n");
    EXPECT_EQ(view.toPlainText(), "fresh\n");
    EXPECT_EQ(view.GetLogLength(), 7);
}

// Worker text shown in one go follows the same rule text by text: the view
// holds what came after the last fresh start, never the whole flood.
TEST_F(UiMessageViewTest, AFloodOfWorkerTextKeepsTheLimit)
{
    RzMessageView view;
    view.SetMessage("");
    std::thread worker([&view] {
        for (int i = 0; i < 1000; ++i)
            view.AsyncMessage("line " + std::to_string(i) + std::string(90, '.') + "\n");
    });
    worker.join();
    view.Flush();
    const QString text = view.toPlainText();
    const qsizetype lines = text.count('\n');
    EXPECT_LE(view.GetLogLength(), RzMessageView::kMaxLogLength + 111);
    EXPECT_GT(view.GetLogLength(), 0);
    EXPECT_EQ(view.GetLogLength(), text.size() + lines);
    EXPECT_TRUE(text.startsWith("[async] line ")) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith("[async] line 999" + QString(90, '.') + "\n"));
    // The log started afresh where the texts before crossed the limit.
    const int first = text.mid(13, text.indexOf('.') - 13).toInt();
    EXPECT_EQ(lines, 1000 - first);
}

void TypeLine(RzMessageView& view, const QString& line)
{
    view.moveCursor(QTextCursor::End);
    view.insertPlainText("\n" + line);
    QTest::keyClick(&view, Qt::Key_Return);
}

TEST_F(UiMessageViewTest, ConsoleRunsLinesOnTheVariableList)
{
    QelVariableList list;
    RzMessageView view;
    view.SetVariableList(&list);
    view.resize(500, 300);
    view.show();
    EXPECT_TRUE(view.toPlainText().startsWith("Qel console BASIC interpreter v1.0\nDEBUG build\n"));
    EXPECT_TRUE(view.toPlainText().endsWith("\nReady.\n"));
    // The next message starts on a line of its own.
    view.AppendMessage("Compiling...\n");
    EXPECT_TRUE(view.toPlainText().endsWith("\nReady.\nCompiling...\n"));
    struct Case {
        const char* line;
        const char* shows;  // the text that ends the log afterwards
    } cases[] = {
        {"x = 3", "\n"},
        {"print x", "\n3\n"},
        {"help", RzMessageView::kHelpText},
        {"help me", "Invalid command.\n"},
        {"frobnicate", "Invalid command.\n"},
    };
    for (const Case& c : cases) {
        TypeLine(view, c.line);
        EXPECT_TRUE(view.toPlainText().endsWith(c.shows)) << c.line << " -> " << view.toPlainText().toStdString();
    }
    UiShot(view, "message_view_console");
    TypeLine(view, "clear");
    EXPECT_EQ(view.toPlainText(), "Ready.\n");
    // A selection runs from its start to just before its last character.
    view.SetMessage("PRINT 7+1;");
    QTextCursor cursor(view.document());
    cursor.setPosition(0);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    EXPECT_EQ(view.CommandAtCaret(), "PRINT 7+");
}

}  // namespace
