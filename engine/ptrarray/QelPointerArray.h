// A growable array of pointers, and the array of owned strings built on it.
#pragma once

#include <cstddef>

class QelPointerArray {
public:
    static constexpr int GROWTH = 16;

    QelPointerArray() = default;
    ~QelPointerArray();
    QelPointerArray(const QelPointerArray&) = delete;
    QelPointerArray& operator=(const QelPointerArray&) = delete;

    int Add(void* pointer);  // index of the new entry
    void* Get(int index) const { return (index >= 0 && index < m_EntryCount) ? m_pEntries[index] : nullptr; }
    void RemoveAll();        // forgets the entries; keeps the slots
    void FreeSlots();
    int GetEntryCount() const { return m_EntryCount; }
    int GetSlotCount() const { return m_SlotCount; }
    // No slot array implies no entries and no slots, and SlotCount >= EntryCount;
    // a violation reports "QelPointerArray inconsistent\n".
    bool IsConsistent() const;

protected:
    void** m_pEntries = nullptr;
    int m_EntryCount = 0;
    int m_SlotCount = 0;
};

class QelStringArray : public QelPointerArray {
public:
    QelStringArray() = default;
    ~QelStringArray();

    // Copies length characters of text into a new NUL-terminated string.
    int AddSubstring(const char* text, size_t length);
    int Add(const char* text);
    const char* GetString(int index) const { return static_cast<const char*>(Get(index)); }
    // Frees every string and, when more than 16 slots are allocated, the slots too.
    void Clear();
};
