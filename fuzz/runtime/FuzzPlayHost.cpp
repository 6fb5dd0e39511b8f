// The runtime's script host over script text from outside: the startup script
// is the input; it may SHOW, LOAD, WAIT and PLAY what a small set of
// resources holds (a bitmap, itself, frame tables, nothing). The frame tables
// place their picture inside the frame and at the integer limits, and the
// seeds SHOW at the limits too. Nothing may crash or hang, and every frame
// draws.
#include "FakeSource.h"
#include "QelCommon/QelErrorChannel.h"
#include "QelPlayHost.h"
#include "qeluser/bitmap/QelRenderBuffer.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        QelSetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    static const std::string bitmap = [] {
        QelBitmap b;
        b.CreateUnencoded(4, 2, 4, nullptr);
        return std::string(b.m_Data.begin(), b.m_Data.end());
    }();
    CFakeSource source;
    source.resources[1000] = std::string(reinterpret_cast<const char*>(data), size);
    source.resources[1001] = bitmap;
    // Frame tables whose picture (bitmap 1001) lies at (x, y).
    auto table = [](uint32_t id, int32_t x, int32_t y) {
        std::string t = "FTBL";
        for (uint32_t w : {4u, 0u, 1u, 0u, 1001u, id, 32u, 5u, 100u, 0u, 1u, 0u, 0u, 0u, 36u, 0u, 24u, 1u, 12u, 1001u,
                           uint32_t(x), uint32_t(y), 0u, 0u})
            for (int i = 0; i < 4; ++i)
                t += char(w >> (8 * i));
        return t;
    };
    source.resources[1002] = table(1002, 2, 3);
    source.resources[1003] = table(1003, INT32_MIN, INT32_MAX);
    source.resources[1004] = table(1004, INT32_MAX - 1, INT32_MIN + 1);
    source.resources[1005] = table(1005, -3, 31);
    // A font of 96 glyphs 1 x 2 (FONT 1006, then TEXT).
    static const std::string font = [] {
        QelBitmap b;
        b.CreateUnencoded(96, 2, 96, nullptr);
        return std::string(b.m_Data.begin(), b.m_Data.end());
    }();
    source.resources[1006] = font;
    QelResourceManager manager([] { return 0u; });
    manager.Initialise();
    manager.SetSource(&source);
    {
        QelPlayHost host(&manager);
        host.SetOutput([](const std::string&) {});
        host.SetErrorOutput([](const std::string&) {});
        std::vector<uint8_t> pixels(64 * 32);
        QelRenderBuffer buffer;
        buffer.Create(pixels.data(), 64, 32, pixels.size(), 0, 0);
        QelBlitList blits;
        if (host.Start(1000, 0)) {
            for (uint32_t t = 0; t < 400 && host.Advance(t); t += 40) {
                host.TakePaletteRequest();
                host.Render(buffer, blits);
            }
        }
    }
    manager.Shutdown();
    return 0;
}
