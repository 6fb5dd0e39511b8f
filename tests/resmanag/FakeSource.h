// A resource source for tests: resources are byte strings by ID, and every
// locate and load is counted.
#pragma once

#include "ResManag/QelResourceManager.h"

#include <cstring>
#include <map>
#include <string>

class CFakeSource : public QelResourceSource {
public:
    std::map<uint32_t, std::string> resources;
    int locates = 0;
    int loads = 0;

    enumOK Locate(uint32_t id, QelDiskArchiveHandle* handle) override
    {
        // Counted before the lookup, so failed searches count as well.
        ++locates;
        auto it = resources.find(id);
        if (it == resources.end())
            return TAV_FAILURE;
        handle->m_ArchiveID = 1;
        // The index is the position in ID order, so the map must not change between Locate and
        // Load.
        handle->m_DirEntryIndex = static_cast<int32_t>(std::distance(resources.begin(), it));
        handle->m_BlockSize = static_cast<uint32_t>(it->second.size());
        return TAV_SUCCESS;
    }
    uint8_t* Load(QelDiskArchiveHandle* handle) override
    {
        ++loads;
        auto it = resources.begin();
        std::advance(it, handle->m_DirEntryIndex);
        // The extra byte holds the string's closing zero, which lets tests read the data as text.
        // The block size leaves it out. The array passes to the caller.
        auto* data = new uint8_t[it->second.size() + 1];
        std::memcpy(data, it->second.c_str(), it->second.size() + 1);
        handle->m_BlockSize = static_cast<uint32_t>(it->second.size());
        return data;
    }
};
