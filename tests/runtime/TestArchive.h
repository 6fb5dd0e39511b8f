// An archive made by a test of the player: its entries and startup ID.
#pragma once

#include "Diskarch/QelDiskArchive.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

// Creates an empty archive at the path, reopens it for reading and writing, stores each entry
// under its ID and writes everything back to disk. A failed ASSERT leaves only this function, so
// the calling test runs on unless it checks HasFatalFailure.
inline void WriteArchive(const std::filesystem::path& path, const std::map<uint32_t, std::string>& entries,
                         uint32_t startup)
{
    std::string error;
    ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
    QelDiskArchive archive;
    ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
    archive.Lock(0);
    for (const auto& [id, bytes] : entries)
        ASSERT_EQ(archive.UpdateBlock(id, bytes.data(), uint32_t(bytes.size()), 0), TAV_SUCCESS);
    archive.SetStartupID(startup, 0);
    archive.Unlock(0);
    ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
}
