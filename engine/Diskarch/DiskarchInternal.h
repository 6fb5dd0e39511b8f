// What the disk archive's files share inside the folder: full positioned
// reads and writes, the archive file's writes through the full-disk seam, the
// data flush, and the path of an archive's rollback journal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qeldiskarch {

// Full positioned reads and writes; false on error or end of file (errno 0).
bool PreadAll(int fd, void* data, uint64_t length, uint64_t offset);
bool PwriteAll(int fd, const void* data, uint64_t length, uint64_t offset);
// A write to the archive file itself (through the full-disk seam).
bool WriteArchiveFile(int fd, const void* data, uint64_t length, uint64_t offset);
// The text of errno, or "unexpected end of file" for errno 0.
const char* ErrorText();
// The path with backslashes turned into slashes.
std::string SystemPath(const std::string& path);
std::function<void(int fd)>& SyncHook();
// fdatasync, or the installed hook (tests count and fail the flushes).
void SyncData(int fd);
// "<archive>.jnl".
std::string JournalPathOf(const std::string& path);

}  // namespace qeldiskarch
