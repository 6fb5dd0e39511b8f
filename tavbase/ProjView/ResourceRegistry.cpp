#include "ProjView/ResourceRegistry.h"

#include "ProjView/DOb.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <type_traits>

namespace {

uint64_t OddMultiplier()
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    try {
        std::random_device device;
        seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No source of randomness: the fixed multiplier still spreads keys.
    }
    // One splitmix64 step spreads the seed's bits; the multiplier is odd.
    seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
    seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBull;
    return (seed ^ (seed >> 31)) | 1u;
}

}  // namespace

CRecordIndex::CRecordIndex() : m_Multiplier(OddMultiplier()) {}

void CRecordIndex::Rehash(size_t capacity)
{
    std::unique_ptr<Slot[]> old = std::move(m_Slots);
    size_t oldCapacity = old ? m_Mask + 1 : 0;
    m_Slots = std::make_unique<Slot[]>(capacity);
    m_Mask = capacity - 1;
    m_Shift = 64;
    for (size_t c = capacity; c > 1; c >>= 1)
        --m_Shift;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].m_pRecord == nullptr)
            continue;
        size_t at = Home(old[i].m_Tag);
        while (m_Slots[at].m_pRecord != nullptr)
            at = (at + 1) & m_Mask;
        m_Slots[at] = old[i];
    }
}

void CRecordIndex::Reserve(size_t count)
{
    // At most four keys in five slots.
    size_t capacity = 16;
    while (capacity / 5 * 4 < count)
        capacity *= 2;
    if (!m_Slots || capacity > m_Mask + 1)
        Rehash(capacity);
}

void CRecordIndex::Insert(uint64_t tag, CObjectID* record)
{
    Reserve(m_Count + 1);
    size_t at = Home(tag);
    while (m_Slots[at].m_pRecord != nullptr)
        at = (at + 1) & m_Mask;
    m_Slots[at] = Slot{tag, record};
    ++m_Count;
}

void CRecordIndex::Erase(Slot* slot)
{
    size_t hole = static_cast<size_t>(slot - m_Slots.get());
    m_Slots[hole].m_pRecord = nullptr;
    --m_Count;
    // Every later slot of the run whose home is not between the hole and
    // itself moves into the hole, so each key stays reachable from its home.
    for (size_t at = (hole + 1) & m_Mask; m_Slots[at].m_pRecord != nullptr; at = (at + 1) & m_Mask) {
        size_t home = Home(m_Slots[at].m_Tag);
        bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (reachable)
            continue;
        m_Slots[hole] = m_Slots[at];
        m_Slots[at].m_pRecord = nullptr;
        hole = at;
    }
}

void CRecordIndex::Clear()
{
    m_Slots.reset();
    m_Mask = 0;
    m_Count = 0;
    m_Shift = 64;
}

CResourceRegistry::~CResourceRegistry()
{
    Clear();
}

void CResourceRegistry::Clear()
{
    m_ByID.Clear();
    m_ByIDName.Clear();
    m_ByObject.Clear();
    m_pNewest = nullptr;
    m_RecordCount = 0;
    ++m_Changes;
    m_Blocks.clear();
    m_BlockUsed = m_BlockCapacity = 0;
    m_pFreeRecords = nullptr;
}

CObjectID* CResourceRegistry::NewRecord(CDOb* object)
{
    static_assert(std::is_trivially_destructible_v<CObjectID>);
    void* place = m_pFreeRecords;
    if (place != nullptr) {
        m_pFreeRecords = m_pFreeRecords->m_pChain[chainAll][1];
    } else {
        if (m_BlockUsed == m_BlockCapacity) {
            // Blocks grow from 64 records to 8,192: small projects stay small.
            m_BlockCapacity = m_BlockCapacity == 0 ? 64 : std::min<size_t>(m_BlockCapacity * 2, 8192);
            m_Blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(m_BlockCapacity * sizeof(CObjectID)));
            m_BlockUsed = 0;
        }
        place = m_Blocks.back().get() + m_BlockUsed++ * sizeof(CObjectID);
    }
    return new (place) CObjectID(object->GetBaseType(), object->GetID(), object, m_NextSequence++);
}

void CResourceRegistry::FreeRecord(CObjectID* record)
{
    record->m_pChain[chainAll][1] = m_pFreeRecords;
    m_pFreeRecords = record;
}

namespace {

// Every record of one ID or one object: the tag is the key itself.
constexpr auto anyRecord = [](const CObjectID*) { return true; };

uint64_t ObjectTag(const CDOb* object)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

uint64_t CResourceRegistry::NameTag(std::string_view name)
{
    // FNV-1a; the index mixes the bits once more for the slot.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

/*
 * The registry keeps each record in four chains, newest first: all records,
 * and those of one ID, one ID name and one object. An index maps a key to the
 * newest record of its chain, so "the first record, newest first" is one
 * look-up, and a record leaves every chain in constant time. A new record is
 * always the newest; only a renamed record is filed into the middle of a
 * chain, by its registration order.
 */
template <class Match>
void CResourceRegistry::LinkRecord(CRecordIndex& index, uint64_t tag, Match&& match, Chain chain, CObjectID* record)
{
    CRecordIndex::Slot* slot = index.Find(tag, match);
    if (slot == nullptr) {
        index.Insert(tag, record);
        return;
    }
    CObjectID* newest = slot->m_pRecord;
    if (record->m_Sequence > newest->m_Sequence) {
        record->m_pChain[chain][1] = newest;
        newest->m_pChain[chain][0] = record;
        slot->m_pRecord = record;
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

void CResourceRegistry::UnlinkRecord(CRecordIndex& index, uint64_t tag, Chain chain, CObjectID* record)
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
    CRecordIndex::Slot* slot = index.Find(tag, [record](const CObjectID* r) { return r == record; });
    if (slot == nullptr)
        return;
    if (older != nullptr)
        slot->m_pRecord = older;
    else
        index.Erase(slot);
}

void CResourceRegistry::LinkName(CObjectID* record)
{
    const std::string& name = record->m_pObject->GetIDName();
    record->m_NameTag = NameTag(name);
    LinkRecord(m_ByIDName, record->m_NameTag, [&name](const CObjectID* r) { return r->m_pObject->GetIDName() == name; },
               chainName, record);
}

void CResourceRegistry::UnlinkName(CObjectID* record)
{
    UnlinkRecord(m_ByIDName, record->m_NameTag, chainName, record);
}

CObjectID* CResourceRegistry::Add(CDOb* object)
{
    CObjectID* record = NewRecord(object);
    record->m_pChain[chainAll][1] = m_pNewest;
    if (m_pNewest != nullptr)
        m_pNewest->m_pChain[chainAll][0] = record;
    m_pNewest = record;
    ++m_RecordCount;
    ++m_Changes;
    LinkRecord(m_ByID, record->m_ID, anyRecord, chainID, record);
    LinkName(record);
    LinkRecord(m_ByObject, ObjectTag(object), anyRecord, chainObject, record);
    return record;
}

void CResourceRegistry::RemoveRecord(CObjectID* record)
{
    UnlinkRecord(m_ByID, record->m_ID, chainID, record);
    UnlinkName(record);
    UnlinkRecord(m_ByObject, ObjectTag(record->m_pObject), chainObject, record);
    CObjectID* newer = record->m_pChain[chainAll][0];
    CObjectID* older = record->m_pChain[chainAll][1];
    if (newer != nullptr)
        newer->m_pChain[chainAll][1] = older;
    else
        m_pNewest = older;
    if (older != nullptr)
        older->m_pChain[chainAll][0] = newer;
    --m_RecordCount;
    ++m_Changes;
    FreeRecord(record);
}

void CResourceRegistry::RemoveID(unsigned id)
{
    while (CRecordIndex::Slot* slot = m_ByID.Find(id, anyRecord))
        RemoveRecord(slot->m_pRecord);
}

void CResourceRegistry::RemoveObject(CDOb* object)
{
    while (CRecordIndex::Slot* slot = m_ByObject.Find(ObjectTag(object), anyRecord))
        RemoveRecord(slot->m_pRecord);
}

void CResourceRegistry::OnIDNameChanged(CDOb* object)
{
    CRecordIndex::Slot* slot = m_ByObject.Find(ObjectTag(object), anyRecord);
    if (slot == nullptr)
        return;
    // All of them leave the old name's chain before any joins the new one.
    for (CObjectID* record = slot->m_pRecord; record != nullptr; record = record->m_pChain[chainObject][1])
        UnlinkName(record);
    for (CObjectID* record = slot->m_pRecord; record != nullptr; record = record->m_pChain[chainObject][1])
        LinkName(record);
}

unsigned CResourceRegistry::FindID(const std::string& idName) const
{
    if (idName.empty())
        return 0;
    std::string_view name = idName;
    CRecordIndex::Slot* slot =
        m_ByIDName.Find(NameTag(name), [name](const CObjectID* r) { return r->m_pObject->GetIDName() == name; });
    return slot == nullptr ? 0 : slot->m_pRecord->m_ID;
}

CObjectID* CResourceRegistry::Find(unsigned id) const
{
    CRecordIndex::Slot* slot = m_ByID.Find(id, anyRecord);
    return slot == nullptr ? nullptr : slot->m_pRecord;
}

std::vector<CObjectID*> CResourceRegistry::GetList() const
{
    std::vector<CObjectID*> list;
    list.reserve(static_cast<size_t>(m_RecordCount));
    for (CObjectID* record = m_pNewest; record != nullptr; record = record->m_pChain[chainAll][1])
        list.push_back(record);
    return list;
}
