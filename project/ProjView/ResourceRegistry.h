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
    CObjectID(int baseType, unsigned id, CDOb* object, uint32_t sequence)
        : m_BaseType(baseType), m_ID(id), m_pObject(object), m_Sequence(sequence)
    {
    }
    int m_BaseType;
    unsigned m_ID;
    CDOb* m_pObject;      // not owned
    uint32_t m_Sequence;  // registration order: larger is newer

private:
    friend class CResourceRegistry;
    // The fingerprint of the ID name it is filed under.
    uint32_t m_NameTag = 0;
    // The registry's chains, each newest first: all records, and the records
    // sharing this one's ID, ID name or object, by record number (0: none).
    // [chain][0] is the newer neighbour, [chain][1] the older one.
    uint32_t m_Chain[4][2] = {};
};

// An open-addressing index over the registry's records: each slot holds a
// key's 32-bit fingerprint (the ID itself, or a hash of the object's address
// or the ID name) and the number of the newest record filed under the key;
// the caller's match checks the full key against the record. Linear probing;
// a slot is emptied by shifting the rest of its run back, so there are no
// tombstones.
class CRecordIndex {
public:
    struct Slot {
        uint32_t m_Tag;
        uint32_t m_Record;  // 0: the slot is free
    };
    CRecordIndex();
    CRecordIndex(const CRecordIndex&) = delete;
    CRecordIndex& operator=(const CRecordIndex&) = delete;

    // The slot of the tag whose record satisfies match(record number), or
    // null.
    template <class Match>
    Slot* Find(uint32_t tag, Match&& match) const
    {
        if (m_Count == 0)
            return nullptr;
        for (size_t i = Home(tag);; i = (i + 1) & m_Mask) {
            Slot& slot = m_Slots[i];
            if (slot.m_Record == 0)
                return nullptr;
            if (slot.m_Tag == tag && match(slot.m_Record))
                return &slot;
        }
    }
    // Files a key that is not in the index yet; record is not 0.
    void Insert(uint32_t tag, uint32_t record);
    void Erase(Slot* slot);
    void Clear();
    // Room for `count` keys without growing.
    void Reserve(size_t count);

private:
    // Multiplicative hashing with an odd multiplier drawn per index: keys a
    // file chose cannot be aimed at one run of slots.
    size_t Home(uint32_t tag) const { return static_cast<size_t>((tag * m_Multiplier) >> m_Shift); }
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
    // The registration order starts at nextSequence (tests start it near the
    // end of its range).
    explicit CResourceRegistry(uint32_t nextSequence) : m_NextSequence(nextSequence) {}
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
        for (uint32_t n = m_Newest; n != 0; n = Record(n)->m_Chain[chainAll][1])
            f(Record(n));
    }

private:
    // The chains of CObjectID: every record, and the records of one ID, one
    // ID name and one object. The indexes map a key to the newest record of
    // its chain. A record is filed under its object's ID name, which changes
    // only through OnIDNameChanged; m_NameTag keeps the hash it was filed by.
    enum Chain { chainAll = 0, chainID = 1, chainName = 2, chainObject = 3 };
    // Records live in pages of 64 places, cut from blocks the registry owns
    // (no heap node each); record number n is place n - 1. A dropped
    // record's place is reused by the next one.
    static constexpr int pageShift = 6;
    CObjectID* Record(uint32_t n) const
    {
        return m_Pages[(n - 1) >> pageShift] + ((n - 1) & ((1u << pageShift) - 1));
    }
    uint32_t NewRecord(CDOb* object);
    void FreeRecord(uint32_t n);
    template <class Match>
    void LinkRecord(CRecordIndex& index, uint32_t tag, Match&& match, Chain chain, uint32_t n);
    // The record leaves its chain; the index slot is found by the record itself.
    void UnlinkRecord(CRecordIndex& index, uint32_t tag, Chain chain, uint32_t n);
    void LinkName(uint32_t n);
    void UnlinkName(uint32_t n);
    void RemoveRecord(uint32_t n);
    void Renumber();
    static uint32_t NameTag(std::string_view name);
    // The slot of the object's newest record, or null.
    CRecordIndex::Slot* FindObject(const CDOb* object) const;

    std::vector<std::unique_ptr<std::byte[]>> m_Blocks;
    std::vector<CObjectID*> m_Pages;
    uint32_t m_Places = 0;       // places cut so far
    uint32_t m_FreeRecords = 0;  // chained through m_Chain[0][1]

    // Every record, newest first.
    uint32_t m_Newest = 0;
    int m_RecordCount = 0;
    CRecordIndex m_ByID;
    CRecordIndex m_ByIDName;
    CRecordIndex m_ByObject;
    // Runs to UINT32_MAX, then the records are numbered again from 1 in
    // their order.
    uint32_t m_NextSequence = 1;
    uint64_t m_Changes = 0;
};
