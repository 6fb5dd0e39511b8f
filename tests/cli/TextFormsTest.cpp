// The two forms in which the command line writes names: JSON strings, which
// must parse and give the same bytes back, and terminal text, which must show
// every control character instead of obeying it.
#include "JsonCheck.h"
#include "RzJson.h"
#include "RzTerminalText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string RoundTrip(const std::string& bytes)
{
    const std::string quoted = RzJsonWriter::Quote(bytes);
    if (!jsoncheck::IsJson(quoted))
        return "<not JSON: " + quoted + ">";
    return jsoncheck::Bytes(jsoncheck::Parse(quoted).get<std::string>());
}

TEST(JsonStrings, AnyBytesParseAndComeBackTheSame)
{
    const std::vector<std::string> cases = {
        "", "plain", "quote \" and \\ backslash", "\n\r\t\b\f\x01\x1f\x7f", std::string("nul\0byte", 8),
        "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // well-formed: kept as UTF-8
        "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf",  // overlong
        "\xed\xa0\x80", "\xed\xbf\xbf",   // surrogates
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff\xfe",  // beyond U+10FFFF, never lead bytes
        "\xe2\x82", "\xf0\x9f\x98", "\xc3", "\x80\xbf",  // cut short, lone continuations
        "\xee\xbe\x80", "\xee\xbf\xbf", "\xee\xbd\xbf",  // U+EF80, U+EFFF (stand for bytes) and U+EF7F
        "\xee\xbe\x80\x80", "a\xc3(\xee\xbe\x80\xc3\xa9\x1b[31m",
    };
    for (const std::string& c : cases)
        EXPECT_EQ(RoundTrip(c), c) << RzJsonWriter::Quote(c);
    // Every byte alone, and many mixed strings.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(RoundTrip(std::string(1, char(b))), std::string(1, char(b))) << b;
    uint32_t x = 7;
    for (int n = 0; n < 2000; ++n) {
        std::string s;
        for (int i = 0; i < 12; ++i, x = x * 1103515245u + 12345u)
            s += char((x >> 16) % 4 == 0 ? 0xEE : x >> 24);
        ASSERT_EQ(RoundTrip(s), s) << RzJsonWriter::Quote(s);
    }
}

TEST(JsonStrings, WellFormedTextIsWrittenAsItIs)
{
    EXPECT_EQ(RzJsonWriter::Quote("h\xc3\xa9ro \xf0\x9f\x98\x80"), "\"h\xc3\xa9ro \xf0\x9f\x98\x80\"");
    EXPECT_EQ(RzJsonWriter::Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(RzJsonWriter::Quote("\xff\xee\xbe\x80"), "\"\\uefff\\uefee\\uefbe\\uef80\"");
}

TEST(TerminalText, ControlCharactersAndStrayBytesAreShownNotObeyed)
{
    struct Case {
        std::string text;
        bool keepLayout;
        std::string shown;
    } cases[] = {
        {"hero.bmp", false, "hero.bmp"},
        {"h\xc3\xa9ro \xe2\x82\xac\xf0\x9f\x98\x80", false, "h\xc3\xa9ro \xe2\x82\xac\xf0\x9f\x98\x80"},
        {"red\x1b[31m bell\x07 del\x7f nul" + std::string(1, '\0'), false, "red\\x1b[31m bell\\x07 del\\x7f nul\\x00"},
        {"csi\xc2\x9b" "2J nbsp\xc2\xa0", false, "csi\\xc2\\x9b" "2J nbsp\xc2\xa0"},
        {"bad\xff\xc3(\xed\xa0\x80", false, "bad\\xff\\xc3(\\xed\\xa0\\x80"},
        {"cut\xe2\x82", false, "cut\\xe2\\x82"},
        {"line\nfeed\ttab\rreturn", false, "line\\x0afeed\\x09tab\\x0dreturn"},
        {"line\nfeed\ttab\rreturn", true, "line\nfeed\ttab\\x0dreturn"},
        {"crlf\r\nline\r\n", true, "crlf\r\nline\r\n"},
        {"crlf\r\n", false, "crlf\\x0d\\x0a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RzTerminalSafe(c.text, c.keepLayout), c.shown) << c.text;
}

}  // namespace
