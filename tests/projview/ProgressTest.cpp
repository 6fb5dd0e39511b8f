/*
 * Checks how CProgress turns nested Descend and Ascend calls into a fraction, and when that
 * fraction reaches a window. Descend opens a level with the number of steps announced for it, and
 * closing a leaf adds that leaf's share of the whole. The scripted interface records the window's
 * positions and can cancel at a chosen one; it is created before the progress objects and so
 * outlives them.
 */
#include "ProjView/Progress.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Opens `leaves` leaves under one level and records the fraction after each.
std::vector<double> Leaves(CProgress& progress, int leaves)
{
    std::vector<double> seen;
    progress.Descend(leaves);
    for (int i = 0; i < leaves; ++i) {
        progress.Descend(0);
        progress.Ascend();
        seen.push_back(progress.GetProgress());
    }
    progress.Ascend();
    return seen;
}

}  // namespace

TEST(Progress, LeavesAddTheirShareAndInnerLevelsAddNothing)
{
    CTavScriptedUi ui;
    CProgress one;
    EXPECT_EQ(Leaves(one, 4), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_DOUBLE_EQ(one.GetProgress(), 1.0);
    EXPECT_EQ(one.GetCurrentLevel(), -1);

    CProgress two;
    two.Descend(2);
    // Two halves of five leaves make each leaf worth 0.1, so the first five reach 0.5 and closing
    // their level adds nothing.
    std::vector<double> first = Leaves(two, 5);
    EXPECT_NEAR(first.back(), 0.5, 1e-12);
    Leaves(two, 5);
    two.Ascend();
    EXPECT_NEAR(two.GetProgress(), 1.0, 1e-12);

    // More leaves than announced never pass 1.
    CProgress over;
    over.Descend(2);
    for (int i = 0; i < 5; ++i) {
        over.Descend(0);
        over.Ascend();
    }
    EXPECT_DOUBLE_EQ(over.GetProgress(), 1.0);
}

TEST(Progress, DeepLevelsAndEmptyLevelZeroCountNothing)
{
    CTavScriptedUi ui;
    CProgress deep;
    deep.Descend(2);
    for (int level = 1; level < 20; ++level)
        deep.Descend(1);
    for (int level = 1; level < 20; ++level)
        deep.Ascend();  // the leaf at level 19 and the levels from 16 on count nothing
    EXPECT_EQ(deep.GetCurrentLevel(), 0);
    EXPECT_DOUBLE_EQ(deep.GetProgress(), 0.0);
    // This leaf lies directly under the level of 2, so it counts one half.
    deep.Descend(0);
    deep.Ascend();
    EXPECT_DOUBLE_EQ(deep.GetProgress(), 0.5);

    CProgress empty;
    // A level announced with 0 has no share to hand out, so its leaf must leave the fraction at 0
    // and open no window.
    empty.Descend(0);
    empty.Descend(0);
    empty.Ascend();
    empty.Ascend();
    EXPECT_DOUBLE_EQ(empty.GetProgress(), 0.0);
    EXPECT_FALSE(empty.HasWindow());
}

TEST(Progress, WindowAppearsOnlyForCountedWorkAndCancelThrows)
{
    CTavScriptedUi ui;
    {
        CProgress quiet("Quiet");
        quiet.Descend(1);
        quiet.Descend(1);
        quiet.Descend(1);
        quiet.Descend(1);
        quiet.Descend(1);
        quiet.Descend(0);  // the only leaf is counted at level 4
        quiet.Ascend();
        EXPECT_FALSE(quiet.HasWindow());
    }
    EXPECT_TRUE(ui.ProgressLog().empty());

    {
        CProgress shown("Loading...");
        Leaves(shown, 2);
        EXPECT_TRUE(shown.HasWindow());
    }
    EXPECT_EQ(ui.ProgressLog(), (std::vector<std::string>{"open: Loading...", "position: 50", "position: 100", "close"}));

    ui.Clear();
    ui.CancelProgressAt(2);
    CProgress cancelled;
    cancelled.Descend(3);
    cancelled.Descend(0);
    cancelled.Ascend();
    cancelled.Descend(0);
    // The cancel comes with the second position, so the second Ascend throws and the first does
    // not.
    EXPECT_THROW(cancelled.Ascend(), CProgressException);
    EXPECT_TRUE(cancelled.IsCancelled());

    ui.Clear();
    ui.CancelProgressAt(1);
    CProgress uninterrupted;
    uninterrupted.DisableCancel();
    EXPECT_NO_THROW(Leaves(uninterrupted, 3));
    EXPECT_TRUE(uninterrupted.IsCancelled());
    EXPECT_DOUBLE_EQ(uninterrupted.GetProgress(), 1.0);
}
