// Builds frame tables in memory, word by word, for the tests and the fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CFrameTableBuilder {
public:
    // The header with room for the state offsets.
    CFrameTableBuilder(uint32_t internalID, uint32_t stateCount, uint32_t version = 4)
    {
        for (uint32_t w : {0u, version, 0u, stateCount, 77u, 88u, internalID})
            Word(w);
        for (uint32_t i = 0; i < stateCount; ++i)
            Word(0);
    }
    size_t Size() const { return m_Bytes.size(); }
    uint32_t Word(uint32_t value)
    {
        uint32_t at = static_cast<uint32_t>(m_Bytes.size());
        for (int i = 0; i < 4; ++i)
            m_Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return at;
    }
    void Put(uint32_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_Bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // A state; returns its offset. Tracks are filled in with SetTrack.
    uint32_t State(uint32_t index, uint32_t duration, uint32_t next, uint32_t sync = 1)
    {
        uint32_t at = Word(5);
        Word(duration);
        Word(next);
        Word(sync);
        for (int k = 0; k < 5; ++k)
            Word(0);
        Put(28 + 4 * index, at);
        return at;
    }
    void SetTrack(uint32_t state, int track, uint32_t node) { Put(state + 16 + 4 * track, node - state); }
    // A node with room for count child offsets; returns its offset.
    uint32_t Node(uint16_t childType, uint32_t count)
    {
        uint32_t at = Word(childType);
        Word(count);
        for (uint32_t i = 0; i < count; ++i)
            Word(0);
        return at;
    }
    void SetChild(uint32_t node, uint32_t i, uint32_t child) { Put(node + 8 + 4 * i, child - node); }
    uint32_t Mipmap(uint32_t marker)
    {
        uint32_t at = Word(marker);
        for (int i = 0; i < 4; ++i)
            Word(0);
        return at;
    }
    uint32_t Sound(uint32_t soundID)
    {
        uint32_t at = Word(soundID);
        Word(0);
        Word(0);
        return at;
    }
    std::string Text() const { return std::string(m_Bytes.begin(), m_Bytes.end()); }
    std::vector<uint8_t>& Bytes() { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};
