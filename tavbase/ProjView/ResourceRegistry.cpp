#include "ProjView/ResourceRegistry.h"

#include "ProjView/DOb.h"

#include <type_traits>

CResourceRegistry::~CResourceRegistry()
{
    Clear();
}

void CResourceRegistry::Clear()
{
    m_ByID.clear();
    m_ByIDName.clear();
    m_ByObject.clear();
    while (m_pNewest != nullptr) {
        CObjectID* older = m_pNewest->m_pChain[chainAll][1];
        delete m_pNewest;
        m_pNewest = older;
    }
    m_RecordCount = 0;
}

/*
 * The registry keeps each record in four chains, newest first: all records,
 * and those of one ID, one ID name and one object. An index maps a key to the
 * newest record of its chain, so "the first record, newest first" is one
 * look-up, and a record leaves every chain in constant time. A new record is
 * always the newest; only a renamed record is filed into the middle of a
 * chain, by its registration order.
 */
template <class Index, class Key>
void CResourceRegistry::LinkRecord(Index& index, const Key& key, Chain chain, CObjectID* record)
{
    auto [it, added] = index.try_emplace(key, record);
    if (added)
        return;
    CObjectID* newest = it->second;
    if (record->m_Sequence > newest->m_Sequence) {
        record->m_pChain[chain][1] = newest;
        newest->m_pChain[chain][0] = record;
        // Re-keyed: a name key views the newest record's own name.
        index.erase(it);
        index.emplace(key, record);
        return;
    }
    CObjectID* newer = newest;
    while (newer->m_pChain[chain][1] != nullptr && newer->m_pChain[chain][1]->m_Sequence > record->m_Sequence)
        newer = newer->m_pChain[chain][1];
    CObjectID* older = newer->m_pChain[chain][1];
    record->m_pChain[chain][0] = newer;
    record->m_pChain[chain][1] = older;
    newer->m_pChain[chain][1] = record;
    if (older != nullptr)
        older->m_pChain[chain][0] = record;
}

template <class Index, class Key>
void CResourceRegistry::UnlinkRecord(Index& index, const Key& key, Chain chain, CObjectID* record)
{
    CObjectID* newer = record->m_pChain[chain][0];
    CObjectID* older = record->m_pChain[chain][1];
    if (newer != nullptr)
        newer->m_pChain[chain][1] = older;
    if (older != nullptr)
        older->m_pChain[chain][0] = newer;
    record->m_pChain[chain][0] = record->m_pChain[chain][1] = nullptr;
    if (newer != nullptr)
        return;
    index.erase(key);
    if (older != nullptr) {
        if constexpr (std::is_same_v<Key, std::string_view>)
            index.emplace(std::string_view(older->m_IndexedName), older);
        else
            index.emplace(key, older);
    }
}

CObjectID* CResourceRegistry::Add(CDOb* object)
{
    auto* record = new CObjectID(object->GetBaseType(), object->GetID(), object, m_NextSequence++);
    record->m_IndexedName = object->GetIDName();
    record->m_pChain[chainAll][1] = m_pNewest;
    if (m_pNewest != nullptr)
        m_pNewest->m_pChain[chainAll][0] = record;
    m_pNewest = record;
    ++m_RecordCount;
    LinkRecord(m_ByID, record->m_ID, chainID, record);
    LinkRecord(m_ByIDName, std::string_view(record->m_IndexedName), chainName, record);
    LinkRecord(m_ByObject, record->m_pObject, chainObject, record);
    return record;
}

void CResourceRegistry::RemoveRecord(CObjectID* record)
{
    UnlinkRecord(m_ByID, record->m_ID, chainID, record);
    UnlinkRecord(m_ByIDName, std::string_view(record->m_IndexedName), chainName, record);
    UnlinkRecord(m_ByObject, record->m_pObject, chainObject, record);
    CObjectID* newer = record->m_pChain[chainAll][0];
    CObjectID* older = record->m_pChain[chainAll][1];
    if (newer != nullptr)
        newer->m_pChain[chainAll][1] = older;
    else
        m_pNewest = older;
    if (older != nullptr)
        older->m_pChain[chainAll][0] = newer;
    --m_RecordCount;
    delete record;
}

void CResourceRegistry::RemoveID(unsigned id)
{
    for (auto it = m_ByID.find(id); it != m_ByID.end(); it = m_ByID.find(id))
        RemoveRecord(it->second);
}

void CResourceRegistry::RemoveObject(CDOb* object)
{
    for (auto it = m_ByObject.find(object); it != m_ByObject.end(); it = m_ByObject.find(object))
        RemoveRecord(it->second);
}

void CResourceRegistry::OnIDNameChanged(CDOb* object)
{
    auto it = m_ByObject.find(object);
    if (it == m_ByObject.end())
        return;
    for (CObjectID* record = it->second; record != nullptr; record = record->m_pChain[chainObject][1]) {
        UnlinkRecord(m_ByIDName, std::string_view(record->m_IndexedName), chainName, record);
        record->m_IndexedName = object->GetIDName();
        LinkRecord(m_ByIDName, std::string_view(record->m_IndexedName), chainName, record);
    }
}

unsigned CResourceRegistry::FindID(const std::string& idName) const
{
    if (idName.empty())
        return 0;
    auto it = m_ByIDName.find(idName);
    return it == m_ByIDName.end() ? 0 : it->second->m_ID;
}

CObjectID* CResourceRegistry::Find(unsigned id) const
{
    auto it = m_ByID.find(id);
    return it == m_ByID.end() ? nullptr : it->second;
}

std::vector<CObjectID*> CResourceRegistry::GetList() const
{
    std::vector<CObjectID*> list;
    list.reserve(static_cast<size_t>(m_RecordCount));
    for (CObjectID* record = m_pNewest; record != nullptr; record = record->m_pChain[chainAll][1])
        list.push_back(record);
    return list;
}
