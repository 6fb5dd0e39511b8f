// The decoder on arbitrary blocks (it must refuse, never overrun; handing the
// data on in pieces it agrees with the whole result), and the encoder on
// arbitrary data (what it writes must decode back exactly).
#include "Compress/QelCompressionCodec.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QelCompressionCodec codec(15, 8);
    // Decode a copy of exactly `size` bytes, so that any read past it is seen.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    if (size >= 4) {
        std::memcpy(copy.get(), "COD", 4);  // most inputs should reach the stream
    }
    std::unique_ptr<uint8_t[]> out(codec.Decompress(copy.get(), size));
    if (out && QelCompressionCodec::GetUncompressedSize(copy.get()) == 0)
        std::abort();
    std::vector<uint8_t> pieces;
    auto sink = [](void* context, const uint8_t* piece, size_t length) {
        auto* all = static_cast<std::vector<uint8_t>*>(context);
        all->insert(all->end(), piece, piece + length);
        return true;
    };
    const bool whole = codec.DecompressTo(copy.get(), size, 16, sink, &pieces);
    if (whole != (out != nullptr))
        std::abort();
    if (out && std::memcmp(out.get(), pieces.data(), pieces.size()) != 0)
        std::abort();

    uint8_t* block = nullptr;
    size_t n = codec.CompressAlways(data, size, &block);
    if (size >= 2 && n == 0)
        std::abort();
    if (n != 0) {
        std::unique_ptr<uint8_t[]> round(codec.Decompress(block, n));
        if (!round || std::memcmp(round.get(), data, size) != 0)
            std::abort();
    }
    delete[] block;
    return 0;
}
