#include "ScrMsgQ/QelScriptMessageQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct Taken {
    std::string target, message;
};

// The texts are copied before FreeMessage, because the caller owns the message it was handed and
// its strings go with it.
std::optional<Taken> Take(QelScriptMessageQueue& queue)
{
    QelScriptMessage* m = queue.GetDueMessage();
    if (!m)
        return std::nullopt;
    Taken taken{m->m_pTargetName, m->m_pMessage};
    QelScriptMessageQueue::FreeMessage(m);
    return taken;
}

TEST(MessageQueue, DueMessagesComeOutInPostingOrder)
{
    QelManualClock clock(1000);
    QelScriptMessageQueue queue(clock.AsClock());
    EXPECT_FALSE(Take(queue));  // empty
    queue.Post("door", "open", 500);
    queue.Post("lamp", "on", 100);
    EXPECT_FALSE(Take(queue));  // nothing due yet
    EXPECT_EQ(queue.GetEntryCount(), 2);
    clock.Advance(100);
    auto first = Take(queue);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->target, "lamp");  // the later, shorter one alone is due
    // The clock stands at 1100, so bell is due at 1100 and door at 1500. At 1500 door still comes
    // out first: posting order decides between due messages, not due time.
    queue.Post("bell", "ring", 0);     // a delay of 0 is due at once
    clock.Advance(400);
    EXPECT_EQ(Take(queue)->target, "door");  // both due: the one posted first
    EXPECT_EQ(Take(queue)->target, "bell");
    EXPECT_FALSE(Take(queue));
    EXPECT_EQ(queue.GetSlotCount(), 16);  // the array never shrinks
}

TEST(MessageQueue, GrowsBySixteenAndGetEntryStopsAtTheCount)
{
    QelManualClock clock;
    QelScriptMessageQueue queue(clock.AsClock());
    EXPECT_EQ(queue.GetEntry(0), nullptr);
    // Sixteen posts fill the first block and the seventeenth opens a second, giving 32 slots.
    // Index 17 is then a slot without an entry and must read as null.
    for (int i = 0; i < 17; ++i)
        queue.Post("t", std::to_string(i).c_str(), 10);
    EXPECT_EQ(queue.GetSlotCount(), 32);
    ASSERT_NE(queue.GetEntry(16), nullptr);
    EXPECT_EQ(queue.GetEntry(16)->m_pMessage, "16");
    EXPECT_EQ(queue.GetEntry(17), nullptr);
    EXPECT_EQ(queue.GetEntry(-1), nullptr);
    queue.Clear();
    EXPECT_EQ(queue.GetEntryCount(), 0);
    EXPECT_EQ(queue.GetSlotCount(), 0);
    EXPECT_EQ(queue.Post(nullptr, "x", 0), TAV_FAILURE);
    EXPECT_EQ(queue.GetEntryCount(), 0);
}

TEST(MessageQueue, DueTimeAcrossTheClocksWrapIsStillAhead)
{
    QelManualClock clock(0xFFFFFF00u);
    QelScriptMessageQueue queue(clock.AsClock());
    queue.Post("t", "later", 0x200);  // due at 0x100 after the wrap
    EXPECT_FALSE(Take(queue));
    // The clock now reads 0xFF, one tick short. Comparing the raw numbers would have released the
    // message at once, since 0xFFFFFF00 is greater than 0x100.
    clock.Advance(0x1FF);
    EXPECT_FALSE(Take(queue));
    clock.Advance(1);
    EXPECT_TRUE(Take(queue));
}

TEST(MessageQueue, LongDelaysWaitTheirWholeTime)
{
    // Delays of half the clock's range and more, posted just before the wrap
    // and elsewhere: each comes out only when its whole delay has passed.
    struct {
        uint32_t start, delay;
    } cases[] = {
        {1000, 0x80000000u},
        {1000, 0xFFFFFFFFu},
        {0xFFFFFF00u, 0x80000000u},
        {0x7FFFFFFFu, 0xC0000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.delay);
        QelManualClock clock(c.start);
        QelScriptMessageQueue queue(clock.AsClock());
        queue.Post("t", "late", c.delay);
        queue.Post("t", "soon", 10);
        EXPECT_FALSE(Take(queue));
        clock.Advance(10);
        EXPECT_EQ(Take(queue)->message, "soon");
        clock.Advance(c.delay / 2);
        EXPECT_FALSE(Take(queue));
        clock.Advance(c.delay - c.delay / 2 - 11);
        EXPECT_FALSE(Take(queue));  // one millisecond short
        clock.Advance(1);
        auto late = Take(queue);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->message, "late");
    }
}

}  // namespace
