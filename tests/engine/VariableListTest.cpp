/*
 * Exercises a variable store in which every value is text: numbers, quoted strings and arrays are
 * read out of that text when asked for. The fixture ties one list to one log, so a test makes a
 * call, checks the result, then checks the messages the call left behind. Failures of loading from
 * a path go to a separate error channel, which is captured for the duration of a case. The tests
 * also pin down growth of the value buffers, line parsing and the sorted bucket layout.
 */
#include "QelCommon/QelErrorChannel.h"
#include "VarList/QelVariableList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps messages in the order they arrive and never empties itself, so a test that wants the
// messages of one call must clear the vector first.
class MessageLog : public QelVariableListTarget {
public:
    void OutputMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class VariableList : public ::testing::Test {
protected:
    // Both members are already constructed when this body runs, so the list receives the address
    // of a live log.
    VariableList() { list.SetMessageTarget(&log); }
    QelVariableList list;
    MessageLog log;
};

TEST_F(VariableList, GetStringResolvesLiteralsStringsNamesAndElements)
{
    // An array is ordinary text with '|' between elements, counted from 1: a[2] gives 22, and a[i]
    // with i holding 3 gives 333.
    list.Store("a", "1|22|333");
    // The quotes are part of the stored text and are stripped on reading. A lone quote has nothing
    // between its ends and reads as empty.
    list.Store("q", "\"quoted\"");
    list.Store("lone", "\"");
    list.Store("i", "3");
    struct Case {
        const char* token;
        const char* expected;
    } cases[] = {
        {"12", "12"},   {"-3", "-3"},          {"\"abc\"", "abc"}, {"missing", "missing"},
        {"q", "quoted"}, {"lone", ""},          {"a[2]", "22"},     {"a[i]", "333"},
        {"a[1]", "1"},  {"a", "1|22|333"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(list.GetString(c.token, false), c.expected) << c.token;
    EXPECT_TRUE(log.messages.empty());
    // The lookup in the table above gave back the name itself and, with false as second argument,
    // left no entry behind.
    EXPECT_EQ(list.Find("missing", false), nullptr);
    // With true the unknown name is created, and its empty value is returned instead of the name.
    EXPECT_STREQ(list.GetString("fresh", true), "");
    EXPECT_NE(list.Find("fresh", false), nullptr);
}

TEST_F(VariableList, ArrayErrorsReportAndGiveEmptyText)
{
    // Three elements make 4 the first index past the end and 0 the first one below the range.
    list.Store("a", "1|22|333");
    struct Case {
        const char* token;
        const char* message;
    } cases[] = {
        {"a[4]", "index out of range"},
        {"a[0]", "array index <1"},
        {"b[1]", "undefined variable 'b' used as array"},
        {"a]", "missing '[' in array reference"},
    };
    for (const auto& c : cases) {
        log.messages.clear();
        EXPECT_STREQ(list.GetString(c.token, false), "") << c.token;
        // An assertion that leaves the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(log.messages.empty()) << c.token;
        EXPECT_EQ(log.messages.back(), c.message);
    }
    log.messages.clear();
    EXPECT_STREQ(list.GetString("a[x]", false), "1");  // index 1 after the failure
    EXPECT_EQ(log.messages.back(), "illegal non-numeric array index 'x'");
}

TEST_F(VariableList, StoreElementReplacesAndGrows)
{
    list.Store("a", "1|22|333");
    EXPECT_EQ(list.Store("a[2]", "x"), TAV_SUCCESS);
    EXPECT_STREQ(list.GetValue("a"), "1|x|333");
    // The new text is 4 + 34 = 38 characters, more than the 16 a fresh entry holds, so the buffer
    // has to grow.
    EXPECT_EQ(list.Store("a[3]", "a-much-longer-element-than-sixteen"), TAV_SUCCESS);
    EXPECT_STREQ(list.GetValue("a"), "1|x|a-much-longer-element-than-sixteen");
    // Derived texts have no length limit (the design's buffers held 255 characters).
    std::string wide(1000, 'w');
    EXPECT_EQ(list.Store("a[1]", wide.c_str()), TAV_SUCCESS);
    EXPECT_EQ(list.GetString("a[1]", false), wide);
    EXPECT_EQ(list.GetString(("\"" + wide + "\"").c_str(), false), wide);
    EXPECT_EQ(list.Store("b[1]", "x"), TAV_FAILURE);
    // The cause comes first and the general failure second. Comparing the whole log also proves
    // that the stores above reported nothing.
    EXPECT_EQ(log.messages, (std::vector<std::string>{"cannot assign to uninitialized array 'b'", "array assignment failed"}));
    log.messages.clear();
    // Assigning past the last element is refused; it does not extend the array.
    EXPECT_EQ(list.Store("a[9]", "x"), TAV_FAILURE);
    EXPECT_EQ(log.messages, (std::vector<std::string>{"index out of range", "array assignment failed"}));
}

TEST_F(VariableList, ValueBufferGrowsToExactLengthAndIsReused)
{
    QelVariableEntry* e = list.Find("v", true);
    EXPECT_EQ(e->ValueLen, 16);
    // 19 characters: the buffer grows to just that length, and the shorter text stored next does
    // not shrink it.
    list.Store("v", "0123456789abcdefXYZ");
    EXPECT_EQ(list.Find("v", false)->ValueLen, 19);
    list.Store("v", "short");
    EXPECT_EQ(list.Find("v", false)->ValueLen, 19);
    EXPECT_STREQ(list.GetValue("v"), "short");
}

TEST_F(VariableList, AssignChecksNamesAndSources)
{
    // The star is simply part of the name here, which is why '*p' can be read below while
    // '*nothing' cannot.
    list.Store("*p", "pointed");
    struct Case {
        const char* name;
        const char* text;
        enumOK result;
        const char* value;  // of name afterwards, or null
        const char* message;
    } cases[] = {
        {"s", "\"hi\"", TAV_SUCCESS, "\"hi\"", nullptr},
        {"c", "*p", TAV_SUCCESS, "pointed", nullptr},
        {"d", "*nothing", TAV_FAILURE, nullptr, "right-hand value '*nothing' is not a number or string variable"},
        {"n", "-12", TAV_SUCCESS, "-12", nullptr},
        {"e", "s", TAV_SUCCESS, "hi", nullptr},
        {"\"x\"", "1", TAV_FAILURE, nullptr, "variable name cannot be a string"},
        {"12", "1", TAV_FAILURE, nullptr, "variable name cannot be a number"},
    };
    // The rows share one list and depend on their order: 'e' copies 's', which the first row
    // stored with its quotes, and receives hi without them.
    for (const auto& c : cases) {
        log.messages.clear();
        EXPECT_EQ(list.Assign(c.name, c.text), c.result) << c.name;
        if (c.value) {
            EXPECT_STREQ(list.GetValue(c.name), c.value) << c.name;
        }
        if (c.message) {
            EXPECT_EQ(log.messages, std::vector<std::string>{c.message}) << c.name;
        } else {
            EXPECT_TRUE(log.messages.empty()) << c.name;
        }
    }
    EXPECT_EQ(list.StoreAsWritten("w", "\"q\""), 1);
    EXPECT_EQ(list.StoreAsWritten("w", "q"), 0);
}

TEST_F(VariableList, GetIntegerReadsNumbersAndReportsOthers)
{
    list.Store("n", "42");
    list.Store("word", "abc");
    int32_t v = -1;
    EXPECT_EQ(list.GetInteger("n", &v, false), TAV_SUCCESS);
    EXPECT_EQ(v, 42);
    // The flag creates the missing variable, whose empty text reads as 0 and counts as success.
    EXPECT_EQ(list.GetInteger("absent", &v, true), TAV_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_NE(list.Find("absent", false), nullptr);
    EXPECT_EQ(list.GetInteger("word", &v, false), TAV_FAILURE);
    EXPECT_EQ(log.messages.back(), "unknown variable name 'word'");
    EXPECT_EQ(list.GetElementInteger("n", &v, 0), TAV_FAILURE);
    EXPECT_EQ(log.messages.back(), "array index <1");
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    list.SetInteger("n", -2147483647 - 1);
    EXPECT_STREQ(list.GetValue("n"), "-2147483648");
}

TEST_F(VariableList, LoadsLinesRemovingBlanksEverywhere)
{
    // Comments, a missing name, a missing value and a line without '=' are skipped. The element
    // assignment needs the array line before it, and the last line has no line end.
    const char text[] = "speed = 10\r\n; a comment = 1\n// another=2\nname = \"two words\"\n"
                        "\tnovalue =\n=noname\nlone=\"\nnoequals\na = 1|2|3\na[2]=x\nlast=end";
    EXPECT_EQ(list.Load(text, sizeof text - 1), TAV_SUCCESS);
    // The order follows the low four bits of the first character, then the name: a is 1, s is 3, l
    // is 12, n is 14.
    EXPECT_EQ(list.WriteAsText(), "a = 1|x|3\nspeed = 10\nlast = end\nlone = \"\nname = \"twowords\"\n");
    EXPECT_STREQ(list.GetString("lone", false), "");
    EXPECT_STREQ(list.GetString("name", false), "twowords");
}

TEST_F(VariableList, LoadsLinesUpTo511CharactersAndCutsTheRest)
{
    // "v=" and 509 characters make 511: all kept; the next line loses its 512th.
    const std::string kept(509, 'k'), cut(510, 'c');
    const std::string text = "v=" + kept + "\nw=" + cut + "\nlast=1";
    EXPECT_EQ(list.Load(text.c_str(), text.size()), TAV_SUCCESS);
    EXPECT_EQ(std::string(list.GetString("v", false)), kept);
    EXPECT_EQ(std::string(list.GetString("w", false)), cut.substr(0, 509));
    // Shows that the cut-off remainder is dropped and not read as a line of its own.
    EXPECT_STREQ(list.GetString("last", false), "1");
}

TEST_F(VariableList, LoadFileReportsFailuresOnTheErrorChannel)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("rz_varlist_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "empty.txt").close();
    std::ofstream(dir / "huge.txt") << "big = 1\n";
    fs::resize_file(dir / "huge.txt", std::uintmax_t(64) << 20);  // sparse: no disk used
    // Opening a pipe for reading normally waits for a writer, so a load that did not refuse it
    // could hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    list.Store("kept", "1");

    struct {
        std::string path;
        std::string message;  // the start of what the error channel gets
    } cases[] = {
        {"/nonexistent/dir/vars.txt", "Cannot load QelVariableList from /nonexistent/dir/vars.txt: "},
        {(dir / "empty.txt").string(), "Empty or invalid file " + (dir / "empty.txt").string() + "\n"},
        {(dir / "folder").string(), "Empty or invalid file " + (dir / "folder").string() + "\n"},
        {(dir / "pipe").string(), "Empty or invalid file " + (dir / "pipe").string() + "\n"},
        {(dir / "huge.txt").string(), "File " + (dir / "huge.txt").string() + " is too large for a variable list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Created anew for each case, so the text compared belongs to this load alone.
        QelErrorCapture errors;
        EXPECT_EQ(list.Load(c.path.c_str()), TAV_FAILURE);
        // Only the start is compared, since some messages continue with further detail.
        EXPECT_EQ(errors.Text().substr(0, c.message.size()), c.message);
    }
    EXPECT_EQ(list.WriteAsText(), "kept = 1\n");  // nothing loaded, nothing lost
    fs::remove_all(dir);
}

TEST_F(VariableList, SharedBucketsStaySortedAndDumpShowsThem)
{
    // 'a' (0x61) and 'q' (0x71) share bucket 1.
    for (const char* name : {"q", "a", "qa", "aa"})
        list.Store(name, "1");
    const auto& entries = list.GetBucket(1).Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Name, "a");
    EXPECT_EQ(entries[1].Name, "aa");
    EXPECT_EQ(entries[2].Name, "q");
    EXPECT_EQ(entries[3].Name, "qa");
    EXPECT_TRUE(list.CheckOrder());
    EXPECT_EQ(list.GetEntryCount(), 4);

    std::FILE* file = std::tmpfile();
    list.SetDumpFile(file);
    list.Dump();
    // Needed between writing and reading the same stream, and it takes the reader back to the
    // start.
    std::rewind(file);
    std::string dump;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file))
        dump += buffer;
    std::fclose(file);
    // 16 buckets of 8 slots make 128, and 4 of 128 is 3.125, printed as 3.1%. Empty buckets are
    // left out, and the 16 in brackets is the buffer length, not that of the text.
    EXPECT_EQ(dump,
              "Dump of QelVariableList ----------------------------\n"
              "    Slots=128, Entries=4 (-> usage 3.1%)\n"
              "    16 VariableBuckets in QelVariableList\n"
              "    Dump of QelVariableBucket 1 --------------------------\n"
              "      Slots=8, Entries=4 (-> usage 50.0%)\n"
              "      indx      Name  Value ValueLen\n"
              "      [00] a = $1 (16)\n"
              "      [01] aa = $1 (16)\n"
              "      [02] q = $1 (16)\n"
              "      [03] qa = $1 (16)\n"
              "End of Dump of QelVariableList ---------------------\n");
}

}  // namespace
