// The labels of a script: names pointing into the script text, sorted so that a
// jump finds its target by binary search.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct QelScriptLabel {
    const char* m_pName;  // where the name starts in the script text
    int m_NameLen;        // characters up to the ':' that ends it
    std::string_view Name() const { return {m_pName, static_cast<size_t>(m_NameLen)}; }
};

class QelScriptLabelList {
public:
    static constexpr int GROWTH = 32;

    // Inserts at the sorted place; false (and nothing inserted) for a duplicate.
    bool Insert(const char* name, int length);
    // The label's entry, or none.
    const QelScriptLabel* Find(std::string_view name) const;
    void Clear();
    int GetEntryCount() const { return static_cast<int>(m_Entries.size()); }
    int GetSlotCount() const { return m_SlotCount; }
    const QelScriptLabel& GetEntry(int i) const { return m_Entries[static_cast<size_t>(i)]; }

    // Common length in byte order; on equality the shorter name first.
    static int Compare(std::string_view a, std::string_view b);

private:
    std::vector<QelScriptLabel> m_Entries;
    int m_SlotCount = 0;
};
