// The resource registry of a project: every registered design object with
// its ID, newest first, with look-ups by ID, ID name and object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CDOb;

// One record of the resource registry.
class CObjectID {
public:
    CObjectID(int baseType, unsigned id, CDOb* object, uint64_t sequence)
        : m_BaseType(baseType), m_ID(id), m_pObject(object), m_Sequence(sequence)
    {
    }
    int m_BaseType;
    unsigned m_ID;
    CDOb* m_pObject;      // not owned
    uint64_t m_Sequence;  // registration order: larger is newer
    uint64_t m_NameTag = 0;  // the hash of the ID name it is filed under

private:
    friend class CResourceRegistry;
    // The registry's chains, each newest first: all records, and the records
    // sharing this one's ID, ID name or object. [chain][0] is the newer
    // neighbour, [chain][1] the older one.
    CObjectID* m_pChain[4][2] = {};
};

// An open-addressing index over the registry's records: each slot holds a
// key's 64-bit tag (the ID, the object's address, or the ID name's hash) and
// the newest record filed under the key. Linear probing; a slot is emptied by
// shifting the rest of its run back, so there are no tombstones.
class CRecordIndex {
public:
    struct Slot {
        uint64_t m_Tag;
        CObjectID* m_pRecord;  // null: the slot is free
    };
    CRecordIndex();
    CRecordIndex(const CRecordIndex&) = delete;
    CRecordIndex& operator=(const CRecordIndex&) = delete;

    // The slot of the tag whose record satisfies match(record), or null.
    template <class Match>
    Slot* Find(uint64_t tag, Match&& match) const
    {
        if (m_Count == 0)
            return nullptr;
        for (size_t i = Home(tag);; i = (i + 1) & m_Mask) {
            Slot& slot = m_Slots[i];
            if (slot.m_pRecord == nullptr)
                return nullptr;
            if (slot.m_Tag == tag && match(slot.m_pRecord))
                return &slot;
        }
    }
    // Files a key that is not in the index yet.
    void Insert(uint64_t tag, CObjectID* record);
    void Erase(Slot* slot);
    void Clear();
    // Room for `count` keys without growing.
    void Reserve(size_t count);

private:
    // Multiplicative hashing with an odd multiplier drawn per index: keys a
    // file chose cannot be aimed at one run of slots.
    size_t Home(uint64_t tag) const { return static_cast<size_t>((tag * m_Multiplier) >> m_Shift); }
    void Rehash(size_t capacity);

    std::unique_ptr<Slot[]> m_Slots;
    size_t m_Mask = 0;
    size_t m_Count = 0;
    int m_Shift = 64;
    uint64_t m_Multiplier;
};

class CResourceRegistry {
public:
    CResourceRegistry() = default;
    CResourceRegistry(const CResourceRegistry&) = delete;
    CResourceRegistry& operator=(const CResourceRegistry&) = delete;
    ~CResourceRegistry();

    // Files a new record of the object (with its present ID and ID name) as
    // the newest.
    CObjectID* Add(CDOb* object);
    // Drops every record.
    void Clear();
    // Drops every record of the ID.
    void RemoveID(unsigned id);
    // Drops every record of the object.
    void RemoveObject(CDOb* object);
    // Files the object's records under its present ID name.
    void OnIDNameChanged(CDOb* object);
    // The ID of the newest record filed under the name; 0 when none.
    unsigned FindID(const std::string& idName) const;
    // The newest record of the ID, or null.
    CObjectID* Find(unsigned id) const;
    // Every record, newest first.
    std::vector<CObjectID*> GetList() const;
    int GetCount() const { return m_RecordCount; }
    // Grows with every record filed or dropped: a look-up by ID made while it
    // stays the same still holds.
    uint64_t GetChanges() const { return m_Changes; }

    // Calls f(record) for every record, newest first.
    template <class F>
    void ForEach(F&& f) const
    {
        for (CObjectID* record = m_pNewest; record != nullptr; record = record->m_pChain[chainAll][1])
            f(record);
    }

private:
    // The chains of CObjectID: every record, and the records of one ID, one
    // ID name and one object. The indexes map a key to the newest record of
    // its chain. A record is filed under its object's ID name, which changes
    // only through OnIDNameChanged; m_NameTag keeps the hash it was filed by.
    enum Chain { chainAll = 0, chainID = 1, chainName = 2, chainObject = 3 };
    template <class Match>
    static void LinkRecord(CRecordIndex& index, uint64_t tag, Match&& match, Chain chain, CObjectID* record);
    // The record leaves its chain; the index slot is found by the record itself.
    static void UnlinkRecord(CRecordIndex& index, uint64_t tag, Chain chain, CObjectID* record);
    void LinkName(CObjectID* record);
    void UnlinkName(CObjectID* record);
    void RemoveRecord(CObjectID* record);
    static uint64_t NameTag(std::string_view name);
    // Records live in blocks owned by the registry (no heap node each); a
    // dropped record's place is reused by the next one.
    CObjectID* NewRecord(CDOb* object);
    void FreeRecord(CObjectID* record);

    std::vector<std::unique_ptr<std::byte[]>> m_Blocks;
    size_t m_BlockUsed = 0;      // records placed in the last block
    size_t m_BlockCapacity = 0;  // records the last block holds
    CObjectID* m_pFreeRecords = nullptr;  // chained through m_pChain[0][1]

    // Every record, newest first.
    CObjectID* m_pNewest = nullptr;
    int m_RecordCount = 0;
    CRecordIndex m_ByID;
    CRecordIndex m_ByIDName;
    CRecordIndex m_ByObject;
    uint64_t m_NextSequence = 1;
    uint64_t m_Changes = 0;
};
