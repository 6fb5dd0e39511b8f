// The named text variables of scripts and of the project. Every value is text:
// numbers are their decimal text, strings may keep their double quotes, and an
// array is one value whose elements are separated by '|'.
#pragma once

#include "TavTypes.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Receives the list's messages (the script engine's output path).
class QelVariableListTarget {
public:
    virtual ~QelVariableListTarget() = default;
    virtual void OutputMessage(const std::string& text) = 0;
};

struct QelVariableEntry {
    std::string Name;
    std::unique_ptr<char[]> Value;  // NUL-terminated; room for ValueLen characters
    int ValueLen = 0;
    // The value as an integer when it was last stored as one (a reader's shortcut).
    bool IntValid = false;
    int32_t IntValue = 0;
    // The integer was stored without its text: Value is behind until
    // QelVariableList::Text writes it. Readers of the text go through Text.
    mutable bool TextStale = false;
};

class QelVariableBucket {
public:
    QelVariableEntry* Find(const char* name, bool create, bool* inserted);
    int GetEntryCount() const { return static_cast<int>(m_Entries.size()); }
    int GetSlotCount() const { return m_SlotCount; }
    const std::vector<QelVariableEntry>& Entries() const { return m_Entries; }
    bool CheckOrder(int bucketIndex) const;
    void Clear();

private:
    std::vector<QelVariableEntry> m_Entries;  // sorted by strcmp of the names
    int m_SlotCount = 0;
};

class QelVariableList {
public:
    static constexpr int BUCKET_COUNT = 16;
    static constexpr int RETURN_BUFFERS = 8;

    QelVariableList();
    ~QelVariableList();
    QelVariableList(const QelVariableList&) = delete;
    QelVariableList& operator=(const QelVariableList&) = delete;

    QelVariableEntry* Find(const char* name, bool create);

    // Resolves a token into text (a literal, an unquoted string, a variable's
    // value or an array element). The text stays valid until 8 further returns.
    const char* GetString(const char* token, bool create);
    enumOK GetInteger(const char* token, int32_t* out, bool allowEmpty);
    void SetInteger(const char* name, int32_t value);
    enumOK Store(const char* name, const char* text);
    enumOK Assign(const char* name, const char* text);
    // 1 when text starts with a double quote, else 0 (after the name checks and Store).
    int StoreAsWritten(const char* name, const char* text);
    const char* GetValue(const char* name);
    const char* GetElement(const char* name, int index);
    enumOK GetElementInteger(const char* name, int32_t* out, int index);
    enumOK StoreElement(const char* reference, const char* text);

    enumOK Load(const char* fileName);
    enumOK Load(const char* text, size_t length);
    // Lines "name = value\n" bucket by bucket in sorted order; length counts the terminator.
    std::string WriteAsText(size_t* length = nullptr) const;

    void SetDumpFile(std::FILE* file) { m_pDumpFile = file; }
    void Dump() const;
    bool CheckOrder() const;
    void Clear();

    void SetMessageTarget(QelVariableListTarget* target) { m_pTarget = target; }
    QelVariableListTarget* GetMessageTarget() const { return m_pTarget; }

    int GetEntryCount() const { return m_EntryCount; }
    int GetSlotCount() const { return m_SlotCount; }
    const QelVariableBucket& GetBucket(int i) const { return m_Buckets[i]; }

    // Changes whenever an entry is inserted or removed, so that a caller may keep
    // entry pointers between calls while it stays the same.
    uint64_t GetGeneration() const { return m_Generation; }

    // The entry's value text, written from its integer first when that is newer.
    static const char* Text(const QelVariableEntry& entry);
    // Writes a value into an entry, growing its buffer as needed.
    static void SetEntryValue(QelVariableEntry& entry, const char* text, size_t length);
    // Strict decimal integer: optional sign and digits only; wraps to 32 bits.
    static bool ReadInteger(const char* text, int32_t* out);
    static int BucketOf(const char* name) { return static_cast<unsigned char>(name[0]) & 15; }

    void Message(const std::string& text) const;

private:
    const char* ToReturnBuffer(const char* text, size_t length);
    const char* Unquote(const char* text);
    bool ParseIndex(const char* text, size_t length, int* index);
    bool CheckName(const char* name);

    QelVariableBucket m_Buckets[BUCKET_COUNT];
    int m_EntryCount = 0;
    int m_SlotCount = 0;
    std::string m_ReturnBuffers[RETURN_BUFFERS];
    int m_NextReturnBuffer = 0;
    QelVariableListTarget* m_pTarget = nullptr;
    std::FILE* m_pDumpFile = nullptr;
    uint64_t m_Generation = 0;
};
