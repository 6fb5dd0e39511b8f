// The codec's file modes, shared by bench_codec and the small codec_file
// program: a file in, the block or the data to standard output.
#pragma once

#include "Compress/QelCompressionCodec.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace codecfile {

// The whole file, mapped read-only with its pages filled in at once (no copy,
// no page fault per page).
struct FileData {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    FileData() = default;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    ~FileData()
    {
        if (bytes)
            munmap(const_cast<uint8_t*>(bytes), size);
    }
};

inline bool ReadAll(const char* path, FileData* file)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
    if (ok) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ok = p != MAP_FAILED;
        if (ok) {
            file->bytes = static_cast<const uint8_t*>(p);
            file->size = static_cast<size_t>(st.st_size);
        }
    }
    close(fd);
    return ok;
}

// A pipe takes the result in larger pieces (fewer switches to its reader).
inline void WidenPipe()
{
    struct stat st;
    if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(1, F_SETPIPE_SZ, 1 << 20);
}

inline bool WriteAll(const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline int WriteOut(const uint8_t* data, size_t size)
{
    WidenPipe();
    return WriteAll(data, size) ? 0 : 1;
}

// Expanded data goes out in pieces of about this size as it is produced: the
// buffer stays in cache, and the reader drains one piece while the next is
// decoded.
inline constexpr size_t kPieceSize = 32 * 1024;

// --compress FILE or --decompress FILE; -1 when the arguments are neither.
inline int Run(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--compress") == 0) {
        FileData in;
        if (!ReadAll(argv[2], &in))
            return 1;
        QelCompressionCodec codec(15, 8);
        uint8_t* block = nullptr;
        const size_t n = codec.Compress(in.bytes, in.size, &block);
        std::unique_ptr<uint8_t[]> owner(block);
        return n == 0 ? 1 : WriteOut(block, n);
    }
    if (argc == 3 && std::strcmp(argv[1], "--decompress") == 0) {
        FileData in;
        if (!ReadAll(argv[2], &in))
            return 1;
        QelCompressionCodec codec(15, 8);
        WidenPipe();
        auto sink = [](void*, const uint8_t* data, size_t length) { return WriteAll(data, length); };
        return codec.DecompressTo(in.bytes, in.size, kPieceSize, sink, nullptr) ? 0 : 1;
    }
    return -1;
}

}  // namespace codecfile
