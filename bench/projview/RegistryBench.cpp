// The root's registry look-ups by ID and by ID name, and the doubles check,
// on projects of growing size. Look-ups should stay flat; the doubles check
// should grow with the number of files and the doubles reported, not with
// the number of pairs.
#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavResType.h"
#include "TavScriptedUi.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A quiet user interface: the message view is not kept.
class CQuietUi : public CTavScriptedUi {
public:
    void AppendMessage(const std::string&) override {}
    void SetMessage(const std::string&) override {}
};

std::unique_ptr<CDObRoot> MakeProject(int files)
{
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    if (registry.GetResourceType("Binary") == nullptr) {
        TavPluginInfo record{};
        record.m_pResTypeName = "Binary";
        record.m_pFileClass = TAV_RUNTIME_CLASS(CDObFile);
        record.m_pFileExtension = "bin";
        record.m_pFileFilter = "*.BIN";
        registry.Add(record, "bench.tav");
    }
    auto root = std::make_unique<CDObRoot>(nullptr);
    root->NewTree();
    CDOb* group = root->GetChildList().front();
    for (int i = 0; i < files; ++i) {
        auto* file = static_cast<CDObFile*>(group->CreateFileBelow());
        // Every 100th path is used twice: a few doubles to report.
        file->SetPath(TavFormat("$SOURCEDIR1/f%d.bin", i % 100 == 1 ? i - 1 : i).c_str());
    }
    return root;
}

void BM_LookupByID(benchmark::State& state)
{
    CQuietUi ui;
    auto root = MakeProject(static_cast<int>(state.range(0)));
    unsigned id = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(root->RetrieveResource(id));
        id = 1000 + (id * 7 + 13) % static_cast<unsigned>(state.range(0));
    }
}

void BM_LookupByIDName(benchmark::State& state)
{
    CQuietUi ui;
    auto root = MakeProject(static_cast<int>(state.range(0)));
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back(TavFormat("ID_BIN_%d", 1000 + (i * 977) % static_cast<int>(state.range(0))));
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(root->RetrieveResourceID(names[n++ % names.size()]));
}

void BM_CheckForDoubles(benchmark::State& state)
{
    CQuietUi ui;
    auto root = MakeProject(static_cast<int>(state.range(0)));
    std::vector<CObjectID*> list = root->GetResourceList();
    for (auto _ : state)
        benchmark::DoNotOptimize(root->CheckListForDoubles(list, "Resources"));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_LookupByID)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_LookupByIDName)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_CheckForDoubles)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK_MAIN();
