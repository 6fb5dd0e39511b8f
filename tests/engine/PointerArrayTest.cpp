/*
 * Checks how a string array grows, copies parts of strings, answers an index past its end and
 * gives up its slots when cleared.
 */
#include "QelCommon/QelErrorChannel.h"
#include "ptrarray/QelPointerArray.h"

#include <gtest/gtest.h>

TEST(StringArray, GrowsBySixteenAndCopiesSubstrings)
{
    QelStringArray array;
    EXPECT_TRUE(array.IsConsistent());
    // The start offset cycles through 0, 1 and 2: entry 0 is "ab", and entry 16 starts at 16 % 3 =
    // 1, which gives "bc".
    for (int i = 0; i < 17; ++i)
        array.AddSubstring(&"abcdef"[i % 3], 2);
    EXPECT_EQ(array.GetEntryCount(), 17);
    EXPECT_EQ(array.GetSlotCount(), 32);
    EXPECT_STREQ(array.GetString(0), "ab");
    EXPECT_STREQ(array.GetString(16), "bc");
    EXPECT_EQ(array.Get(17), nullptr);
    // More than 16 slots: clearing frees the slot array too.
    array.Clear();
    EXPECT_EQ(array.GetSlotCount(), 0);
    // One entry takes a single block of 16 slots, and clearing keeps a block of that size for
    // reuse.
    array.Add("x");
    array.Clear();
    EXPECT_EQ(array.GetSlotCount(), 16);
    EXPECT_TRUE(array.IsConsistent());
}
