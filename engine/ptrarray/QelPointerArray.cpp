/*
 * Grows a pointer array in steps of 16 slots and builds on it an array that owns copies of
 * strings. The base frees only its slots, not what the entries point to; the string array's Clear
 * deletes the strings.
 */
#include "ptrarray/QelPointerArray.h"

#include "QelCommon/QelErrorChannel.h"

#include <cstring>
#include <new>

QelPointerArray::~QelPointerArray()
{
    FreeSlots();
}

int QelPointerArray::Add(void* pointer)
{
    // The new block is allocated before the old one is released, so a failed allocation leaves the
    // array intact.
    if (m_EntryCount >= m_SlotCount) {
        int slots = m_SlotCount + GROWTH;
        void** entries = new void*[static_cast<size_t>(slots)];
        if (m_EntryCount > 0)
            std::memcpy(entries, m_pEntries, sizeof(void*) * static_cast<size_t>(m_EntryCount));
        delete[] m_pEntries;
        m_pEntries = entries;
        m_SlotCount = slots;
    }
    m_pEntries[m_EntryCount] = pointer;
    return m_EntryCount++;
}

void QelPointerArray::RemoveAll()
{
    m_EntryCount = 0;
}

void QelPointerArray::FreeSlots()
{
    delete[] m_pEntries;
    m_pEntries = nullptr;
    m_EntryCount = 0;
    m_SlotCount = 0;
}

bool QelPointerArray::IsConsistent() const
{
    // Slots without entries are valid, as after RemoveAll.
    bool ok = m_SlotCount >= m_EntryCount && m_EntryCount >= 0 &&
              (m_pEntries != nullptr || (m_EntryCount == 0 && m_SlotCount == 0));
    if (!ok)
        QelReportError("QelPointerArray inconsistent\n");
    return ok;
}

QelStringArray::~QelStringArray()
{
    Clear();
}

int QelStringArray::AddSubstring(const char* text, size_t length)
{
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return QelPointerArray::Add(copy);
}

int QelStringArray::Add(const char* text)
{
    return AddSubstring(text, std::strlen(text));
}

void QelStringArray::Clear()
{
    for (int i = 0; i < m_EntryCount; ++i)
        delete[] static_cast<char*>(m_pEntries[i]);
    m_EntryCount = 0;
    // Up to 16 slots are kept for reuse; the base destructor frees them in the end.
    if (m_SlotCount > GROWTH)
        FreeSlots();
}
