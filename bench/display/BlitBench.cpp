// Frames per second of a full 640 x 480 8-bit frame with a palette change per
// frame: through the display driver, and through plain SDL2 (an 8-bit surface
// whose palette is set and which is blitted onto the window surface).
// Run with SDL_VIDEODRIVER=dummy (or offscreen) for figures without a screen.
#include "qelwing/QelDisplayWinG.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

namespace {

void BM_DriverFrame(benchmark::State& state)
{
    QelEnvironment environment;
    QelErrorHandler errors;
    QelOutputHandler output;
    // The globals point to objects on this stack frame, so they are set before the display is used
    // and cleared at the end, before those objects go away.
    global_pEnvironment = &environment;
    global_pErrorHandler = &errors;
    global_pOutputHandler = &output;
    QelWorld world;
    QelView view;
    view.m_pWorld = &world;
    QelDisplayWinG display;
    QelDisplayCreateStruct create;
    create.m_pView = &view;
    display.Create(&create);
    display.OpenDisplay();
    display.OpenWindow();
    auto* palette = new QelRgbPalette(QelRgbPalette::Create(256));
    display.SetRgbPalette(palette, 1);
    display.RecreateRenderBuffer();
    display.RedrawBufferPrepare();
    // x ^ y reaches 1023 and the cast keeps the low byte: x = 300, y = 5 gives 297, stored as 41.
    // The SDL benchmark draws the same pattern, so both show the same picture.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            *display.m_pRenderBuffer->PixelAt(x, y) = uint8_t(x ^ y);
    display.RedrawBufferUnprepare();
    int frame = 0;
    for (auto _ : state) {
        // Cycles through entries 100 to 199 while the colour moves from blue to red. Frame 300
        // sets entry 100 to red 44 and blue 211. The pixels themselves stay as drawn above.
        display.UpdateColormapEntry(100 + frame % 100, frame & 255, 0, 255 - (frame & 255), 0);
        display.GetBlitList()->Fill();
        display.RedrawBufferPrepare();
        display.RedrawBufferUnprepare();
        ++frame;
    }
    // kIsRate divides the frame count by the elapsed time.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    display.CloseWindow();
    display.CloseDisplay();
    display.Destroy();
    global_pEnvironment = nullptr;
    global_pErrorHandler = nullptr;
    global_pOutputHandler = nullptr;
}
BENCHMARK(BM_DriverFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainSdlFrame(benchmark::State& state)
{
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 640, 480, 0);
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    SDL_Surface* frame8 = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 8, SDL_PIXELFORMAT_INDEX8);
    // Rows are addressed through pitch, since SDL may pad a row beyond its 640 pixels.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            static_cast<uint8_t*>(frame8->pixels)[y * frame8->pitch + x] = uint8_t(x ^ y);
    SDL_Color colors[256] = {};
    int frame = 0;
    for (auto _ : state) {
        colors[100 + frame % 100] = {uint8_t(frame & 255), 0, uint8_t(255 - (frame & 255)), 255};
        // Setting the colours marks the palette as changed, so the next blit has to rebuild its
        // table from indices to window pixels. That cost belongs to a frame with a palette change.
        SDL_SetPaletteColors(frame8->format->palette, colors, 0, 256);
        SDL_BlitSurface(frame8, nullptr, screen, nullptr);
        SDL_UpdateWindowSurface(window);
        ++frame;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Only the 8-bit surface is freed here; the window surface belongs to the window and goes with
    // it.
    SDL_FreeSurface(frame8);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_PlainSdlFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
