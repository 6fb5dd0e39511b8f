// Cached gets per second, and what a miss costs against a raw archive read,
// with archives of 256, 2,560 and 25,600 resources; the cached gets also with
// sparse IDs (97 apart) instead of consecutive ones.
#include "Diskarch/QelDiskArchive.h"
#include "ResManag/QelResourceManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t RESOURCE_SIZE = 4096;
constexpr uint32_t SPARSE_SPACING = 97;

// The ID of the index-th resource (from 1) of an archive.
uint32_t ResourceID(uint32_t index, uint32_t spacing)
{
    return 1000 + index * spacing;
}

// An archive of that many resources of 4 KiB in the temporary directory.
struct BenchArchive {
    std::filesystem::path path;
    QelDiskArchive archive;
    BenchArchive(uint32_t resources, uint32_t spacing)
    {
        path = std::filesystem::temp_directory_path() /
               ("rz_resbench_" + std::to_string(getpid()) + "_" + std::to_string(resources) + "_" +
                std::to_string(spacing) + ".wad");
        std::string error;
        QelCreateEmptyDiskArchive(path.string(), &error);
        archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE);
        archive.Lock();
        std::vector<uint8_t> data(RESOURCE_SIZE);
        for (uint32_t id = 1; id <= resources; ++id) {
            for (uint32_t i = 0; i < RESOURCE_SIZE; ++i)
                data[i] = static_cast<uint8_t>(id * 31 + i * 7);  // not compressed
            archive.UpdateBlock(ResourceID(id, spacing), data.data(), RESOURCE_SIZE);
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

BenchArchive& Archive(uint32_t resources, uint32_t spacing = 1)
{
    static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<BenchArchive>> archives;
    auto& archive = archives[{resources, spacing}];
    if (!archive)
        archive = std::make_unique<BenchArchive>(resources, spacing);
    return *archive;
}

// The IDs in an order that jumps through the archive (a fixed stride prime to the count).
uint32_t NextID(uint32_t index, uint32_t resources, uint32_t spacing = 1)
{
    return ResourceID(1 + static_cast<uint32_t>((uint64_t(index) * 7919u) % resources), spacing);
}

void CachedGets(benchmark::State& state, uint32_t spacing)
{
    const uint32_t resources = static_cast<uint32_t>(state.range(0));
    QelResourceManager manager;
    manager.Initialise();
    manager.SetDiskArchive(&Archive(resources, spacing).archive);
    for (uint32_t id = 1; id <= resources; ++id)
        manager.GetResource(ResourceID(id, spacing), QEL_CACHETIME_FOREVER);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.GetResource(NextID(i, resources, spacing), QEL_CACHETIME_FOREVER));
        if (++i == resources)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    manager.Shutdown();
}

void BM_CachedGet(benchmark::State& state)
{
    CachedGets(state, 1);
}
BENCHMARK(BM_CachedGet)->Arg(256)->Arg(2560)->Arg(25600);

void BM_CachedGetSparse(benchmark::State& state)
{
    CachedGets(state, SPARSE_SPACING);
}
BENCHMARK(BM_CachedGetSparse)->Arg(256)->Arg(2560)->Arg(25600);

// A miss: a new entry, locating in the archive, loading, and freeing again.
void BM_MissGet(benchmark::State& state)
{
    const uint32_t resources = static_cast<uint32_t>(state.range(0));
    QelResourceManager manager;
    manager.Initialise();
    manager.SetDiskArchive(&Archive(resources).archive);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.GetResource(NextID(i, resources), 8192));
        manager.ReleaseIdleEntries();
        if (++i == resources)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    manager.Shutdown();
}
BENCHMARK(BM_MissGet)->Arg(256)->Arg(2560)->Arg(25600);

void BM_RawArchiveRead(benchmark::State& state)
{
    const uint32_t resources = static_cast<uint32_t>(state.range(0));
    QelDiskArchive& archive = Archive(resources).archive;
    uint32_t i = 0;
    for (auto _ : state) {
        uint8_t* data = archive.Load(NextID(i, resources));
        benchmark::DoNotOptimize(data);
        delete[] data;
        if (++i == resources)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawArchiveRead)->Arg(256)->Arg(2560)->Arg(25600);

}  // namespace
