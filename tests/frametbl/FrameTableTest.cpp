/*
 * Checks what a frame table motor hands out over time and how it treats unusable tables. A test
 * builds a table in memory, stores its bytes in the fake source under an ID and gives that ID to a
 * motor, which loads it through the resource manager. Atoms are told apart by the number in their
 * first word, and the manager's user count shows whether a table is still held. Asking for a
 * picture can move the motor to its next state, so the order and times of the calls matter.
 */
#include "FrameTableBuilder.h"
#include "../resmanag/FakeSource.h"

#include "FrameTbl/QelFrameTableMotor.h"
#include "QelCommon/QelErrorChannel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the atom's first word, where the builder puts a mipmap's marker or a sound's ID. The
// builder writes the low byte first, so the number comes back unchanged only on a little-endian
// host. The atom must not be null.
uint32_t Marker(const void* atom)
{
    uint32_t v;
    std::memcpy(&v, atom, 4);
    return v;
}

class FrameTable : public ::testing::Test {
protected:
    FrameTable() : manager(clock.AsClock())
    {
        manager.Initialise();
        manager.SetSource(&source);
    }
    // Runs before the members are destroyed, so the source and the clock still exist. The motors
    // are locals of the test bodies and are gone by then.
    ~FrameTable() override { manager.Shutdown(); }
    void Add(uint32_t id, const CFrameTableBuilder& table) { source.resources[id] = table.Text(); }

    // Two states: state 0 lasts 1000 with 4 mipmaps (markers 10..13) and goes
    // to state 1, which lasts 500 with 2 mipmaps (20, 21) and loops; state 0
    // also has two sounds.
    CFrameTableBuilder TimedTable(uint32_t id)
    {
        // The header is 7 words plus 2 state offsets, 28 + 8 = 36 bytes, so s0 lands at 36, s1 at
        // 72 and track0 at 108. DamagedTablesAreRefused relies on state 0 being at 36.
        CFrameTableBuilder t(id, 2);
        uint32_t s0 = t.State(0, 1000, 1);
        uint32_t s1 = t.State(1, 500, 1);
        uint32_t track0 = t.Node(FTBL_OBJECT_MIPMAP, 4);
        t.SetTrack(s0, FTBL_TRACK_2D, track0);
        // Mipmap appends its words before SetChild runs, so the child lies after its node and the
        // stored offset is positive.
        for (uint32_t i = 0; i < 4; ++i)
            t.SetChild(track0, i, t.Mipmap(10 + i));
        uint32_t sounds = t.Node(FTBL_OBJECT_SOUND, 2);
        t.SetTrack(s0, FTBL_TRACK_SOUND, sounds);
        t.SetChild(sounds, 0, t.Sound(501));
        t.SetChild(sounds, 1, t.Sound(502));
        uint32_t track1 = t.Node(FTBL_OBJECT_MIPMAP, 2);
        t.SetTrack(s1, FTBL_TRACK_2D, track1);
        t.SetChild(track1, 0, t.Mipmap(20));
        t.SetChild(track1, 1, t.Mipmap(21));
        return t;
    }

    // Returns 0 when there is no picture, so tables read through this need markers other than 0.
    uint32_t Picture(QelFrameTableMotor& motor, uint32_t time)
    {
        int count = 0;
        const QelFrameTableAtomMipmap* atom = motor.GetFTblAtom2D(&count, time);
        return atom ? Marker(atom) : 0;
    }

    // The manager's constructor takes the clock, so the clock must be declared first. Destruction
    // runs backwards, so the manager goes before the source it points to.
    QelManualClock clock;
    CFakeSource source;
    QelResourceManager manager;
    QelErrorCapture errors;
};

TEST_F(FrameTable, ChildrenFollowTimeAndStatesAdvance)
{
    Add(900, TimedTable(900));
    source.resources[501] = "s1";
    source.resources[502] = "s2";
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(900, 5000, QEL_CACHETIME_LOCK);
    ASSERT_EQ(motor.GetFrameTableID(), 900u);
    EXPECT_EQ(errors.Text(), "");
    EXPECT_EQ(manager.GetUserCount(900), 1);
    EXPECT_EQ(motor.GetStateCount(), 2);
    EXPECT_EQ(motor.GetDefaultPaletteID(), 77u);
    EXPECT_EQ(motor.GetDefaultBitmapID(), 88u);
    // The sounds were preloaded.
    EXPECT_NE(manager.GetResource(501, QEL_CACHETIME_QUERY), nullptr);
    EXPECT_NE(manager.GetResource(502, QEL_CACHETIME_QUERY), nullptr);

    struct Step {
        uint32_t time;
        uint32_t marker;
        int state;
    } steps[] = {
        {5000, 10, 0}, {5249, 10, 0}, {5250, 11, 0}, {5999, 13, 0},
        {6000, 20, 1},                // switches, state 1 starts at 6000
        {6499, 21, 1}, {7250, 21, 1},  // loops: elapsed 1250 is 250 into the state
    };
    // The times must rise, because a call can switch the state for the calls after it. Four
    // mipmaps share 1000, 250 each: 5249 is 249 into the state, index 0; 5250 gives index 1; 5999
    // gives 999 / 250 = 3, marker 13.
    for (const auto& s : steps) {
        EXPECT_EQ(Picture(motor, s.time), s.marker) << s.time;
        EXPECT_EQ(motor.GetState(), s.state) << s.time;
    }
    // Looping leaves the start time alone. At 7250 the remainder 1250 % 500 = 250 picks the second
    // of two mipmaps.
    EXPECT_EQ(motor.GetStartTime(), 6000u);
}

TEST_F(FrameTable, EachSoundIsHandedOutOnce)
{
    Add(900, TimedTable(900));
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(900, 0, QEL_CACHETIME_LOCK);
    int count = 0;
    // Two sounds share 1000, so the second is due at 500. At 100 the first is still the current
    // one but has been handed out, hence null.
    const QelFrameTableAtomSound* sound = motor.GetFTblAtomSound(&count, 0);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(Marker(sound), 501u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(motor.GetFTblAtomSound(&count, 100), nullptr);
    EXPECT_EQ(Marker(motor.GetFTblAtomSound(&count, 500)), 502u);
    EXPECT_EQ(motor.GetFTblAtomSound(&count, 999), nullptr);
    EXPECT_EQ(motor.GetFTblAtomColBox(10), nullptr);  // no collision track
}

TEST_F(FrameTable, OrientationSnapsToEightDirections)
{
    CFrameTableBuilder t(901, 1);
    uint32_t s = t.State(0, 100, 0);
    uint32_t track = t.Node(FTBL_OBJECT_ORIENTATION, 1);
    t.SetTrack(s, FTBL_TRACK_2D, track);
    uint32_t orientation = t.Node(FTBL_OBJECT_SUBFRAME, 8);
    t.SetChild(track, 0, orientation);
    // Each direction is a sub-frame of two mipmaps back to back.
    std::vector<uint32_t> frames;
    for (uint32_t d = 0; d < 8; ++d)
        frames.push_back(t.Node(FTBL_OBJECT_MIPMAP, 2));
    for (uint32_t d = 0; d < 8; ++d) {
        t.SetChild(orientation, d, frames[d]);
        uint32_t first = t.Mipmap(100 + d);
        // Nothing may be appended between the two mipmaps: the second is addressed as first +
        // FTBL_MIPMAP_SIZE, which must match the 20 bytes Mipmap writes.
        t.Mipmap(200 + d);
        t.SetChild(frames[d], 0, first);
        t.SetChild(frames[d], 1, first + FTBL_MIPMAP_SIZE);
    }
    Add(901, t);
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(901, 0, QEL_CACHETIME_LOCK);
    struct Case {
        uint16_t angle;
        uint32_t marker;
        uint16_t snapped;
    } cases[] = {{0, 100, 0}, {65535, 100, 0}, {4095, 100, 0}, {4096, 101, 8192}, {61440, 100, 0}, {32768, 104, 32768}};
    // A direction spans 65536 / 8 = 8192, with the borders halfway. 4095 goes down to 0 and 4096
    // up to 8192, marker 101; 61440 + 4096 = 65536 wraps to direction 0. The call overwrites the
    // angle, so each case passes a copy.
    for (const auto& c : cases) {
        uint16_t angle = c.angle;
        int count = 0;
        const QelFrameTableAtomMipmap* atom = motor.GetFTblAtom2D_Orientation(&count, &angle, 10);
        ASSERT_NE(atom, nullptr) << c.angle;
        EXPECT_EQ(Marker(atom), c.marker) << c.angle;
        EXPECT_EQ(angle, c.snapped) << c.angle;
        EXPECT_EQ(count, 2) << c.angle;
    }
}

TEST_F(FrameTable, OctantsSelectThroughBothTables)
{
    CFrameTableBuilder t(902, 1);
    uint32_t s = t.State(0, 100, 0);
    uint32_t track = t.Node(FTBL_OBJECT_OCTANT_GROUP, 1);
    t.SetTrack(s, FTBL_TRACK_2D, track);
    uint32_t group = t.Node(FTBL_OBJECT_OCTANT_SUBGROUP, 6);
    t.SetChild(track, 0, group);
    uint32_t sub[2] = {t.Node(FTBL_OBJECT_MIPMAP, 10), t.Node(FTBL_OBJECT_MIPMAP, 10)};
    // Even entries share sub[0], markers 0 to 9, and odd ones sub[1], markers 100 to 109. A marker
    // thus shows both choices: 108 is child 8 under an odd entry.
    for (uint32_t i = 0; i < 6; ++i)
        t.SetChild(group, i, sub[i % 2]);
    for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t j = 0; j < 10; ++j)
            t.SetChild(sub[g], j, t.Mipmap(100 * g + j));
    Add(902, t);
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(902, 0, QEL_CACHETIME_LOCK);
    int count = 0;
    struct Case {
        int octant;
        uint32_t marker;  // 0: none
    } cases[] = {{13, 0 * 100 + 0}, {15, 100 + 8}, {9, 100 + 6}, {0, 100 + 9}, {18, 0}, {-1, 0}};
    for (const auto& c : cases) {
        const QelFrameTableAtomMipmap* atom = motor.GetFTblAtom2D_Octant(&count, c.octant, 10);
        // Marker 0 is a real picture for octant 13, so absence is told by the null pointer, not by
        // the marker.
        if (c.octant < 0 || c.octant > 17) {
            EXPECT_EQ(atom, nullptr) << c.octant;
            continue;
        }
        ASSERT_NE(atom, nullptr) << c.octant;
        EXPECT_EQ(Marker(atom), c.marker) << c.octant;
    }
    // The orientation walk takes the first child of octant nodes.
    uint16_t angle = 4096;
    EXPECT_EQ(Marker(motor.GetFTblAtom2D_Orientation(&count, &angle, 10)), 0u);
    // No orientation node lies on this path, so the angle becomes 0 and not the 8192 that 4096
    // would snap to.
    EXPECT_EQ(angle, 0);
}

TEST_F(FrameTable, VersionIDAndDurationMessages)
{
    Add(903, CFrameTableBuilder(903, 0, 3));
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(903, 0, QEL_CACHETIME_LOCK);
    EXPECT_EQ(motor.GetFrameTableID(), 0u);
    EXPECT_EQ(errors.Text(), "Frametable $387 (903) has invalid version (3, current: 4)\n");
    EXPECT_EQ(manager.GetUserCount(903), 0);
    errors.Clear();

    CFrameTableBuilder zero(999, 1);  // internal ID differs: a warning only
    zero.State(0, 0, 0);
    Add(904, zero);
    motor.SetFrameTableID(904, 0, QEL_CACHETIME_LOCK);
    EXPECT_EQ(motor.GetFrameTableID(), 904u);
    EXPECT_EQ(errors.Text(), "Frametable $388 (904) has different internal ID $3E7 (999)\n"
                             "m_State 0 of frametable $388 (904) has invalid duration ZERO\n");
    // A duration of 0 becomes 1, both from the table and through SetStateDuration.
    EXPECT_EQ(motor.GetStateDuration(), 1u);
    motor.SetStateDuration(0);
    EXPECT_EQ(motor.GetStateDuration(), 1u);
    motor.SetStateDuration(250);
    EXPECT_EQ(motor.GetStateDuration(), 250u);

    errors.Clear();
    // No resource 905 exists. The failed load still gives up the table held before, so 904 loses
    // its user.
    motor.SetFrameTableID(905, 0, QEL_CACHETIME_LOCK);
    EXPECT_EQ(errors.Text(), "cannot load frametable (ID 905)\n");
    EXPECT_EQ(motor.GetFrameTableID(), 0u);
    EXPECT_EQ(manager.GetUserCount(904), 0);
}

TEST_F(FrameTable, SameIDRestartsWithoutReloadAndCopiesLockOnTheirOwn)
{
    Add(900, TimedTable(900));
    {
        // The inner scope destroys both motors before the user count is read again.
        QelFrameTableMotor motor(&manager);
        motor.SetFrameTableID(900, 100, QEL_CACHETIME_LOCK);
        EXPECT_EQ(Picture(motor, 1200), 20u);  // state 1 starts at that call's time
        EXPECT_EQ(motor.GetState(), 1);
        int loads = source.loads;
        // Setting the ID already held rewinds to state 0 with the new start time, without a load
        // or a second lock. The copy made below takes over that start, so 5250 is 250 into state
        // 0, marker 11.
        motor.SetFrameTableID(900, 5000, QEL_CACHETIME_LOCK);
        EXPECT_EQ(source.loads, loads);
        EXPECT_EQ(motor.GetState(), 0);
        EXPECT_EQ(motor.GetStartTime(), 5000u);
        EXPECT_EQ(manager.GetUserCount(900), 1);
        QelFrameTableMotor copy(motor);
        EXPECT_EQ(manager.GetUserCount(900), 2);
        EXPECT_EQ(Picture(copy, 5250), 11u);
    }
    EXPECT_EQ(manager.GetUserCount(900), 0);
    // Sounds 501 and 502 have no resource in this test, so the empty text also shows that this is
    // not reported.
    EXPECT_EQ(errors.Text(), "");
}

TEST_F(FrameTable, DamagedTablesAreRefused)
{
    // The state count 0x40000000 times 4 bytes wraps to 0 in 32 bits, so it also tests the width
    // of the size arithmetic.
    struct Case {
        const char* name;
        void (*damage)(CFrameTableBuilder&);
    } cases[] = {
        {"truncated", [](CFrameTableBuilder& t) { t.Bytes().resize(60); }},
        {"state count", [](CFrameTableBuilder& t) { t.Put(12, 0x40000000); }},
        {"state beyond end", [](CFrameTableBuilder& t) { t.Put(28, 0x7FFFFFF0); }},
        {"track slots", [](CFrameTableBuilder& t) { t.Put(t.Size() > 36 ? 36 : 0, 9); }},
        {"child not forward", [](CFrameTableBuilder& t) {
             // The first picture track's first child offset becomes 0.
             uint32_t state = 36;
             // Reads the picture track's offset from slot 3 of state 0: 108 - 36 = 72. The two low
             // bytes are enough for so small a table.
             uint32_t trackOffset = t.Bytes()[state + 16 + 12] | t.Bytes()[state + 16 + 13] << 8;
             t.Put(state + trackOffset + 8, 0);
         }},
        {"child count", [](CFrameTableBuilder& t) {
             uint32_t state = 36;
             uint32_t trackOffset = t.Bytes()[state + 16 + 12] | t.Bytes()[state + 16 + 13] << 8;
             // In 32 bits, 8 + 4 * 0xFFFFFFFF wraps to 4, which would look like a node that fits.
             t.Put(state + trackOffset + 4, 0xFFFFFFFF);
         }},
    };
    for (const auto& c : cases) {
        // A fresh table for each case keeps one damage from adding to the next.
        CFrameTableBuilder t = TimedTable(910);
        c.damage(t);
        Add(910, t);
        errors.Clear();
        QelFrameTableMotor motor(&manager);
        motor.SetFrameTableID(910, 0, QEL_CACHETIME_LOCK);
        EXPECT_EQ(motor.GetFrameTableID(), 0u) << c.name;
        EXPECT_NE(errors.Text().find("Frametable $38E (910) is damaged: "), std::string::npos) << c.name << errors.Text();
        EXPECT_EQ(manager.GetUserCount(910), 0) << c.name;
        int count;
        EXPECT_EQ(motor.GetFTblAtom2D(&count, 10), nullptr) << c.name;
        manager.ReleaseIdleEntries();  // the next case loads its own bytes
    }
}

TEST_F(FrameTable, NestingIsCapped)
{
    // Octant groups nested 20 deep.
    CFrameTableBuilder t(920, 1);
    uint32_t s = t.State(0, 100, 0);
    uint32_t node = t.Node(FTBL_OBJECT_OCTANT_GROUP, 1);
    t.SetTrack(s, FTBL_TRACK_2D, node);
    // Each child is appended after its parent, so the offsets stay forward and in range and depth
    // alone causes the refusal.
    for (int depth = 0; depth < 20; ++depth) {
        uint32_t child = t.Node(FTBL_OBJECT_OCTANT_GROUP, 1);
        t.SetChild(node, 0, child);
        node = child;
    }
    t.SetChild(node, 0, t.Mipmap(1));
    Add(920, t);
    QelFrameTableMotor motor(&manager);
    motor.SetFrameTableID(920, 0, QEL_CACHETIME_LOCK);
    EXPECT_EQ(motor.GetFrameTableID(), 0u);
    EXPECT_EQ(errors.Text(), "Frametable $398 (920) is damaged: nodes nested deeper than 16\n");
}

}  // namespace
