// Whole projects of 100,000 files (the generator's, fixed seed): loading and
// saving the project file, the memory a file object costs, the doubles check
// and the header files, at 1,000, 10,000 and 100,000 files. Targets at 100,000:
// load and save at most 120 ms each, at most 400 bytes per file object, the
// doubles check well under a second.
#include "ProjectGenerator.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObSeams.h"
#include "TavArchive.h"
#include "TavScriptedUi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>

namespace {

// A progress window that shows nothing and is never cancelled.
class CQuietProgressWindow : public CTavProgressWindow {
public:
    void SetCaption(const std::string&) override {}
    void SetPosition(int) override {}
    bool IsCancelPressed() override { return false; }
};

// A quiet user interface: the message view and progress are not kept (the
// scripted one records every progress position, which would be measured too).
class CQuietUi : public CTavScriptedUi {
public:
    void AppendMessage(const std::string&) override {}
    void SetMessage(const std::string&) override {}
    std::unique_ptr<CTavProgressWindow> CreateProgressWindow(const std::string&) override
    {
        return std::make_unique<CQuietProgressWindow>();
    }
};

GeneratedProjectShape ShapeOf(const benchmark::State& state)
{
    GeneratedProjectShape shape;
    shape.m_Files = static_cast<int>(state.range(0));
    return shape;
}

std::filesystem::path ScratchDir()
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "rz_bench_project";
    std::filesystem::create_directories(dir);
    return dir;
}

void StoreToFile(CDObRoot& root, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    {
        CTavArchive archive(file, CTavArchive::store);
        CArchiveBuffer ar(&archive);
        CDObRoot::StoreProjectFile(ar, root);
    }
    std::fclose(file);
}

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_BuildTree(benchmark::State& state)
{
    CQuietUi ui;
    RegisterGeneratorTypes();
    double perFile = 0;
    for (auto _ : state) {
        malloc_trim(0);
        size_t before = HeapInUse();
        std::unique_ptr<CDObRoot> root = GenerateProject(ShapeOf(state));
        size_t after = HeapInUse();
        perFile = static_cast<double>(after - before) / static_cast<double>(state.range(0));
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    // Heap bytes per file object after building the tree: node, info record,
    // strings, registry record and indexes (folders and groups included).
    state.counters["bytes_per_file"] = perFile;
}

void BM_SaveProject(benchmark::State& state)
{
    CQuietUi ui;
    RegisterGeneratorTypes();
    std::unique_ptr<CDObRoot> root = GenerateProject(ShapeOf(state));
    TavSetProjectRoot(root.get());
    std::string path = (ScratchDir() / "save.pro").string();
    for (auto _ : state)
        StoreToFile(*root, path);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    TavSetProjectRoot(nullptr);
}

void BM_LoadProject(benchmark::State& state)
{
    CQuietUi ui;
    RegisterGeneratorTypes();
    std::string path = (ScratchDir() / "load.pro").string();
    {
        std::unique_ptr<CDObRoot> root = GenerateProject(ShapeOf(state));
        TavSetProjectRoot(root.get());
        StoreToFile(*root, path);
        TavSetProjectRoot(nullptr);
    }
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("cannot open the project file");
            break;
        }
        CDObRoot* root = nullptr;
        {
            CTavArchive archive(file, CTavArchive::load);
            CArchiveBuffer ar(&archive);
            root = CDObRoot::LoadProjectFile(ar, nullptr);
        }
        std::fclose(file);
        state.PauseTiming();
        if (root == nullptr || root->GetResourceCount() < state.range(0))
            state.SkipWithError("the project did not load in full");
        delete root;  // also closes it as the open project
        state.ResumeTiming();
    }
}

void BM_CheckForDoubles(benchmark::State& state)
{
    CQuietUi ui;
    RegisterGeneratorTypes();
    std::unique_ptr<CDObRoot> root = GenerateProject(ShapeOf(state));
    for (auto _ : state)
        root->CheckForDoubles();
}

void BM_WriteResourceHeaders(benchmark::State& state)
{
    CQuietUi ui;
    RegisterGeneratorTypes();
    std::unique_ptr<CDObRoot> root = GenerateProject(ShapeOf(state));
    root->m_HeaderDir = (ScratchDir() / "").string();
    for (auto _ : state)
        root->WriteResourceHeaders();
}

}  // namespace

// 1,000 and 10,000 files as well: the growth at 1x, 10x and 100x.
BENCHMARK(BM_BuildTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveProject)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckForDoubles)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteResourceHeaders)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
