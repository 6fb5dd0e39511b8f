// The resource registry of a project: every registered design object with
// its ID, newest first, with look-ups by ID, ID name and object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
    std::string m_IndexedName;  // the ID name it is filed under

private:
    friend class CResourceRegistry;
    // The registry's chains, each newest first: all records, and the records
    // sharing this one's ID, ID name or object. [chain][0] is the newer
    // neighbour, [chain][1] the older one.
    CObjectID* m_pChain[4][2] = {};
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
    // its chain; the name index's keys view the newest record's m_IndexedName.
    enum Chain { chainAll = 0, chainID = 1, chainName = 2, chainObject = 3 };
    template <class Index, class Key>
    void LinkRecord(Index& index, const Key& key, Chain chain, CObjectID* record);
    template <class Index, class Key>
    void UnlinkRecord(Index& index, const Key& key, Chain chain, CObjectID* record);
    void RemoveRecord(CObjectID* record);

    // Every record, owned, newest first.
    CObjectID* m_pNewest = nullptr;
    int m_RecordCount = 0;
    std::unordered_map<unsigned, CObjectID*> m_ByID;
    std::unordered_map<std::string_view, CObjectID*> m_ByIDName;
    std::unordered_map<CDOb*, CObjectID*> m_ByObject;
    uint64_t m_NextSequence = 1;
};
