// Throughput of the codec on the generated corpus (8-bit bitmaps, text,
// binaries). Besides the benchmarks the program writes the corpus to files and
// compresses or expands one file, so that compare.sh can time it beside the
// outside peers on the same data:
//   bench_codec --write-corpus DIR [SIZE]   (default 8,000,000 bytes each)
//   bench_codec --compress FILE     (block to standard output)
//   bench_codec --decompress FILE   (data to standard output)
#include "CodecCorpus.h"
#include "Compress/QelCompressionCodec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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

bool ReadAll(const char* path, FileData* file)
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

int WriteOut(const uint8_t* data, size_t size)
{
    // A pipe takes the result in larger pieces (fewer switches to its reader).
    struct stat st;
    if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(1, F_SETPIPE_SZ, 1 << 20);
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n <= 0)
            return 1;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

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
        std::unique_ptr<uint8_t[]> out(codec.Decompress(in.bytes, in.size));
        return out ? WriteOut(out.get(), QelCompressionCodec::GetUncompressedSize(in.bytes)) : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
