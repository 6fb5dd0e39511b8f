// The runtime's script host over script text from outside: the startup script
// is the input; it may SHOW, LOAD, WAIT and PLAY what a small set of
// resources holds (a bitmap, itself, a frame table, nothing). Nothing may
// crash or hang, and every frame draws.
#include "FakeSource.h"
#include "QelCommon/QelErrorChannel.h"
#include "QelPlayHost.h"
#include "qeluser/bitmap/QelRenderBuffer.h"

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
    std::string table = "FTBL";
    for (uint32_t w : {4u, 0u, 1u, 0u, 1001u, 1002u, 32u, 5u, 100u, 0u, 1u, 0u, 0u, 0u, 36u, 0u, 24u, 1u, 12u,
                       1001u, 2u, 3u, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            table += char(w >> (8 * i));
    source.resources[1002] = table;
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
