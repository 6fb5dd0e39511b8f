/*
 * Checks text formatting, number scanning, carriage return removal and the millisecond clock
 * through their free functions. Locale and time source are process-wide, so a test that changes
 * one puts it back before it ends.
 */
#include "TavFormat.h"

#include <clocale>
#include <gtest/gtest.h>

TEST(Format, LongTextsHaveNoFixedLimit)
{
    std::string big(5000, 'x');
    std::string text = TavFormat("<%s>", big.c_str());
    ASSERT_EQ(text.size(), 5002u);
    EXPECT_EQ(text.front(), '<');
    EXPECT_EQ(text.back(), '>');
}

TEST(Format, NumbersUseTheCLocaleWhateverTheUserSet)
{
    // A locale with a decimal comma, when the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that previous points to.
    std::string saved = previous ? previous : "C";
    bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(TavFormat("%lf", 1.5), "1.500000");
    double value = 0;
    EXPECT_TRUE(TavScanDouble("2.25", &value));
    EXPECT_DOUBLE_EQ(value, 2.25);
    EXPECT_FALSE(TavScanDouble("abc", &value));
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!haveComma)
        GTEST_LOG_(INFO) << "no de_DE locale here; checked in the C locale only";
}

#include "TavTime.h"

TEST(Format, CarriageReturnsAreDroppedAndNothingElse)
{
    EXPECT_EQ(TavWithoutCarriageReturns("one\r\ntwo\r\n\r\nthree\rfour\n"), "one\ntwo\n\nthreefour\n");
    EXPECT_EQ(TavWithoutCarriageReturns(""), "");
    // The explicit lengths keep the zero byte in the strings; a plain literal would end at it.
    EXPECT_EQ(TavWithoutCarriageReturns(std::string("a\0\rb", 4)), std::string("a\0b", 3));
}

TEST(Time, TimerMeasuresAndTestsCanInjectTheClock)
{
    QelPhysicalTimer timer;
    EXPECT_GE(timer.GetTickGranularity(), 1u);
    uint32_t now = 4294967290u;
    TavSetTimeSource([&] { return now; });
    EXPECT_EQ(TavGetTime(), 4294967290u);
    // 4294967290 + 10 is 4294967300, which less 2^32 leaves 4.
    now += 10;  // wraps
    EXPECT_EQ(timer.GetTime(), 4u);
    TavSetTimeSource({});
    EXPECT_LT(TavGetTime(), 3600u * 1000u);
}
