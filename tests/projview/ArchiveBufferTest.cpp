/*
 * Checks the text format of project files at the level of single tokens: values in brackets,
 * numbers, begin and end marks, the version with its compact or verbose form, and resource IDs by
 * name. A CArchiveBuffer works on a CTavArchive, which loads when built from a string and stores
 * when built from a pointer to one. Reading errors come out as CArchiveException with a cause
 * number, writing errors as CArchiveWriteException with the field's name. The write tests feed
 * their output to a second buffer where both directions have to agree.
 */
#include "ProjFixture.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObSeams.h"
#include "TavScriptedUi.h"

#include "ProjView/Progress.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// One row of the read table. With cause -1 only expected is compared; with any other cause only
// cause and message are, and expected stays empty.
struct ReadCase {
    const char* label;
    std::string input;
    char op;               // S string, I int, D double, B begin mark, E end mark
    std::string expected;  // the value read, as text
    int cause;             // -1: no error
    std::string message;   // the beginning of the message box text on error
};

// Runs one read and gives its result as text, so that strings, numbers and marks fit in the same
// table. An error leaves as an exception, and the caller deals with it.
std::string RunRead(CArchiveBuffer& ar, char op)
{
    std::string value;
    switch (op) {
    case 'S': ar.ScanArchiveString(value); return value;
    case 'I': return std::to_string(ar.ScanForInt());
    case 'D': return TavFormat("%g", ar.ScanForDouble());
    case 'B': return std::to_string(ar.ReadSerializationID(1));
    case 'E': return std::to_string(ar.ReadSerializationID(0));
    }
    // Reached only by an operation letter that the switch does not know; the "?" then fails the
    // comparison.
    return "?";
}

}  // namespace

TEST(ArchiveBufferRead, TokensNumbersAndMarks)
{
    // These two lengths stand on either side of the limit: a value of 254 characters is read, one
    // of 255 is refused.
    const std::string x254(254, 'x'), x255(255, 'x');
    const ReadCase cases[] = {
        {"empty value", "<>", 'S', "", -1, ""},
        {"254 characters", "<" + x254 + ">", 'S', x254, -1, ""},
        {"255 characters", "<" + x255 + ">", 'S', "", 6, "Unexpected token format at token '" + x255 + "'"},
        {"end inside a token", "  <abc", 'S', "", 3, "unexpected end-of-file"},
        {"no token at all", "free text only\n", 'S', "", 3, "Error in ScanForOneOf(): end-of-file"},
        {"zero byte ends the data", std::string("ab\0<5>", 6), 'S', "", 3, "Error in ScanForOneOf()"},
        {"square brackets hold > and )", "[a>b)c]", 'S', "a>b)c", -1, ""},
        {"parentheses", "(p q)", 'S', "p q", -1, ""},
        {"braces", "{<in>}", 'S', "<in>", -1, ""},
        {"end of children", "\n  [last] ", 'S', "last", -1, ""},
        {"comment skipped", "// a comment, with: words\n<5> ", 'I', "5", -1, ""},
        {"verbose name skipped", "    ArchiveVersion = <31>\n", 'I', "31", -1, ""},
        {"atoi leading number", "<12abc>", 'I', "12", -1, ""},
        {"atoi letters", "<abc>", 'I', "0", -1, ""},
        {"atoi blanks and sign", "< -3>", 'I', "-3", -1, ""},
        {"atoi plus", "<+4>", 'I', "4", -1, ""},
        {"atoi empty", "<>", 'I', "0", -1, ""},
        {"double", "<1.500000> ", 'D', "1.5", -1, ""},
        {"double that does not convert", "<x1>", 'D', "", 6, "Cannot convert string 'x1' to a double"},
        {"begin mark", "<@+7>", 'B', "7", -1, ""},
        {"begin mark as end", "<@+7>", 'E', "", 5, "Project file is corrupt. Wrong serialization token: <@+7>"},
        {"end mark", "<@-7>", 'E', "7", -1, ""},
        {"mark number 0", "<@+0>", 'B', "", 5, "Project file is corrupt. Invalid serialization ID token: <@+0>"},
        {"mark too short", "<@+>", 'B', "", 5, "Project file is corrupt. Invalid serialization ID token: <@+>"},
        {"mark without @", "<x+7>", 'B', "", 5, "Project file is corrupt. Invalid serialization ID token: <x+7>"},
        {"mark without number", "<@+z>", 'B', "", 5, "Project file is corrupt. Invalid serialization ID token: <@+z>"},
        {"mark with wrong sign", "<@*7>", 'B', "", 5, "Project file is corrupt. Wrong serialization token: <@*7>"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh scripted user for each row, so that the number of boxes speaks for this row
        // alone.
        CTavScriptedUi ui;
        CTavArchive archive(c.input);
        CArchiveBuffer ar(&archive);
        if (c.cause < 0) {
            EXPECT_EQ(RunRead(ar, c.op), c.expected);
            EXPECT_TRUE(ui.Boxes().empty());
            continue;
        }
        try {
            RunRead(ar, c.op);
            ADD_FAILURE() << "no error";
        } catch (CArchiveException& e) {
            // The table expects 3 where the data ends too early, 5 for a bad serialization mark,
            // and 6 for a value that is too long or is not a double.
            EXPECT_EQ(e.m_cause, c.cause);
            ASSERT_EQ(ui.Boxes().size(), 1u);
            // Only the beginning is compared, so a row can leave out the rest of the message.
            EXPECT_EQ(ui.BoxTexts()[0].substr(0, c.message.size()), c.message);
        }
    }
}

TEST(ArchiveBufferRead, GetSerializationIDAcceptsZero)
{
    CTavScriptedUi ui;
    // The mark is passed in as text, so no archive is needed. Number 0 is accepted here, while
    // ReadSerializationID refuses the same mark in the table above.
    CArchiveBuffer ar(nullptr);
    EXPECT_EQ(ar.GetSerializationID(1, "@+0"), 0u);
    EXPECT_EQ(ar.GetSerializationID(0, "@-12"), 12u);
}

TEST(ArchiveBufferRead, SkipToEndMarkLeavesTheRestUnread)
{
    CTavScriptedUi ui;
    // Skipping to 7 has to pass the end marks of 8 and 70 and also the begin mark of 7; it stops
    // behind <@-7>. Comparing only the first digit would stop at <@-70>, and the next value would
    // not be "rest".
    std::string text = "<@+8> <v> <@-8> <w> <@-70> <@+7> <@-7> <rest>";
    CTavArchive archive(text);
    CArchiveBuffer ar(&archive);
    ar.SkipToSerializationID(7);
    std::string value;
    ar.ScanArchiveString(value);
    EXPECT_EQ(value, "rest");
    // No end mark 9 follows, so the search runs into the end of the data and throws.
    EXPECT_THROW(ar.SkipToSerializationID(9), CArchiveException);
}

TEST(ArchiveBufferRead, BlockBoundariesAndExactMultipleOf4096)
{
    CTavScriptedUi ui;
    for (size_t size : {size_t(8192), size_t(12288)}) {
        // A token across the first block boundary and one ending the data exactly.
        std::string text(4090, ' ');
        // The bracket opens at offset 4090 and the letters take 4091 to 4096, so the last "s" is
        // the first byte of the second block.
        text += "<across> ";
        // Fills up with blanks and leaves 6 characters for "<last>". For 8192 the text is 4099
        // long by now, so 4087 blanks follow.
        text += std::string(size - text.size() - 6, ' ');
        text += "<last>";
        ASSERT_EQ(text.size() % 4096, 0u) << size;
        CTavArchive archive(text);
        CArchiveBuffer ar(&archive);
        std::string value;
        ar.ScanArchiveString(value);
        EXPECT_EQ(value, "across");
        ar.ScanArchiveString(value);
        EXPECT_EQ(value, "last");
        // Asked twice, because the end must go on giving 0 even when the data fills its last block
        // completely.
        EXPECT_EQ(ar.GetChar(), 0);
        EXPECT_EQ(ar.GetChar(), 0);
    }
}

TEST(ArchiveBufferRead, TokenLimitsHoldWhereverABlockEnds)
{
    // The reader copies values a block at a time: the length limit, the zero
    // byte and the closing bracket must count the same, and leave the reader
    // at the same place, when a block ends before, inside or just after a value.
    const std::string x254(254, 'x'), x255(255, 'x');
    struct Case {
        std::string value;
        int cause;  // -1: read as given
    };
    // The length 5 is given because the literal would otherwise end at its zero byte. That byte
    // ends the data for the reader, so the cause is 3, as at a real end of file.
    const Case cases[] = {{"", -1}, {x254, -1}, {x255, 6}, {std::string("ab\0cd", 5), 3}};
    // The value begins at start + 1. With 254 characters, start 3841 puts the closing bracket on
    // offset 4096, the first byte of the next block, and 3842 puts the last character there. Start
    // 4095 leaves only the opening bracket in the first block.
    for (const Case& c : cases)
        for (size_t start : {size_t(3800), size_t(3841), size_t(3842), size_t(4000), size_t(4094), size_t(4095)}) {
            SCOPED_TRACE(std::to_string(c.value.size()) + " at " + std::to_string(start));
            CTavScriptedUi ui;
            std::string text = std::string(start, ' ') + "<" + c.value + "> <next>";
            CTavArchive archive(text);
            CArchiveBuffer ar(&archive);
            std::string value;
            if (c.cause < 0) {
                ar.ScanArchiveString(value);
                EXPECT_EQ(value, c.value);
                ar.ScanArchiveString(value);
                EXPECT_EQ(value, "next");
                continue;
            }
            try {
                ar.ScanArchiveString(value);
                ADD_FAILURE() << "no error";
            } catch (CArchiveException& e) {
                EXPECT_EQ(e.m_cause, c.cause);
            }
            // A load that recovers reads on from just after what was refused.
            ar.ScanArchiveString(value);
            EXPECT_EQ(value, "next");
        }
}

TEST(ArchiveBufferRead, NewerVersionAsksAndDefaultsToNo)
{
    // The argument of ReadArchiveVersion is the highest version that loads without a question: 31
    // passes silently, 32 asks. Refusing gives -1, and GetArchiveVersion then gives -1 as well.
    struct {
        std::string text;
        std::initializer_list<TavAnswer> answers;
        int expected;
        size_t questions;
    } cases[] = {
        {"ArchiveVersion = <31>\n", {}, 31, 0},
        {"<31> ", {}, 31, 0},
        {"<32> ", {TavAnswer::Yes}, 32, 1},
        {"<32> ", {TavAnswer::No}, -1, 1},
        {"<32> ", {}, -1, 1},  // nobody answers: the safe default No
    };
    for (auto& c : cases) {
        CTavScriptedUi ui;
        ui.Answer(c.answers);
        CTavArchive archive(c.text);
        CArchiveBuffer ar(&archive);
        EXPECT_EQ(ar.ReadArchiveVersion(31), c.expected) << c.text;
        EXPECT_EQ(ar.GetArchiveVersion(), c.expected);
        // An ASSERT, since the text of the first box is looked up next and exists only if a
        // question was asked.
        ASSERT_EQ(ui.Boxes().size(), c.questions);
        if (c.questions == 1) {
            EXPECT_EQ(ui.BoxTexts()[0], "This file has a higher version number (32) than understood by this program "
                                        "(31).\n Do you want try loading it anyway?");
        }
    }
}

// The version token tells the form of the file and where its comment lines
// end: a named version is the verbose form, its name is not a comment.
TEST(ArchiveBufferRead, VersionTellsTheFormAndTheCommentLines)
{
    // An equals sign counts only on the line of the version token: "// a = b" and "// ends with ="
    // remain comments. The header stops after the last comment line, so the blanks before
    // "Version" are not part of it.
    struct {
        std::string text;
        TavFileForm form;
        std::string header;
    } cases[] = {
        {"// notes\n//\nArchiveVersion = <31>\n", TavFileForm::verbose, "// notes\n//\n"},
        {"// notes\n//\n<31> ", TavFileForm::compact, "// notes\n//\n"},
        {"ArchiveVersion=<31>", TavFileForm::verbose, ""},
        {"// a = b\n  Version =  \t<31>", TavFileForm::verbose, "// a = b\n"},
        {"// ends with =\n<31>", TavFileForm::compact, "// ends with =\n"},
        {"<31>", TavFileForm::compact, ""},
    };
    for (auto& c : cases) {
        CTavScriptedUi ui;
        CTavArchive archive(c.text);
        CArchiveBuffer ar(&archive);
        // The version is read first, because the form and the header are found out while reading
        // it.
        EXPECT_EQ(ar.ReadArchiveVersion(31), 31) << c.text;
        EXPECT_EQ(ar.ReadForm(), c.form) << c.text;
        EXPECT_EQ(ar.ReadHeader(), c.header) << c.text;
    }
}

TEST(ArchiveBufferWrite, CompactAndVerboseForms)
{
    CTavScriptedUi ui;
    for (int verbose : {0, 1}) {
        std::string out;
        CTavArchive archive(&out);
        CArchiveBuffer ar(&archive);
        // Verbose adds names, indentation and line breaks; the bracketed values are the same in
        // both forms.
        ar.SetVerbose(verbose);
        ar.WriteArchiveVersion(31);
        // The last argument is the number of blanks before the name, used in the verbose form
        // only: 4 here, 2 for Scale below.
        ar.WriteInt(-1, "ArchiveIndex", 4);
        ar.WriteToken("abc", "Name", 4);
        ar.WriteDouble(1.5, "Scale", 2);
        // Without a name the verbose form still indents the value, but it writes no equals sign
        // and ends with a blank instead of a line break.
        ar.WriteInt(3, nullptr, 4);
        ar.WriteToken("free");
        ar.WriteSerializationID(1, 7);
        ar.WriteSerializationID(0, 7);
        // WriteString formats and writes the text as it stands. Unless the caller supplies
        // brackets, as in the next line, the result is not a token.
        ar.WriteString("%s!", "x");
        ar.WriteString("<%d>", 12);
        EXPECT_EQ(ar.GetArchiveVersion(), 31);
        if (verbose) {
            EXPECT_EQ(out, "ArchiveVersion = <31>\n    ArchiveIndex = <-1>\n    Name = <abc>\n  Scale = <1.500000>\n"
                           "    <3> <free> <@+7><@-7>x!<12>");
        } else {
            EXPECT_EQ(out, "<31> <-1> <abc><1.500000> <3> <free> <@+7><@-7>x!<12>");
        }

        // Both forms read back the same.
        CTavArchive in(out);
        CArchiveBuffer reader(&in);
        EXPECT_EQ(reader.ReadArchiveVersion(31), 31);
        EXPECT_EQ(reader.ScanForInt(), -1);
        std::string value;
        reader.ScanArchiveString(value);
        EXPECT_EQ(value, "abc");
        EXPECT_DOUBLE_EQ(reader.ScanForDouble(), 1.5);
        EXPECT_EQ(reader.ScanForInt(), 3);
        reader.ScanArchiveString(value);
        EXPECT_EQ(value, "free");
        EXPECT_EQ(reader.ReadSerializationID(1), 7u);
        EXPECT_EQ(reader.ReadSerializationID(0), 7u);
    }
}

TEST(ArchiveBufferWrite, RefusesWhatCouldNotBeReadBack)
{
    CTavScriptedUi ui;
    // A value may have at most 254 characters and must leave at least one of the four closing
    // brackets unused. A name must hold no opening bracket, since the reader would take it for the
    // start of a value.
    struct {
        std::string value;
        const char* name;
        bool fails;
    } cases[] = {
        {std::string(254, 'a'), "Name", false},
        {std::string(255, 'a'), "Name", true},
        {"a>b", "Name", false},      // written in another bracket kind
        {"a>])}b", "Name", true},    // no bracket kind holds it
        {"a(b[c{d", "Name", false},  // opening characters inside a value are fine
        {"ok", "Bad(name", true},    // but not in the free text of the verbose name
    };
    for (auto& c : cases) {
        for (int verbose : {0, 1}) {
            std::string out;
            CTavArchive archive(&out);
            CArchiveBuffer ar(&archive);
            ar.SetVerbose(verbose);
            bool failed = false;
            try {
                ar.WriteToken(c.value.c_str(), c.name, 4);
            } catch (CArchiveWriteException& e) {
                failed = true;
                EXPECT_EQ(e.m_Field, c.name);
            }
            // A compact value has no name in the file, so only the value counts there.
            bool expected = c.fails && (verbose || std::string(c.name) == "Name");
            EXPECT_EQ(failed, expected) << c.value.substr(0, 10) << " verbose " << verbose;
        }
    }
    std::string out;
    CTavArchive archive(&out);
    CArchiveBuffer ar(&archive);
    // A token without a name follows the same rule: with all four closing brackets inside, no kind
    // is left for it.
    EXPECT_THROW(ar.WriteToken(">)]}"), CArchiveWriteException);
    // Comments are free text too, and an opening bracket in one would be read as a token.
    EXPECT_THROW(CArchiveBuffer::CheckFreeText("x <y", "comment"), CArchiveWriteException);
}

TEST(ArchiveBufferWrite, ValueHoldingAClosingBracketIsWrittenInAnotherKindAndReadsBack)
{
    CTavScriptedUi ui;
    // The kinds are tried in the order < [ ( { and the first whose closing bracket is not in the
    // value is used. "a>]b" rules out the first two and gets round ones.
    struct {
        const char* value;
        const char* compact;
    } cases[] = {
        {"a)]}", "<a)]}>"},
        {"a>b", "[a>b]"},
        {"a>]b", "(a>]b)"},
        {"a>)]b", "{a>)]b}"},
    };
    for (auto& c : cases) {
        for (int verbose : {0, 1}) {
            std::string out;
            {
                CTavArchive archive(&out);
                CArchiveBuffer ar(&archive);
                ar.SetVerbose(verbose);
                ar.WriteToken(c.value, "Name", 4);
                ar.WriteToken(c.value);
            }
            // Written with a name, the compact token has no blank behind it and the verbose one
            // ends its line. The second token has no name and ends with a blank in both forms.
            std::string named = verbose ? std::string("    Name = ") + c.compact + "\n" : c.compact;
            EXPECT_EQ(out, named + c.compact + " ") << c.value << " verbose " << verbose;
            CTavArchive archive(out);
            CArchiveBuffer reader(&archive);
            std::string value;
            for (int i = 0; i < 2; ++i) {
                reader.ScanArchiveString(value);
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

TEST_F(ProjectTest, ResourceIDsAreWrittenAndResolvedByName)
{
    {
        // Without SetRoot there is no project to look the name up in. The call fails before it
        // takes a character, which is why the next GetChar gives the opening bracket.
        const std::string text = "<ID_BMP_1000>";
        CTavArchive archive(text);
        CArchiveBuffer ar(&archive);
        unsigned id = 5;
        std::string name;
        EXPECT_EQ(ar.ScanResourceID(id, name, 1), TAV_FAILURE);  // no project: nothing read
        EXPECT_EQ(ar.GetChar(), '<');
    }
    NewProject();
    CDObFile* file = AddFile(Group("Bitmap"), "hero", "hero.bmp");
    ASSERT_NE(file, nullptr);
    // Pins down the ID and name of the first file, because the expected texts below are written
    // with them.
    ASSERT_EQ(file->GetIDName(), "ID_BMP_1000");

    std::string out;
    CTavArchive archive(&out);
    CArchiveBuffer ar(&archive);
    ar.SetRoot(m_pRoot);
    ar.SetVerbose(1);
    ar.WriteResourceID(1000, "Palette");
    ar.WriteResourceID(4711, "Palette");  // unknown: the empty value
    EXPECT_EQ(out, "        Palette = <ID_BMP_1000>\n        Palette = <>\n");

    // The two written lines serve the first two reads. The three unknown names serve the last
    // three: with 0 as the last argument the read fails; with 1 the answer decides, and only Yes
    // gives success.
    std::string text = out + "<ID_NOPE> <ID_NOPE> <ID_NOPE>";
    CTavArchive in(text);
    CArchiveBuffer reader(&in);
    reader.SetRoot(m_pRoot);
    unsigned id = 0;
    std::string name;
    EXPECT_EQ(reader.ScanResourceID(id, name, 1), TAV_SUCCESS);
    EXPECT_EQ(id, 1000u);
    EXPECT_EQ(reader.ScanResourceID(id, name, 1), TAV_SUCCESS);  // empty name: no ID, no question
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(reader.ScanResourceID(id, name, 0), TAV_FAILURE);
    m_Ui.Answer({TavAnswer::Yes});
    EXPECT_EQ(reader.ScanResourceID(id, name, 1), TAV_SUCCESS);
    EXPECT_EQ(reader.ScanResourceID(id, name, 1), TAV_FAILURE);  // unanswered: No
    EXPECT_NE(m_Ui.Messages().find("   Warning: file uses unknown resource ID 'ID_NOPE'\n"), std::string::npos);
    EXPECT_EQ(m_Ui.BoxTexts().back(), "Danger: file uses unknown resource ID 'ID_NOPE'. \r\nDo you want to continue?\n");
}

TEST(ArchiveBufferWrite, FormattedTextHasNoLengthLimitAndTheBufferIsNotCopied)
{
    // A copy would delete the progress reporter twice.
    static_assert(!std::is_copy_constructible_v<CArchiveBuffer> && !std::is_copy_assignable_v<CArchiveBuffer>);
    CTavScriptedUi ui;
    std::string out;
    CTavArchive archive(&out);
    CArchiveBuffer ar(&archive);
    // Far longer than the 254 characters a value may have. That limit belongs to tokens and does
    // not apply to formatted text.
    std::string comment(5000, 'c');
    ar.WriteString("// %s\n", comment.c_str());
    EXPECT_EQ(out, "// " + comment + "\n");
    // The title is looked at between descend and ascend, while the progress step is open; a
    // storing archive shows "Storing...".
    ar.ProgressDescend(1, nullptr);
    EXPECT_EQ(ar.GetProgress()->GetTitle(), "Storing...");
    ar.ProgressAscend();
}
