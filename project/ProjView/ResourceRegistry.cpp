#include "ProjView/ResourceRegistry.h"

#include "ProjView/DOb.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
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
        if (old[i].m_Record == 0)
            continue;
        size_t at = Home(old[i].m_Tag);
        while (m_Slots[at].m_Record != 0)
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

void CRecordIndex::Insert(uint32_t tag, uint32_t record)
{
    Reserve(m_Count + 1);
    size_t at = Home(tag);
    while (m_Slots[at].m_Record != 0)
        at = (at + 1) & m_Mask;
    m_Slots[at] = Slot{tag, record};
    ++m_Count;
}

void CRecordIndex::Erase(Slot* slot)
{
    size_t hole = static_cast<size_t>(slot - m_Slots.get());
    m_Slots[hole].m_Record = 0;
    --m_Count;
    // Every later slot of the run whose home is not between the hole and
    // itself moves into the hole, so each key stays reachable from its home.
    for (size_t at = (hole + 1) & m_Mask; m_Slots[at].m_Record != 0; at = (at + 1) & m_Mask) {
        size_t home = Home(m_Slots[at].m_Tag);
        bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (reachable)
            continue;
        m_Slots[hole] = m_Slots[at];
        m_Slots[at].m_Record = 0;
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
    m_Newest = 0;
    m_RecordCount = 0;
    ++m_Changes;
    m_Blocks.clear();
    m_Pages.clear();
    m_Places = 0;
    m_FreeRecords = 0;
}

uint32_t CResourceRegistry::NewRecord(CDOb* object)
{
    static_assert(std::is_trivially_destructible_v<CObjectID>);
    uint32_t n = m_FreeRecords;
    if (n != 0) {
        m_FreeRecords = Record(n)->m_Chain[chainAll][1];
    } else {
        if (m_Places == m_Pages.size() << pageShift) {
            if (m_Places > UINT32_MAX - 8192)
                throw std::length_error("resource registry full");
            // Blocks grow from 64 records to 8,192: small projects stay small.
            size_t records = std::min<size_t>(size_t{64} << m_Blocks.size(), 8192);
            m_Blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(records * sizeof(CObjectID)));
            auto* first = reinterpret_cast<CObjectID*>(m_Blocks.back().get());
            for (size_t page = 0; page < records >> pageShift; ++page)
                m_Pages.push_back(first + (page << pageShift));
        }
        n = ++m_Places;
    }
    if (m_NextSequence == UINT32_MAX)
        Renumber();
    new (Record(n)) CObjectID(object->GetBaseType(), object->GetID(), object, m_NextSequence++);
    return n;
}

void CResourceRegistry::Renumber()
{
    // The list of all records is in registration order, so every chain keeps
    // its order. The place of a new record is not in the list yet.
    uint32_t sequence = static_cast<uint32_t>(m_RecordCount);
    for (uint32_t n = m_Newest; n != 0; n = Record(n)->m_Chain[chainAll][1])
        Record(n)->m_Sequence = sequence--;
    m_NextSequence = static_cast<uint32_t>(m_RecordCount) + 1;
}

void CResourceRegistry::FreeRecord(uint32_t n)
{
    Record(n)->m_Chain[chainAll][1] = m_FreeRecords;
    m_FreeRecords = n;
}

namespace {

// Every record of one ID: the tag is the ID itself.
constexpr auto anyRecord = [](uint32_t) { return true; };

uint32_t ObjectTag(const CDOb* object)
{
    // Objects are at least 16 bytes apart; the high half folds in.
    auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
    return static_cast<uint32_t>(address >> 4) ^ static_cast<uint32_t>(address >> 36);
}

}  // namespace

uint32_t CResourceRegistry::NameTag(std::string_view name)
{
    // FNV-1a, folded to 32 bits; the index mixes the bits once more for the
    // slot.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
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
void CResourceRegistry::LinkRecord(CRecordIndex& index, uint32_t tag, Match&& match, Chain chain, uint32_t n)
{
    CRecordIndex::Slot* slot = index.Find(tag, match);
    if (slot == nullptr) {
        index.Insert(tag, n);
        return;
    }
    CObjectID* record = Record(n);
    uint32_t newest = slot->m_Record;
    if (record->m_Sequence > Record(newest)->m_Sequence) {
        record->m_Chain[chain][1] = newest;
        Record(newest)->m_Chain[chain][0] = n;
        slot->m_Record = n;
        return;
    }
    uint32_t newer = newest;
    for (;;) {
        uint32_t next = Record(newer)->m_Chain[chain][1];
        if (next == 0 || Record(next)->m_Sequence < record->m_Sequence)
            break;
        newer = next;
    }
    uint32_t older = Record(newer)->m_Chain[chain][1];
    record->m_Chain[chain][0] = newer;
    record->m_Chain[chain][1] = older;
    Record(newer)->m_Chain[chain][1] = n;
    if (older != 0)
        Record(older)->m_Chain[chain][0] = n;
}

void CResourceRegistry::UnlinkRecord(CRecordIndex& index, uint32_t tag, Chain chain, uint32_t n)
{
    CObjectID* record = Record(n);
    uint32_t newer = record->m_Chain[chain][0];
    uint32_t older = record->m_Chain[chain][1];
    if (newer != 0)
        Record(newer)->m_Chain[chain][1] = older;
    if (older != 0)
        Record(older)->m_Chain[chain][0] = newer;
    record->m_Chain[chain][0] = record->m_Chain[chain][1] = 0;
    if (newer != 0)
        return;
    CRecordIndex::Slot* slot = index.Find(tag, [n](uint32_t r) { return r == n; });
    if (slot == nullptr)
        return;
    if (older != 0)
        slot->m_Record = older;
    else
        index.Erase(slot);
}

void CResourceRegistry::LinkName(uint32_t n)
{
    CObjectID* record = Record(n);
    const std::string& name = record->m_pObject->GetIDName();
    record->m_NameTag = NameTag(name);
    LinkRecord(
        m_ByIDName, record->m_NameTag, [this, &name](uint32_t r) { return Record(r)->m_pObject->GetIDName() == name; },
        chainName, n);
}

void CResourceRegistry::UnlinkName(uint32_t n)
{
    UnlinkRecord(m_ByIDName, Record(n)->m_NameTag, chainName, n);
}

CObjectID* CResourceRegistry::Add(CDOb* object)
{
    uint32_t n = NewRecord(object);
    CObjectID* record = Record(n);
    record->m_Chain[chainAll][1] = m_Newest;
    if (m_Newest != 0)
        Record(m_Newest)->m_Chain[chainAll][0] = n;
    m_Newest = n;
    ++m_RecordCount;
    ++m_Changes;
    LinkRecord(m_ByID, record->m_ID, anyRecord, chainID, n);
    LinkName(n);
    LinkRecord(
        m_ByObject, ObjectTag(object), [this, object](uint32_t r) { return Record(r)->m_pObject == object; },
        chainObject, n);
    return record;
}

void CResourceRegistry::RemoveRecord(uint32_t n)
{
    CObjectID* record = Record(n);
    UnlinkRecord(m_ByID, record->m_ID, chainID, n);
    UnlinkName(n);
    UnlinkRecord(m_ByObject, ObjectTag(record->m_pObject), chainObject, n);
    uint32_t newer = record->m_Chain[chainAll][0];
    uint32_t older = record->m_Chain[chainAll][1];
    if (newer != 0)
        Record(newer)->m_Chain[chainAll][1] = older;
    else
        m_Newest = older;
    if (older != 0)
        Record(older)->m_Chain[chainAll][0] = newer;
    --m_RecordCount;
    ++m_Changes;
    FreeRecord(n);
}

void CResourceRegistry::RemoveID(unsigned id)
{
    while (CRecordIndex::Slot* slot = m_ByID.Find(id, anyRecord))
        RemoveRecord(slot->m_Record);
}

CRecordIndex::Slot* CResourceRegistry::FindObject(const CDOb* object) const
{
    return m_ByObject.Find(ObjectTag(object), [this, object](uint32_t r) { return Record(r)->m_pObject == object; });
}

void CResourceRegistry::RemoveObject(CDOb* object)
{
    while (CRecordIndex::Slot* slot = FindObject(object))
        RemoveRecord(slot->m_Record);
}

void CResourceRegistry::OnIDNameChanged(CDOb* object)
{
    CRecordIndex::Slot* slot = FindObject(object);
    if (slot == nullptr)
        return;
    // All of them leave the old name's chain before any joins the new one.
    for (uint32_t n = slot->m_Record; n != 0; n = Record(n)->m_Chain[chainObject][1])
        UnlinkName(n);
    for (uint32_t n = slot->m_Record; n != 0; n = Record(n)->m_Chain[chainObject][1])
        LinkName(n);
}

unsigned CResourceRegistry::FindID(const std::string& idName) const
{
    if (idName.empty())
        return 0;
    std::string_view name = idName;
    CRecordIndex::Slot* slot =
        m_ByIDName.Find(NameTag(name), [this, name](uint32_t r) { return Record(r)->m_pObject->GetIDName() == name; });
    return slot == nullptr ? 0 : Record(slot->m_Record)->m_ID;
}

CObjectID* CResourceRegistry::Find(unsigned id) const
{
    CRecordIndex::Slot* slot = m_ByID.Find(id, anyRecord);
    return slot == nullptr ? nullptr : Record(slot->m_Record);
}

std::vector<CObjectID*> CResourceRegistry::GetList() const
{
    std::vector<CObjectID*> list;
    list.reserve(static_cast<size_t>(m_RecordCount));
    for (uint32_t n = m_Newest; n != 0; n = Record(n)->m_Chain[chainAll][1])
        list.push_back(Record(n));
    return list;
}
