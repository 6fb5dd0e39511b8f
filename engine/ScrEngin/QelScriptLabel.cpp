/*
 * Keeps script labels in one sorted vector. Insert and Find search it with the same Compare, so
 * Find depends on the order Insert keeps. Entries only point into the caller's text, which must
 * outlive them.
 */
#include "ScrEngin/QelScriptLabel.h"

#include <algorithm>
#include <cstring>

int QelScriptLabelList::Compare(std::string_view a, std::string_view b)
{
    size_t common = std::min(a.size(), b.size());
    int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0)
        return c;
    if (a.size() == b.size())
        return 0;
    // "AB" against "ABC": both common bytes match, so the shorter name gives -1.
    return a.size() < b.size() ? -1 : 1;
}

bool QelScriptLabelList::Insert(const char* name, int length)
{
    std::string_view key(name, static_cast<size_t>(length));
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), key,
                               [](const QelScriptLabel& e, std::string_view k) { return Compare(e.Name(), k) < 0; });
    if (it != m_Entries.end() && Compare(it->Name(), key) == 0)
        return false;
    if (m_SlotCount == 0)
        m_SlotCount = GROWTH;
    // Only a counter: the 33rd label raises it from 32 to 64.
    if (static_cast<int>(m_Entries.size()) >= m_SlotCount)
        m_SlotCount += GROWTH;
    // May move the entries, so pointers from an earlier Find must not be kept across it.
    m_Entries.insert(it, QelScriptLabel{name, length});
    return true;
}

const QelScriptLabel* QelScriptLabelList::Find(std::string_view name) const
{
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
                               [](const QelScriptLabel& e, std::string_view k) { return Compare(e.Name(), k) < 0; });
    if (it != m_Entries.end() && Compare(it->Name(), name) == 0)
        return &*it;
    return nullptr;
}

void QelScriptLabelList::Clear()
{
    m_Entries.clear();
    m_SlotCount = 0;
}
