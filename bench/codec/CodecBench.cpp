// Throughput of the codec on the generated corpus (8-bit bitmaps, text,
// binaries). Besides the benchmarks the program writes the corpus to files and
// compresses or expands one file, so that compare.sh can time it beside the
// outside peers on the same data:
//   bench_codec --write-corpus DIR [SIZE]   (default 8,000,000 bytes each)
//   bench_codec --compress FILE     (block to standard output)
//   bench_codec --decompress FILE   (data to standard output)
#include "CodecCorpus.h"
#include "CodecFile.h"
#include "Compress/QelCompressionCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 8 * 1000 * 1000;

const std::vector<uint8_t>& Data(int kind)
{
    static const std::vector<uint8_t> data[3] = {corpus::Bitmap(kSize, 1), corpus::Text(kSize, 2),
                                                 corpus::Binary(kSize, 3)};
    return data[kind];
}

const char* const kNames[3] = {"bitmap", "text", "binary"};

std::string Label(const char* name, size_t packed, size_t size)
{
    return std::string(name) + " ratio " + std::to_string(size ? packed * 100 / size : 0) + "%";
}

void BM_Compress(benchmark::State& state)
{
    const std::vector<uint8_t>& in = Data(int(state.range(0)));
    QelCompressionCodec codec(15, 8);
    size_t packed = 0;
    for (auto _ : state) {
        uint8_t* block = nullptr;
        packed = codec.Compress(in.data(), in.size(), &block);
        benchmark::DoNotOptimize(block);
        delete[] block;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(Label(kNames[state.range(0)], packed, in.size()));
}

void BM_Decompress(benchmark::State& state)
{
    const std::vector<uint8_t>& in = Data(int(state.range(0)));
    QelCompressionCodec codec(15, 8);
    uint8_t* block = nullptr;
    const size_t packed = codec.Compress(in.data(), in.size(), &block);
    std::unique_ptr<uint8_t[]> owner(block);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out(codec.Decompress(block, packed));
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(Label(kNames[state.range(0)], packed, in.size()));
}

}  // namespace

BENCHMARK(BM_Compress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

namespace {

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-corpus") == 0) {
        const size_t size = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : kSize;
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<uint8_t> data = size == kSize ? Data(kind)
                                              : kind == 0   ? corpus::Bitmap(size, 1)
                                              : kind == 1   ? corpus::Text(size, 2)
                                                            : corpus::Binary(size, 3);
            std::ofstream out(std::string(argv[2]) + "/" + kNames[kind], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
            if (!out)
                return 1;
        }
        return 0;
    }
    if (int result = codecfile::Run(argc, argv); result >= 0)
        return result;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
