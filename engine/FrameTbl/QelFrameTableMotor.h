// Plays one frame table: a compiled resource of states, each lasting a fixed
// time and naming the state that follows, with up to five tracks (collision
// box, sound, 2D picture and two more) whose children are chosen by the time
// elapsed in the state. The table is locked in the resource manager while the
// motor plays it.
//
// Layout (little-endian 32-bit words unless noted; offsets count from the start
// of the structure that holds them):
//   table:  +4 version (4), +12 state count, +16 palette ID, +20 bitmap ID,
//           +24 internal ID, +28 state offsets (0: no state)
//   state:  +0 track slots (5), +4 duration, +8 next state, +12 sync type,
//           +16 five track offsets (0: no track)
//   node:   +0 16-bit child type, +4 child count, +8 child offsets
// Everything is checked against the resource's size when the table is taken;
// a table that does not hold together is refused.
#pragma once

#include "ResManag/QelResourceManager.h"

#include <cstdint>

enum enumFTblTrackType {
    FTBL_TRACK_COLLISION_BOX = 0,
    FTBL_TRACK_SOUND = 2,
    FTBL_TRACK_2D = 3,
    FTBL_TRACK_MAX = 5,
};

enum enumFTblObjectType {
    FTBL_OBJECT_OCTANT_GROUP = 11,
    FTBL_OBJECT_ORIENTATION = 12,
    FTBL_OBJECT_OCTANT_SUBGROUP = 13,
    FTBL_OBJECT_SUBFRAME_0 = 20,
    FTBL_OBJECT_SUBFRAME = 21,
    FTBL_OBJECT_COLBOX = 23,
    FTBL_OBJECT_MIPMAP = 24,
    FTBL_OBJECT_SOUND = 26,
};

inline constexpr int32_t FTBL_VERSION = 4;
inline constexpr uint32_t FTBL_MIPMAP_SIZE = 20;
inline constexpr uint32_t FTBL_SOUND_SIZE = 12;
inline constexpr uint32_t FTBL_COLBOX_SIZE = 16;  // four words; the motor does not read them
inline constexpr uint32_t FTBL_SOUND_PRELOAD_KEEP = 61440;
inline constexpr int FTBL_MAX_DEPTH = 16;

// Atoms as the motor hands them out: pointers into the locked table.
struct QelFrameTableAtomMipmap {
    uint8_t m_Bytes[FTBL_MIPMAP_SIZE];
};
struct QelFrameTableAtomSound {
    uint8_t m_Bytes[FTBL_SOUND_SIZE];  // first word: the sound's resource ID
};
struct QelFrameTableAtomColBox {
    uint8_t m_Bytes[FTBL_COLBOX_SIZE];
};

class QelFrameTableMotor {
public:
    explicit QelFrameTableMotor(QelResourceManager* pManager);
    ~QelFrameTableMotor();
    // A copy takes a lock of its own on the table, so that each copy's release
    // balances its own request.
    QelFrameTableMotor(const QelFrameTableMotor& other);
    QelFrameTableMotor& operator=(const QelFrameTableMotor& other);

    int GetState() const { return m_State; }
    int GetSubState() const { return m_SubState; }
    void SetSubState(int subState) { m_SubState = subState; }
    uint32_t GetFrameTableID() const { return m_FrameTableID; }
    uint32_t GetStartTime() const { return m_StartTime; }
    QelResourceManager* GetResourceManager() const { return m_pResourceManager; }
    void SetResourceManager(QelResourceManager* pManager) { m_pResourceManager = pManager; }

    void SetFrameTableID(uint32_t id, uint32_t time, uint32_t cacheTime);
    void SetState(int state, uint32_t time);
    uint32_t GetStateDuration() const;
    int GetNextState() const;
    // 0 counts as 1: a state must last at least one clock unit.
    void SetStateDuration(uint32_t duration);
    int GetStateCount() const;
    uint32_t GetDefaultBitmapID() const;
    uint32_t GetDefaultPaletteID() const;

    const QelFrameTableAtomColBox* GetFTblAtomColBox(uint32_t time);
    const QelFrameTableAtomSound* GetFTblAtomSound(int* count, uint32_t time);
    const QelFrameTableAtomMipmap* GetFTblAtom2D(int* count, uint32_t time);
    const QelFrameTableAtomMipmap* GetFTblAtom2D_Octant(int* count, int octant, uint32_t time);
    const QelFrameTableAtomMipmap* GetFTblAtom2D_Orientation(int* count, uint16_t* angle, uint32_t time);

    enumOK CheckConsistency() const { return TAV_SUCCESS; }
    void ReleaseResource();

private:
    struct Object {
        uint32_t offset;  // from the table start
        int type;
    };

    uint32_t Word(uint64_t offset) const;
    uint16_t Half(uint64_t offset) const;
    bool Fits(uint64_t offset, uint64_t length) const { return offset + length <= m_TableSize; }
    bool CheckTable(std::string* why) const;
    bool CheckObject(uint32_t offset, int type, int depth, std::string* why) const;
    bool ChildOf(uint32_t node, uint32_t index, Object* child) const;
    void UpdateFTblStartInfo(uint32_t time);
    bool GetCurrentTrackChild(int track, uint32_t time, Object* child);
    void PreloadTable();
    void TakeCopyLock();

    int m_State = 0;
    int m_SubState = 0;
    uint32_t m_FrameTableID = 0;
    uint32_t m_StartTime = 0;
    uint32_t m_Reserved[2] = {0, 0};
    int m_LastSoundChild = -1;
    uint8_t* m_pTable = nullptr;
    uint64_t m_TableSize = 0;
    int64_t m_pState = -1;  // offset of the current state, -1 none
    int64_t m_pTrack[FTBL_TRACK_MAX] = {-1, -1, -1, -1, -1};
    QelResourceManager* m_pResourceManager;
};
