// Reading every entry of a 10,000-entry archive by ID in random order, beside
// reading the same bytes sequentially from one file in the same pieces (warm
// cache both). The archive is generated in the temporary directory.
#include "CodecCorpus.h"
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kEntries = 10000;

// Holds the archive that the benchmarks share, together with two views of it: ids gives the random
// order for access by ID, fileOrder the lengths for one pass from front to back. bytes is the sum
// of all lengths, which turns an iteration into a throughput figure.
struct Fixture {
    std::string path;
    std::vector<uint32_t> ids;        // shuffled
    std::vector<uint32_t> fileOrder;  // entry lengths in file order
    uint64_t bytes = 0;

    Fixture()
    {
        // The process ID in the name keeps two runs at the same time from writing to one file.
        path = (std::filesystem::temp_directory_path() / ("rz_bench_" + std::to_string(getpid()) + ".wad")).string();
        std::string error;
        QelCreateEmptyDiskArchive(path, &error);
        QelDiskArchive archive;
        archive.Open(path, DISKARCHIVE_FLAG_READWRITE);
        archive.Lock(0);
        // Write-back stays suspended over all 10,000 updates and is resumed before the lock is
        // given up and the archive closed.
        archive.SetWriteBackSuspended(1, 0);
        corpus::Random r(77);
        const std::vector<uint8_t> data = corpus::Binary(16384, 5);
        for (uint32_t i = 0; i < kEntries; ++i) {
            const uint32_t id = 1000 + i * 3;
            const uint32_t length = 64 + r.Below(8000);
            // The slice has to end inside data. The longest entry is 64 + 7999 = 8063 bytes, and
            // the start stays below 16384 - 8064 = 8320, so the furthest end is 8319 + 8063 =
            // 16382. Raising either bound means enlarging data too.
            archive.UpdateBlock(id, data.data() + r.Below(16384 - 8064), length, 0);
            ids.push_back(id);
            bytes += length;
        }
        archive.SetWriteBackSuspended(0, 0);
        archive.Unlock(0);
        archive.Close(0);
        archive.Open(path, DISKARCHIVE_FLAG_READONLY);
        const QelDiskArchiveDirEntry* entries = nullptr;
        uint32_t count = 0;
        archive.GetDirectory(0, &entries, &count);
        // A copy is sorted because the directory is only lent out as const entries.
        std::vector<QelDiskArchiveDirEntry> byOffset(entries, entries + count);
        std::sort(byOffset.begin(), byOffset.end(),
                  [](const auto& a, const auto& b) { return a.m_Offset < b.m_Offset; });
        for (const auto& e : byOffset)
            fileOrder.push_back(e.m_Length);
        // Fisher-Yates shuffle from the back: position i swaps with one of 0 to i, so each ID
        // stays in the list exactly once and bytes still fits the shuffled order.
        for (uint32_t i = kEntries - 1; i > 0; --i)
            std::swap(ids[i], ids[r.Below(i + 1)]);
    }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& TheFixture()
{
    // Built at the first call, which each benchmark makes before its timed loop, and destroyed at
    // program exit, which removes the file.
    static Fixture fixture;
    return fixture;
}

void BM_LoadEveryEntryByIdInRandomOrder(benchmark::State& state)
{
    Fixture& f = TheFixture();
    QelDiskArchive archive;
    archive.Open(f.path, DISKARCHIVE_FLAG_READONLY);
    for (auto _ : state) {
        for (uint32_t id : f.ids) {
            std::unique_ptr<uint8_t[]> data(archive.Load(id));
            benchmark::DoNotOptimize(data.get());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

void BM_ReadSameBytesSequentially(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        // read moves the file position, so each iteration has to go back to the first byte after
        // the header.
        lseek(fd, QEL_DISKARCHIVE_HEADER_SIZE, SEEK_SET);
        for (uint32_t length : f.fileOrder) {
            std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
            if (read(fd, data.get(), length) != ssize_t(length))
                state.SkipWithError("short read");
            benchmark::DoNotOptimize(data.get());
        }
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

void BM_CodecInstanceSize(benchmark::State& state)
{
    for (auto _ : state) {
        QelCompressionCodec codec(15, 8);
        benchmark::DoNotOptimize(&codec);
    }
    state.counters["bytes"] = double(sizeof(QelCompressionCodec));
}

// For comparison: the same random order with one pread per entry.
void BM_PreadEveryEntryInRandomOrder(benchmark::State& state)
{
    Fixture& f = TheFixture();
    QelDiskArchive archive;
    archive.Open(f.path, DISKARCHIVE_FLAG_READONLY);
    const QelDiskArchiveDirEntry* entries = nullptr;
    uint32_t count = 0;
    archive.GetDirectory(0, &entries, &count);
    std::vector<QelDiskArchiveDirEntry> order;
    // The IDs are resolved to directory entries before the timing starts, so the loop below
    // measures allocation and pread without the search by ID.
    for (uint32_t id : f.ids)
        order.push_back(entries[archive.SearchDirectory(id, nullptr)]);
    const int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        for (const QelDiskArchiveDirEntry& e : order) {
            std::unique_ptr<uint8_t[]> data(new uint8_t[e.m_Length]);
            // pread takes the offset as an argument and leaves the file position alone, so random
            // order needs no seek call.
            if (pread(fd, data.get(), e.m_Length, e.m_Offset) != ssize_t(e.m_Length))
                state.SkipWithError("short read");
            benchmark::DoNotOptimize(data.get());
        }
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

}  // namespace

BENCHMARK(BM_LoadEveryEntryByIdInRandomOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSameBytesSequentially)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadEveryEntryInRandomOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecInstanceSize);
BENCHMARK_MAIN();
