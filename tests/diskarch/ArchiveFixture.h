// Temporary archives, raw header access and a recorder of the archive's reports.
#pragma once

#include "Diskarch/QelDiskArchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fixture {

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p)
{
    // A file that can't be opened yields an empty vector, because the stream iterators are at
    // their end from the start.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    // Truncating rewrites an existing file in place, so it keeps its inode; the crash tests rely
    // on this when they restore a file that its journal must still recognise.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// Overwrites four bytes that must already exist: at() throws past the end, so callers grow the
// buffer first.
inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// Header field offsets in the file.
enum : size_t {
    kDirEntryCount = 4, kDirOffset = 8, kDirSlots = 12, kCheckSum = 16, kVersion = 20, kTotalSize = 24,
    kFreeCount = 28, kFreeSlots = 32, kFreeOffset = 36, kStartup = 40
};

// A raw archive: header fields, blocks laid out from 44 on, the directory behind them.
struct RawArchive {
    struct Entry {
        uint32_t id;
        std::vector<uint8_t> data;
    };
    // Written in the given order with no sorting or duplicate check, so a test decides how the
    // directory is ordered.
    std::vector<Entry> entries;
    uint32_t spareSlots = 32;

    // One entry of 10 bytes with the default spare slots puts its data at 44 and the directory at
    // 54, with 33 slots of 12 bytes, for a total size of 450. Header fields not set here, such as
    // the checksum and the free list, stay zero.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> b(44, 0);
        b[0] = 'D', b[1] = 'A', b[2] = 'T', b[3] = 'A';
        b[kVersion] = 3;
        // Remembers each block's offset and length, since the directory can only be written once
        // all the blocks are in place.
        std::vector<std::pair<uint32_t, uint32_t>> at;
        for (const Entry& e : entries) {
            at.emplace_back(uint32_t(b.size()), uint32_t(e.data.size()));
            b.insert(b.end(), e.data.begin(), e.data.end());
        }
        const uint32_t dirOffset = uint32_t(b.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            b.resize(b.size() + 12);
            PutLe32(b, b.size() - 12, entries[i].id);
            PutLe32(b, b.size() - 8, at[i].first);
            PutLe32(b, b.size() - 4, at[i].second);
        }
        b.resize(b.size() + 12 * spareSlots, 0);
        PutLe32(b, kDirEntryCount, uint32_t(entries.size()));
        PutLe32(b, kDirOffset, dirOffset);
        PutLe32(b, kDirSlots, uint32_t(entries.size()) + spareSlots);
        // Must follow the last resize, as the header records the final length.
        PutLe32(b, kTotalSize, uint32_t(b.size()));
        return b;
    }
};

class ArchiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes running side by side out of each other's
        // files.
        m_Dir = std::filesystem::temp_directory_path() /
                ("rz_diskarch_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Dir);
        std::filesystem::create_directories(m_Dir);
        // Texts are appended without a separator and the level is dropped; a test that opens twice
        // clears m_Reports in between.
        m_Archive.SetReportFunction([this](QelReportLevel, const std::string& text) { m_Reports += text; });
    }
    void TearDown() override
    {
        m_Archive.Close(0);
        std::filesystem::remove_all(m_Dir);
    }

    std::string PathOf(const std::string& name) const { return (m_Dir / name).string(); }

    std::string Empty(const std::string& name)
    {
        std::string error;
        EXPECT_EQ(QelCreateEmptyDiskArchive(PathOf(name), &error), TAV_SUCCESS) << error;
        return PathOf(name);
    }

    std::string Raw(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        WriteFile(PathOf(name), bytes);
        return PathOf(name);
    }

    // An empty result means a missing id, a failed load or a zero-length entry alike. Load hands
    // over an array that is freed here after copying.
    std::vector<uint8_t> LoadBytes(uint32_t id)
    {
        QelDiskArchiveHandle h;
        if (m_Archive.GetHandle(id, &h, 0) != TAV_SUCCESS)
            return {};
        uint8_t* data = m_Archive.Load(&h);
        if (data == nullptr)
            return {};
        std::vector<uint8_t> v(data, data + h.m_BlockSize);
        delete[] data;
        return v;
    }

    QelDiskArchiveDirEntry EntryOf(uint32_t id)
    {
        int found = 0;
        int32_t index = m_Archive.SearchDirectory(id, &found);
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        m_Archive.GetDirectory(0, &entries, &count);
        // The index is used only when the id was found; otherwise an all-zero entry comes back.
        return found ? entries[index] : QelDiskArchiveDirEntry{0, 0, 0};
    }

    std::filesystem::path m_Dir;
    QelDiskArchive m_Archive;
    std::string m_Reports;
};

}  // namespace fixture
