// In-process timings of the compiler's inner loops on a 640x480 picture:
// mapping onto an outside palette (indexed and true colour), both
// run-length encoders.
#include "PixMapping.h"
#include "PixTrueColor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

// Fixed seeds make the picture the same on each call, so the palette mapping and both run-length
// encoders work on identical pixels and their rates can be compared.
PixPicture Picture()
{
    std::mt19937 rng(3);
    PixPicture p;
    p.palette = QelRgbPalette::Create(256);
    for (auto& e : p.palette.m_Entries)
        e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    p.bitmap.CreateUnencoded(640, 480, 640, &p.palette);
    uint8_t* px = p.bitmap.Pixels();
    // Slanted bands with noise: the index climbs by 3/5 per pixel to the right and 1/5 per row,
    // plus 0 to 7. At x = 10, y = 0 that gives 30 / 5 = 6, so 6 to 13; past 255 it wraps round to
    // 0.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            px[y * 640 + x] = uint8_t(((x * 3 + y) / 5 + rng() % 8) & 255);
    return p;
}

void BM_PalmapPixels(benchmark::State& state)
{
    PixPicture source = Picture();
    QelRgbPalette outside = QelRgbPalette::Create(256);
    std::mt19937 rng(5);
    for (auto& e : outside.m_Entries)
        e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    std::vector<uint8_t> file = outside.Serialize();
    char name[] = "/tmp/bench_pixbake_XXXXXX.pal";
    // The 4 is the length of ".pal", which mkstemps must leave in place behind the six X's it
    // replaces. The stream from fdopen takes over the descriptor, so fclose closes both.
    int fd = mkstemps(name, 4);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    PixCommandLine cmd({"pixbake", "-palmap", name});
    FILE* null = std::fopen("/dev/null", "w");
    PixContext ctx(cmd, null, null);
    ctx.m_Quiet = true;
    for (auto _ : state) {
        // A fresh copy per iteration keeps a mapped picture from being mapped again; the copying
        // counts towards the time.
        PixPicture p = source;
        PixMapToPalette(ctx, p, true);
        benchmark::DoNotOptimize(p.bitmap.m_Data.data());
    }
    std::fclose(null);
    std::remove(name);
    state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_PalmapPixels);

// A true-colour picture of 640x480 onto a random 256-colour palette: smooth
// gradients with noise (tens of thousands of distinct colours) or a photo-like
// picture with few (state.range(0): 1 noisy, 0 flat areas).
void BM_TrueColorPixels(benchmark::State& state)
{
    std::mt19937 rng(7);
    PixPicture source;
    source.trueColor = true;
    source.width = 640;
    source.height = 480;
    source.rgba.resize(640 * 480 * 4);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = &source.rgba[size_t(y * 640 + x) * 4];
            // One draw per pixel, shared by red and green; blue stays smooth.
            int noise = state.range(0) ? int(rng() % 16) : 0;
            // The gradient spans 0 to 255, so noise can wrap it: x = 639 with noise 15 gives 270,
            // stored as 14.
            p[0] = uint8_t((x * 255 / 639 + noise) & 255);
            p[1] = uint8_t((y * 255 / 479 + noise) & 255);
            // 1118 is 639 + 479, the largest x + y.
            p[2] = uint8_t(((x + y) * 255 / 1118) & 255);
            p[3] = 255;
        }
    QelRgbPalette outside = QelRgbPalette::Create(256);
    // Continues the picture's generator, so the palette differs between the cases: the noisy one
    // has already drawn 307,200 numbers, the other none.
    for (auto& e : outside.m_Entries)
        e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    PixCommandLine cmd({"pixbake"});
    FILE* null = std::fopen("/dev/null", "w");
    PixContext ctx(cmd, null, null);
    ctx.m_Quiet = true;
    for (auto _ : state) {
        PixPicture p = source;
        PixMapTrueColor(ctx, p, outside, "outside.pal", true);
        benchmark::DoNotOptimize(p.bitmap.m_Data.data());
    }
    std::fclose(null);
    // Counts one byte per pixel although the source holds four, which keeps the rate comparable
    // with the indexed mapping.
    state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_TrueColorPixels)->Arg(1)->Arg(0);

void BM_RleFull(benchmark::State& state)
{
    // Built once outside the loop; the time covers encoding and freeing the result.
    PixPicture p = Picture();
    for (auto _ : state)
        benchmark::DoNotOptimize(QelEncodeRleFull(p.bitmap.Pixels(), 640, 480).data.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_RleFull);

void BM_RleTransparency(benchmark::State& state)
{
    PixPicture p = Picture();
    for (auto _ : state)
        benchmark::DoNotOptimize(QelEncodeRleTransparency(p.bitmap.Pixels(), 640, 480, 0).data.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_RleTransparency);

} // namespace

BENCHMARK_MAIN();
