// Opening and reading an arbitrary archive file, checking its layout, then
// changing it: every count, offset and length in it is untrusted. Nothing may
// crash, hang, overrun or allocate beyond what the file holds, and an archive
// whose file has problems is never changed.
#include "Diskarch/QelDiskArchive.h"
#include "Diskarch/QelDiskArchiveCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& ArchivePath()
{
    // tmpfs where there is one: the archive flushes after every change.
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string path = dir + "/rz_fuzz_diskarch_" + std::to_string(getpid()) + ".wad";
    return path;
}

void ReadEverything(QelDiskArchive& archive)
{
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    if (archive.GetDirectory(0, &entries, &count) != TAV_SUCCESS)
        return;
    std::vector<QelDiskArchiveDirEntry> dir(entries, entries + count);
    for (const QelDiskArchiveDirEntry& e : dir) {
        std::unique_ptr<uint8_t[]> data(archive.Load(e.m_ID));
        QelDiskArchiveHandle handle;
        if (archive.GetHandle(e.m_ID, &handle, 0) == TAV_SUCCESS) {
            uint8_t part[16];
            archive.LoadPart(part, &handle, 0, handle.m_BlockSize < 16 ? handle.m_BlockSize : 16);
        }
    }
    archive.GetHandle(0x7FFFFFFF, nullptr, 0);
    QelDiskArchiveHandle missing;
    archive.GetHandle(12345, &missing, 0);
    archive.IsValid(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ArchivePath();
    std::remove((path + ".jnl").c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The layout check on the bytes themselves: every lost entry is one of
    // the directory's.
    QelDiskArchiveLayout layout;
    QelReadDiskArchiveLayout(
        [data, size](void* out, uint64_t length, uint64_t offset) {
            if (offset > size || length > size - offset)
                return false;
            std::memcpy(out, data + offset, size_t(length));
            return true;
        },
        size, &layout);
    const std::vector<QelDiskArchiveProblem> problems = QelFindDiskArchiveProblems(layout);
    for (uint32_t index : QelLostDiskArchiveEntries(problems))
        if (index >= layout.m_Directory.size())
            std::abort();

    QelDiskArchive archive;
    archive.SetReportFunction([](QelReportLevel, const std::string&) {});
    if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) != 0) {
        if (archive.GetProblems().size() != problems.size())
            std::abort();  // the archive's own check is the same one
        ReadEverything(archive);
    }
    archive.Close(0);

    // Change it: a new entry, a replaced one, a deleted one, then reopen.
    if (archive.Open(path, DISKARCHIVE_FLAG_READWRITE) != 0) {
        const bool damaged = !archive.GetProblems().empty();
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        archive.GetDirectory(0, &entries, &count);
        const uint32_t first = count > 0 ? entries[0].m_ID : 0;
        const uint32_t last = count > 0 ? entries[count - 1].m_ID : 0;
        std::vector<uint8_t> payload(300, 0x5A);
        archive.Lock(0);
        archive.SetWriteBackSuspended(size % 2, 0);
        archive.UpdateBlock(777, payload.data(), uint32_t(payload.size()), 0);
        if (first != 0)
            archive.UpdateBlock(first, payload.data(), 40, 0);
        if (last != 0)
            archive.DeleteBlock(last, 0);
        archive.Unlock(0);
        archive.Close(0);
        // A damaged archive is left byte for byte as it was.
        if (damaged) {
            FILE* back = std::fopen(path.c_str(), "rb");
            std::vector<uint8_t> now(size + 1);
            const size_t n = back != nullptr ? std::fread(now.data(), 1, now.size(), back) : 0;
            if (back != nullptr)
                std::fclose(back);
            if (n != size || std::memcmp(now.data(), data, size) != 0)
                std::abort();
        }
        if (archive.Open(path, DISKARCHIVE_FLAG_READONLY) != 0)
            ReadEverything(archive);
        archive.Close(0);
    }
    std::remove(path.c_str());
    return 0;
}
