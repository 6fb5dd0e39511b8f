// Throughput of the codec on the generated corpus (8-bit bitmaps, text,
// binaries). Besides the benchmarks the program writes the corpus to files and
// compresses or expands one file, so that compare.sh can time it beside the
// outside peers on the same data:
//   bench_codec --write-corpus DIR
//   bench_codec --compress FILE     (block to standard output)
//   bench_codec --decompress FILE   (data to standard output)
#include "CodecCorpus.h"
#include "Compress/QelCompressionCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

std::vector<uint8_t> ReadAll(const char* path)
{
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return data;
}

int WriteOut(const uint8_t* data, size_t size)
{
    return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
        for (int kind = 0; kind < 3; ++kind) {
            std::ofstream out(std::string(argv[2]) + "/" + kNames[kind], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(Data(kind).data()), std::streamsize(kSize));
            if (!out)
                return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--compress") == 0) {
        const std::vector<uint8_t> in = ReadAll(argv[2]);
        QelCompressionCodec codec(15, 8);
        uint8_t* block = nullptr;
        const size_t n = codec.Compress(in.data(), in.size(), &block);
        std::unique_ptr<uint8_t[]> owner(block);
        return n == 0 ? 1 : WriteOut(block, n);
    }
    if (argc == 3 && std::strcmp(argv[1], "--decompress") == 0) {
        const std::vector<uint8_t> in = ReadAll(argv[2]);
        QelCompressionCodec codec(15, 8);
        std::unique_ptr<uint8_t[]> out(codec.Decompress(in.data(), in.size()));
        return out ? WriteOut(out.get(), QelCompressionCodec::GetUncompressedSize(in.data())) : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
