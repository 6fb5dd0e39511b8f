// Cached gets per second, and what a miss costs against a raw archive read.
#include "Diskarch/QelDiskArchive.h"
#include "ResManag/QelResourceManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t RESOURCES = 256;
constexpr uint32_t RESOURCE_SIZE = 4096;

// An archive of 256 resources of 4 KiB in the temporary directory.
struct BenchArchive {
    std::filesystem::path path;
    QelDiskArchive archive;
    BenchArchive()
    {
        path = std::filesystem::temp_directory_path() / ("rz_resbench_" + std::to_string(getpid()) + ".wad");
        std::string error;
        QelCreateEmptyDiskArchive(path.string(), &error);
        archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE);
        archive.Lock();
        std::vector<uint8_t> data(RESOURCE_SIZE);
        for (uint32_t id = 1; id <= RESOURCES; ++id) {
            for (uint32_t i = 0; i < RESOURCE_SIZE; ++i)
                data[i] = static_cast<uint8_t>(id * 31 + i * 7);  // not compressed
            archive.UpdateBlock(1000 + id, data.data(), RESOURCE_SIZE);
        }
        archive.WriteBack();
        archive.Unlock();
    }
    ~BenchArchive()
    {
        archive.Close();
        std::filesystem::remove(path);
    }
};

BenchArchive& Archive()
{
    static BenchArchive archive;
    return archive;
}

void BM_CachedGet(benchmark::State& state)
{
    QelResourceManager manager;
    manager.Initialise();
    manager.SetDiskArchive(&Archive().archive);
    for (uint32_t id = 1; id <= RESOURCES; ++id)
        manager.GetResource(1000 + id, QEL_CACHETIME_FOREVER);
    uint32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.GetResource(1000 + id, QEL_CACHETIME_FOREVER));
        id = id % RESOURCES + 1;
    }
    state.SetItemsProcessed(state.iterations());
    manager.Shutdown();
}
BENCHMARK(BM_CachedGet);

// A miss: a new entry, locating in the archive, loading, and freeing again.
void BM_MissGet(benchmark::State& state)
{
    QelResourceManager manager;
    manager.Initialise();
    manager.SetDiskArchive(&Archive().archive);
    uint32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.GetResource(1000 + id, 8192));
        manager.ReleaseIdleEntries();
        id = id % RESOURCES + 1;
    }
    state.SetItemsProcessed(state.iterations());
    manager.Shutdown();
}
BENCHMARK(BM_MissGet);

void BM_RawArchiveRead(benchmark::State& state)
{
    QelDiskArchive& archive = Archive().archive;
    uint32_t id = 1;
    for (auto _ : state) {
        uint8_t* data = archive.Load(1000 + id);
        benchmark::DoNotOptimize(data);
        delete[] data;
        id = id % RESOURCES + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawArchiveRead);

}  // namespace
