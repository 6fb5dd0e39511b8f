// Whether every entry of an archive file can be read, and what stands in the
// way: blocks outside the file, blocks that share bytes with each other, with
// the header, the directory or the free-block list, and a free-block list that
// would hand out space in use (or the same space twice). The check works on
// the file's layout as its header describes it, read only as far as the file
// really holds it, so that nothing the opening of an archive repairs in
// memory hides a problem of the file.
#pragma once

#include "Diskarch/QelDiskArchive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What an archive file holds. `directory` and `freeBlocks` are the entries the
// file really holds, up to the counts of the header.
struct QelDiskArchiveLayout {
    uint64_t m_FileSize = 0;
    bool m_HeaderRead = false;  // the file holds a whole header
    QelDiskArchiveHeader m_Header;
    std::vector<QelDiskArchiveDirEntry> m_Directory;
    std::vector<QelDiskArchiveFreeBlock> m_FreeBlocks;
};

struct QelDiskArchiveProblem {
    std::string m_Text;  // one line, without a line feed
    // The directory indexes of the entries whose data this problem makes
    // unreadable (or untrustworthy); empty when the entries stay readable.
    std::vector<uint32_t> m_LostEntries;
};

// A full read of `length` bytes at `offset`; false at an error or the end.
using QelDiskArchiveReader = std::function<bool(void* data, uint64_t length, uint64_t offset)>;

// Reads the layout of a file of `fileSize` bytes through `read`. Nothing is
// allocated beyond what the file can hold.
void QelReadDiskArchiveLayout(const QelDiskArchiveReader& read, uint64_t fileSize, QelDiskArchiveLayout* layout);

// Every problem of the layout, in a fixed order (header, directory, entries,
// free-block list); none when every entry can be read and every change can be
// written without overwriting anything in use.
std::vector<QelDiskArchiveProblem> QelFindDiskArchiveProblems(const QelDiskArchiveLayout& layout);

// The problems of the archive file at `path` (one, when it cannot be read at
// all); its layout in *layout when given.
std::vector<QelDiskArchiveProblem> QelCheckDiskArchiveFile(const std::string& path,
                                                           QelDiskArchiveLayout* layout = nullptr);

// The directory indexes that any of the problems makes unreadable, ascending.
std::vector<uint32_t> QelLostDiskArchiveEntries(const std::vector<QelDiskArchiveProblem>& problems);
