/*
 * Plays an animation table held in a resource: given a time, it finds the mipmap, sound or
 * collision box that is current. SetFrameTableID locks the table, checks it, preloads its sounds
 * and enters state 0; the GetFTblAtom methods then ask GetCurrentTrackChild for a track's child
 * and walk down from node to node to an atom inside the table. Asking can itself change the state,
 * since a state that has run out gives way to its successor there. Returned pointers lead into the
 * table, so they may be relied on only while the motor holds its lock.
 */
#include "FrameTbl/QelFrameTableMotor.h"

#include "QelCommon/QelErrorChannel.h"
#include "TavFormat.h"

#include <set>
#include <utility>

namespace {

// The child of an octant node, by octant number 0 to 17.
constexpr uint32_t OCTANT_GROUP_CHILD[18] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 3, 3, 4, 0, 2, 1, 1, 1};
// A sub-group tells apart octants that a group merges: 15, 16 and 17 all take child 1 of a group,
// but children 8, 1 and 2 of a sub-group. Octant 10 goes to child 3 of a group and, if that is a
// sub-group, on to its child 5.
constexpr uint32_t OCTANT_SUBGROUP_CHILD[18] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 6, 5, 4, 7, 0, 3, 8, 1, 2};

// The header words used here are the version at 4, the state count at 12, the palette ID at 16,
// the bitmap ID at 20 and the table's own ID at 24. One offset per state follows from 28 on.
constexpr uint32_t TABLE_HEADER = 28;
// A state begins with its slot count, duration, next state and sync type, 4 bytes each; then comes
// one offset per track, 0 for a track it lacks.
constexpr uint32_t STATE_SIZE = 16 + 4 * FTBL_TRACK_MAX;

uint32_t AtomSize(int type)
{
    switch (type) {
    case FTBL_OBJECT_MIPMAP:
        return FTBL_MIPMAP_SIZE;
    case FTBL_OBJECT_SOUND:
        return FTBL_SOUND_SIZE;
    case FTBL_OBJECT_COLBOX:
        return FTBL_COLBOX_SIZE;
    default:
        return 0;
    }
}

}  // namespace

// Without a manager the object still comes into being, but SetFrameTableID returns before it loads
// anything.
QelFrameTableMotor::QelFrameTableMotor(QelResourceManager* pManager) : m_pResourceManager(pManager)
{
    if (!pManager)
        QelReportError("QelFrameTableMotor needs a QelResourceManager\n");
}

QelFrameTableMotor::~QelFrameTableMotor()
{
    ReleaseResource();
}

QelFrameTableMotor::QelFrameTableMotor(const QelFrameTableMotor& other)
{
    *this = other;
}

// The old lock is given back before the members are overwritten, because ReleaseResource needs the
// old ID and manager. Assigning to itself must return early, or that release would wipe the source
// as well. The copy's own lock comes last, when all that TakeCopyLock reads has been copied.
QelFrameTableMotor& QelFrameTableMotor::operator=(const QelFrameTableMotor& other)
{
    if (this == &other)
        return *this;
    ReleaseResource();
    m_State = other.m_State;
    m_SubState = other.m_SubState;
    m_FrameTableID = other.m_FrameTableID;
    m_StartTime = other.m_StartTime;
    m_Reserved[0] = other.m_Reserved[0];
    m_Reserved[1] = other.m_Reserved[1];
    m_LastSoundChild = other.m_LastSoundChild;
    m_pTable = other.m_pTable;
    m_TableSize = other.m_TableSize;
    m_pState = other.m_pState;
    for (int k = 0; k < FTBL_TRACK_MAX; ++k)
        m_pTrack[k] = other.m_pTrack[k];
    m_pResourceManager = other.m_pResourceManager;
    TakeCopyLock();
    return *this;
}

void QelFrameTableMotor::TakeCopyLock()
{
    // The design copies the members alone; both copies would then release the
    // one lock. The copy takes its own.
    if (m_pTable && m_pResourceManager) {
        void* again = m_pResourceManager->GetResource(m_FrameTableID, QEL_CACHETIME_LOCK);
        // Another address, or null, means the copied pointer has no lock of its own behind it. A
        // lock just taken goes back and the copy is left without a table, while the state number
        // and start time stay as copied.
        if (again != m_pTable) {
            if (again)
                m_pResourceManager->ReleaseResource(m_FrameTableID);
            m_pTable = nullptr;
            m_TableSize = 0;
            m_FrameTableID = 0;
            m_pState = -1;
        }
    }
}

// Builds the number from single bytes, so neither alignment nor host byte order matters. A read
// out of range gives 0, which callers see as an absent offset or an empty count.
uint32_t QelFrameTableMotor::Word(uint64_t offset) const
{
    if (!m_pTable || !Fits(offset, 4))
        return 0;
    const uint8_t* p = m_pTable + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t QelFrameTableMotor::Half(uint64_t offset) const
{
    if (!m_pTable || !Fits(offset, 2))
        return 0;
    const uint8_t* p = m_pTable + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// m_FrameTableID must still be the ID the lock was taken with. A second call only resets the
// fields again, since m_pTable is null by then. m_State and m_StartTime are left alone.
void QelFrameTableMotor::ReleaseResource()
{
    if (m_pTable && m_pResourceManager)
        m_pResourceManager->ReleaseResource(m_FrameTableID);
    m_FrameTableID = 0;
    m_pTable = nullptr;
    m_TableSize = 0;
    m_pState = -1;
    for (auto& track : m_pTrack)
        track = -1;
}

// ---------------------------------------------------------------------------
// Checking a table

bool QelFrameTableMotor::CheckObject(uint32_t offset, int type, int depth, std::string* why) const
{
    // Bounds the recursion, whatever the offsets in the table say.
    if (depth > FTBL_MAX_DEPTH) {
        *why = TavFormat("nodes nested deeper than %d", FTBL_MAX_DEPTH);
        return false;
    }
    auto node = [&](bool subframe) {
        if (!Fits(offset, 8)) {
            *why = TavFormat("node at %u lies beyond the end", offset);
            return false;
        }
        // Kept in 64 bits so that 4 * count cannot wrap: a count of 0x40000000 would give 0 in 32
        // bits and pass as an empty list.
        uint64_t count = Word(offset + 4);
        if (!Fits(uint64_t(offset) + 8, 4 * count)) {
            *why = TavFormat("node at %u has %llu children beyond the end", offset, static_cast<unsigned long long>(count));
            return false;
        }
        // Child offsets count from the start of the node, whose type and count take up 8 bytes. A
        // smaller offset would land in the node's own head, and 0 would make the node its own
        // child.
        for (uint64_t i = 0; i < count; ++i)
            if (Word(offset + 8 + 4 * i) < 8) {
                *why = TavFormat("child %llu of the node at %u does not point forward", static_cast<unsigned long long>(i), offset);
                return false;
            }
        // GetFTblAtom2D_Orientation picks a child from 0 to 7, so all 8 must be there.
        if (type == FTBL_OBJECT_ORIENTATION && count < 8) {
            *why = TavFormat("orientation node at %u has %llu children instead of 8", offset, static_cast<unsigned long long>(count));
            return false;
        }
        if (subframe) {
            uint32_t size = AtomSize(Half(offset));
            // Only the first child's offset matters: the atoms of a sub-frame lie back to back
            // from there. PreloadTable steps through them that way, and callers get them as one
            // pointer and a count. Three sounds need 3 * FTBL_SOUND_SIZE bytes from the first one
            // on.
            if (count > 0 && size > 0 && !Fits(uint64_t(offset) + Word(offset + 8), count * size)) {
                *why = TavFormat("the %llu atoms of the sub-frame at %u lie beyond the end", static_cast<unsigned long long>(count), offset);
                return false;
            }
        }
        return true;
    };
    switch (type) {
    case FTBL_OBJECT_OCTANT_GROUP:
    case FTBL_OBJECT_ORIENTATION:
    case FTBL_OBJECT_OCTANT_SUBGROUP: {
        if (!node(false))
            return false;
        // The child list is known to be in range here, so the words read below are real and not
        // the 0 of a failed read.
        uint32_t count = Word(offset + 4);
        int childType = Half(offset);
        for (uint32_t i = 0; i < count; ++i)
            if (!CheckObject(offset + Word(offset + 8 + 4 * uint64_t(i)), childType, depth + 1, why))
                return false;
        return true;
    }
    case FTBL_OBJECT_SUBFRAME_0:
    case FTBL_OBJECT_SUBFRAME:
        return node(true);
    default:
        if (AtomSize(type) && !Fits(offset, AtomSize(type))) {
            *why = TavFormat("atom at %u lies beyond the end", offset);
            return false;
        }
        return true;
    }
}

// Goes through the states, their tracks and the tracks' children, and stops at the first fault.
// Offsets are relative at each level: a state counts from the table, a track from its state, a
// child from its node. With a state at 100, a track offset of 40 and a child offset of 16, the
// child is at 156.
bool QelFrameTableMotor::CheckTable(std::string* why) const
{
    if (!Fits(0, TABLE_HEADER)) {
        *why = "shorter than its header";
        return false;
    }
    uint64_t states = Word(12);
    if (!Fits(TABLE_HEADER, 4 * states)) {
        *why = TavFormat("%llu states do not fit", static_cast<unsigned long long>(states));
        return false;
    }
    for (uint64_t s = 0; s < states; ++s) {
        uint64_t state = Word(TABLE_HEADER + 4 * s);
        if (state == 0)
            continue;
        if (!Fits(state, STATE_SIZE)) {
            *why = TavFormat("state %llu lies beyond the end", static_cast<unsigned long long>(s));
            return false;
        }
        // The slots are later indexed by track number alone, so a state with another slot count
        // would be misread.
        if (Word(state) != FTBL_TRACK_MAX) {
            *why = TavFormat("state %llu has %u track slots instead of %d", static_cast<unsigned long long>(s),
                             Word(state), FTBL_TRACK_MAX);
            return false;
        }
        for (int k = 0; k < FTBL_TRACK_MAX; ++k) {
            uint64_t track = Word(state + 16 + 4 * uint64_t(k));
            if (track == 0)
                continue;
            uint64_t at = state + track;
            if (!Fits(at, 8)) {
                *why = TavFormat("track %d of state %llu lies beyond the end", k, static_cast<unsigned long long>(s));
                return false;
            }
            // A track is a node whose children have the track's child type.
            uint32_t count = Word(at + 4);
            if (!Fits(at + 8, 4 * uint64_t(count))) {
                *why = TavFormat("track %d of state %llu has children beyond the end", k, static_cast<unsigned long long>(s));
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t child = Word(at + 8 + 4 * uint64_t(i));
                if (child < 8) {
                    *why = TavFormat("child %u of track %d of state %llu does not point forward", i, k,
                                     static_cast<unsigned long long>(s));
                    return false;
                }
                // CheckObject takes 32-bit offsets, so a larger sum is refused before the cast
                // could cut it. The depth starts at 1, as it does in PreloadTable, because the
                // track itself is already a node.
                if (at + child > UINT32_MAX || !CheckObject(static_cast<uint32_t>(at + child), Half(at), 1, why))
                    return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Tables and states

void QelFrameTableMotor::SetFrameTableID(uint32_t id, uint32_t time, uint32_t cacheTime)
{
    // The ID already in use is not loaded again, only put back to state 0. A failed load leaves
    // m_FrameTableID at 0, so asking for the same ID once more makes a new attempt.
    if (id != m_FrameTableID) {
        if (!m_pResourceManager)
            return;
        ReleaseResource();
        if (id == 0)
            return;
        void* data = m_pResourceManager->GetResource(id, QEL_CACHETIME_LOCK);
        if (!data) {
            QelReportErrorF("cannot load frametable (ID %d)\n", static_cast<int>(id));
            return;
        }
        QelResourceEntry entry;
        m_pTable = static_cast<uint8_t*>(data);
        m_TableSize = m_pResourceManager->GetEntry(id, &entry) && entry.Size > 0 ? uint64_t(entry.Size) : 0;
        // Set before the checks, because ReleaseResource gives the lock back by this ID when one
        // of them fails.
        m_FrameTableID = id;
        int32_t version = Fits(4, 4) ? static_cast<int32_t>(Word(4)) : -1;
        if (version != FTBL_VERSION) {
            QelReportErrorF("Frametable $%X (%d) has invalid version (%d, current: %d)\n", id, static_cast<int>(id),
                            version, FTBL_VERSION);
            ReleaseResource();
            return;
        }
        std::string why;
        if (!CheckTable(&why)) {
            QelReportErrorF("Frametable $%X (%d) is damaged: %s\n", id, static_cast<int>(id), why.c_str());
            ReleaseResource();
            return;
        }
        // A mismatch is only reported; the table is used all the same.
        if (Word(24) != id)
            QelReportErrorF("Frametable $%X (%d) has different internal ID $%X (%d)\n", id, static_cast<int>(id), Word(24),
                            static_cast<int>(Word(24)));
        (void)cacheTime;  // sounds are preloaded with their own keep time
        PreloadTable();
    }
    SetState(0, time);
}

void QelFrameTableMotor::SetState(int state, uint32_t time)
{
    if (m_FrameTableID == 0)
        return;
    m_State = state;
    UpdateFTblStartInfo(time);
}

void QelFrameTableMotor::UpdateFTblStartInfo(uint32_t time)
{
    if (!m_pTable)
        return;
    // Forgets the last sound, so that the first sound child of the state entered is handed out
    // even if the previous state ended on the same index.
    m_LastSoundChild = -1;
    uint32_t count = Word(12);
    // A negative number, one past the last state and an empty slot all end up as offset 0. Each of
    // them costs the motor its table, and a new SetFrameTableID is needed to get it back.
    uint32_t offset = m_State >= 0 && uint32_t(m_State) < count ? Word(TABLE_HEADER + 4 * uint64_t(m_State)) : 0;
    if (offset == 0) {
        QelReportErrorF("invalid state %d in frametable (ID $%X)\n", m_State, m_FrameTableID);
        ReleaseResource();
        return;
    }
    // Must be set before a zero duration is replaced below, as SetStateDuration writes to the
    // state at m_pState.
    m_pState = offset;
    uint32_t sync = Word(offset + 12);
    // Only sync type 1 runs by the clock. Types 2 and 3 are accepted but leave m_StartTime as it
    // was, and GetCurrentTrackChild gives no child for them.
    if (sync == 1) {
        m_StartTime = time;
        if (Word(offset + 4) == 0) {
            QelReportErrorF("m_State %d of frametable $%X (%d) has invalid duration ZERO\n", m_State, m_FrameTableID,
                            static_cast<int>(m_FrameTableID));
            SetStateDuration(1);
        }
    } else if (sync != 2 && sync != 3) {
        QelReportErrorF("invalid sync type %d in state %d of frametable (ID $%X)\n", static_cast<int>(sync), m_State,
                        m_FrameTableID);
        ReleaseResource();
    }
}

uint32_t QelFrameTableMotor::GetStateDuration() const
{
    return m_pTable && m_pState >= 0 ? Word(uint64_t(m_pState) + 4) : 0;
}

// The answer is also 0 when there is no current state, so 0 alone does not prove that state 0
// comes next.
int QelFrameTableMotor::GetNextState() const
{
    return m_pTable && m_pState >= 0 ? static_cast<int>(Word(uint64_t(m_pState) + 8)) : 0;
}

// Writes into the table itself, so every motor whose m_pTable holds the same address sees the new
// duration, copies included. A duration of 300 is stored as the bytes 2C 01 00 00, the order in
// which Word reads them.
void QelFrameTableMotor::SetStateDuration(uint32_t duration)
{
    if (!m_pTable || m_pState < 0)
        return;
    if (duration == 0)
        duration = 1;
    uint8_t* p = m_pTable + m_pState + 4;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(duration >> (8 * i));
}

int QelFrameTableMotor::GetStateCount() const
{
    return m_pTable ? static_cast<int>(Word(12)) : 0;
}

uint32_t QelFrameTableMotor::GetDefaultBitmapID() const
{
    return m_pTable ? Word(20) : 0;
}

uint32_t QelFrameTableMotor::GetDefaultPaletteID() const
{
    return m_pTable ? Word(16) : 0;
}

// ---------------------------------------------------------------------------
// Walking to atoms

bool QelFrameTableMotor::ChildOf(uint32_t node, uint32_t index, Object* child) const
{
    if (index >= Word(node + 4))
        return false;
    // The offset is relative to the node, and one type applies to all its children. Callers may
    // pass the offset of the very object being filled, because node is a copy taken before the
    // write.
    child->offset = node + Word(node + 8 + 4 * uint64_t(index));
    child->type = Half(node);
    return true;
}

// Spreads the duration of the state evenly over the track's n children: with 4 children and a
// duration of 1000, 600 elapsed give 4 * 600 / 1000 = child 2. Once the duration is over, a
// different next state is entered at `time` and the loop looks again, now with nothing elapsed and
// so at child 0. A state that names itself as the next one repeats instead.
bool QelFrameTableMotor::GetCurrentTrackChild(int track, uint32_t time, Object* child)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!m_pTable || m_pState < 0)
            return false;
        uint64_t state = uint64_t(m_pState);
        uint32_t trackOffset = Word(state + 16 + 4 * uint64_t(track));
        if (trackOffset == 0)
            return false;
        uint32_t node = static_cast<uint32_t>(state + trackOffset);
        m_pTrack[track] = node;
        uint64_t n = Word(node + 4);
        if (n == 0)
            return false;
        uint32_t sync = Word(state + 12);
        if (sync == 2 || sync == 3)
            return false;
        if (sync != 1) {
            QelReportErrorF("invalid sync type %d in state %d of frametable (ID $%X)\n", static_cast<int>(sync), m_State,
                            m_FrameTableID);
            ReleaseResource();
            return false;
        }
        // Unsigned, so a clock that wraps around is bridged: from 0xFFFFFFF0 to 0x10 it yields 32.
        uint32_t elapsed = time - m_StartTime;
        uint32_t duration = std::max<uint32_t>(Word(state + 4), 1);
        uint64_t index;
        if (elapsed < duration) {
            index = n * elapsed / duration;  // 64-bit: n times the elapsed time may not fit 32 bits
        } else {
            int next = GetNextState();
            if (next != m_State) {
                // The new state may turn out invalid and cost the motor its table, which is why
                // each pass tests m_pTable and m_pState again.
                SetState(next, time);
                continue;
            }
            elapsed %= duration;
            index = n * elapsed / duration;
            // Only the sound track moves the start time on to the current round: with start 1000,
            // duration 500 and time 2200, the 1200 elapsed leave 200 and the start becomes 2000.
            // If another track did this, the sound track would miss the new round, keep its last
            // child, and a track with a single sound would fall silent.
            if (track == FTBL_TRACK_SOUND) {
                m_StartTime = time - elapsed;
                m_LastSoundChild = -1;
            }
        }
        if (track == FTBL_TRACK_SOUND) {
            if (static_cast<int64_t>(index) == m_LastSoundChild)
                return false;  // each sound child is handed out once while it is current
            m_LastSoundChild = static_cast<int>(index);
        }
        return ChildOf(node, static_cast<uint32_t>(index), child);
    }
    return false;
}

// Takes the track's child only when it is itself a box; nodes in between are not followed.
const QelFrameTableAtomColBox* QelFrameTableMotor::GetFTblAtomColBox(uint32_t time)
{
    Object o;
    if (!GetCurrentTrackChild(FTBL_TRACK_COLLISION_BOX, time, &o) || o.type != FTBL_OBJECT_COLBOX)
        return nullptr;
    return reinterpret_cast<const QelFrameTableAtomColBox*>(m_pTable + o.offset);
}

const QelFrameTableAtomSound* QelFrameTableMotor::GetFTblAtomSound(int* count, uint32_t time)
{
    *count = 1;
    Object o;
    // This marks the child as handed out even if the walk below finds no sound. A second call at
    // the same time therefore gives null, which here means nothing new to play.
    if (!GetCurrentTrackChild(FTBL_TRACK_SOUND, time, &o))
        return nullptr;
    // Each sub-frame passed replaces *count, so it ends as the number of atoms that begin at the
    // returned one.
    for (int depth = 0; o.type == FTBL_OBJECT_SUBFRAME && depth <= FTBL_MAX_DEPTH; ++depth) {
        *count = static_cast<int>(Word(o.offset + 4));
        if (!ChildOf(o.offset, 0, &o))
            return nullptr;
    }
    if (o.type != FTBL_OBJECT_SOUND)
        return nullptr;
    return reinterpret_cast<const QelFrameTableAtomSound*>(m_pTable + o.offset);
}

const QelFrameTableAtomMipmap* QelFrameTableMotor::GetFTblAtom2D(int* count, uint32_t time)
{
    *count = 1;
    Object o;
    if (!GetCurrentTrackChild(FTBL_TRACK_2D, time, &o))
        return nullptr;
    for (int depth = 0; depth <= FTBL_MAX_DEPTH; ++depth) {
        switch (o.type) {
        // There is no angle to go by, so the first direction stands for all of them. Octant nodes
        // fall to the default and give null.
        case FTBL_OBJECT_ORIENTATION:
            if (!ChildOf(o.offset, 0, &o))
                return nullptr;
            break;
        case FTBL_OBJECT_SUBFRAME:
            *count = static_cast<int>(Word(o.offset + 4));
            if (!ChildOf(o.offset, 0, &o))
                return nullptr;
            break;
        case FTBL_OBJECT_MIPMAP:
            return reinterpret_cast<const QelFrameTableAtomMipmap*>(m_pTable + o.offset);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

const QelFrameTableAtomMipmap* QelFrameTableMotor::GetFTblAtom2D_Octant(int*, int octant, uint32_t time)
{
    Object o;
    if (!GetCurrentTrackChild(FTBL_TRACK_2D, time, &o))
        return nullptr;
    // Tested after the track has been asked, so the state can advance even when the octant is out
    // of range.
    if (octant < 0 || octant > 17)
        return nullptr;
    for (int depth = 0; depth <= FTBL_MAX_DEPTH; ++depth) {
        switch (o.type) {
        case FTBL_OBJECT_OCTANT_GROUP:
            // CheckTable sets no minimum number of children for octant nodes. ChildOf refuses an
            // index beyond the count, so a smaller node gives null for some octants.
            if (!ChildOf(o.offset, OCTANT_GROUP_CHILD[octant], &o))
                return nullptr;
            break;
        case FTBL_OBJECT_OCTANT_SUBGROUP:
            if (!ChildOf(o.offset, OCTANT_SUBGROUP_CHILD[octant], &o))
                return nullptr;
            break;
        case FTBL_OBJECT_MIPMAP:
            return reinterpret_cast<const QelFrameTableAtomMipmap*>(m_pTable + o.offset);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

const QelFrameTableAtomMipmap* QelFrameTableMotor::GetFTblAtom2D_Orientation(int* count, uint16_t* angle, uint32_t time)
{
    *count = 1;
    // The direction the found picture stands for. It reaches *angle only together with a mipmap,
    // so a null result leaves *angle as it was, though *count may have changed. It is 0 when no
    // orientation node lies on the way.
    uint16_t snapped = 0;
    Object o;
    if (!GetCurrentTrackChild(FTBL_TRACK_2D, time, &o))
        return nullptr;
    for (int depth = 0; depth <= FTBL_MAX_DEPTH; ++depth) {
        switch (o.type) {
        case FTBL_OBJECT_OCTANT_GROUP:
        case FTBL_OBJECT_OCTANT_SUBGROUP:
            snapped = 0;
            if (!ChildOf(o.offset, 0, &o))
                return nullptr;
            break;
        case FTBL_OBJECT_ORIENTATION: {
            // Angles are cut into steps of 4096, half a direction each. 12287 gives (2 + 1) / 2 =
            // 1, an angle of 8192, while 12288 gives (3 + 1) / 2 = 2, an angle of 16384. From
            // 61440 on the division yields 8, which the last step turns back into direction 0.
            uint32_t direction = ((*angle / 4096u + 1u) / 2u) % 8u;  // the nearest of 8 directions
            snapped = static_cast<uint16_t>(direction * 8192u);
            if (!ChildOf(o.offset, direction, &o))
                return nullptr;
            break;
        }
        case FTBL_OBJECT_SUBFRAME_0:
        case FTBL_OBJECT_SUBFRAME:
            *count = static_cast<int>(Word(o.offset + 4));
            if (!ChildOf(o.offset, 0, &o))
                return nullptr;
            break;
        case FTBL_OBJECT_MIPMAP:
            *angle = snapped;
            return reinterpret_cast<const QelFrameTableAtomMipmap*>(m_pTable + o.offset);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Preloading

void QelFrameTableMotor::PreloadTable()
{
    if (!m_pResourceManager) {
        QelReportError("QelResourceManager must be available\n");
        return;
    }
    // Nodes shared by several parents are walked once.
    std::set<std::pair<uint32_t, int>> seen;
    // Descends through the nodes by the same relative offsets as CheckTable, which must have
    // accepted the table first. The type belongs to the key in `seen` because the same offset
    // reached under another type is read differently.
    struct Walker {
        QelFrameTableMotor& motor;
        std::set<std::pair<uint32_t, int>>& seen;
        void Walk(uint32_t offset, int type, int depth)
        {
            if (depth > FTBL_MAX_DEPTH || !seen.insert({offset, type}).second)
                return;
            switch (type) {
            case FTBL_OBJECT_OCTANT_GROUP:
            case FTBL_OBJECT_ORIENTATION:
            case FTBL_OBJECT_OCTANT_SUBGROUP: {
                uint32_t count = motor.Word(offset + 4);
                for (uint32_t i = 0; i < count; ++i) {
                    Object child;
                    if (motor.ChildOf(offset, i, &child))
                        Walk(child.offset, child.type, depth + 1);
                }
                break;
            }
            case FTBL_OBJECT_SUBFRAME: {
                int atomType = motor.Half(offset);
                // Other atom types, collision boxes among them, get size 0 and are left out: they
                // lead to no sound.
                uint32_t size = atomType == FTBL_OBJECT_MIPMAP ? FTBL_MIPMAP_SIZE
                                : atomType == FTBL_OBJECT_SOUND ? FTBL_SOUND_SIZE
                                                                : 0;
                uint32_t count = motor.Word(offset + 4);
                if (size == 0 || count == 0)
                    break;
                uint64_t atom = uint64_t(offset) + motor.Word(offset + 8);
                for (uint32_t i = 0; i < count; ++i, atom += size)
                    Walk(static_cast<uint32_t>(atom), atomType, depth + 1);
                break;
            }
            case FTBL_OBJECT_SOUND: {
                // A sound atom begins with the resource ID of its sound, 0 for none. The pointer
                // returned by GetResource is dropped, since the call is made only to have the
                // sound loaded ahead of its use.
                uint32_t sound = motor.Word(offset);
                if (sound != 0)
                    motor.m_pResourceManager->GetResource(sound, FTBL_SOUND_PRELOAD_KEEP);
                break;
            }
            default:
                break;
            }
        }
    } walker{*this, seen};
    // Covers every state and not just the one about to start, so that a later change of state
    // finds its sounds already requested.
    uint32_t states = Word(12);
    for (uint32_t s = 0; s < states; ++s) {
        uint64_t state = Word(TABLE_HEADER + 4 * uint64_t(s));
        if (state == 0)
            continue;
        for (int k = 0; k < FTBL_TRACK_MAX; ++k) {
            uint32_t track = Word(state + 16 + 4 * uint64_t(k));
            if (track == 0)
                continue;
            uint32_t node = static_cast<uint32_t>(state + track);
            uint32_t count = Word(node + 4);
            for (uint32_t i = 0; i < count; ++i) {
                Object child;
                if (ChildOf(node, i, &child))
                    walker.Walk(child.offset, child.type, 1);
            }
        }
    }
}
