// The compressed block of an archive entry: "COD", a zero byte, the 32-bit
// little-endian uncompressed size, then an LZW code stream (clear code 256,
// end code 257, codes of 9 to 12 bits packed least-significant bit first,
// dictionary reset at 4096 codes). Archives are read outside the tool, so the
// stream is binding bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t QEL_CODEC_HEADER_SIZE = 8;

class QelCompressionCodec {
public:
    // The design constructs every codec with (15, 8): child slots per code and
    // symbol width. Both are kept for the record; the code stream always uses
    // 8-bit symbols.
    explicit QelCompressionCodec(int childSlots = 15, int symbolWidth = 8);

    QelCompressionCodec(const QelCompressionCodec&) = delete;
    QelCompressionCodec& operator=(const QelCompressionCodec&) = delete;

    // Compresses `length` bytes into a new block (allocated with new[], the
    // caller's to delete[]). Result: the block's length (8 + code stream), or 0
    // with *block null when the input is null, shorter than 2 bytes, or its code
    // stream would not end strictly shorter than the input. The first call on
    // a thread makes that thread's dictionary table (2.1 MB, kept until the
    // thread ends, shared by every codec the thread uses).
    size_t Compress(const uint8_t* input, size_t length, uint8_t** block);

    // Like Compress, but without the rule that the stream must shrink: used
    // for a payload that itself begins with "COD" and a zero byte, which must
    // not be stored as it is (a reader would take it for a compressed block).
    // Fails only for a null input or one shorter than 2 bytes.
    size_t CompressAlways(const uint8_t* input, size_t length, uint8_t** block);

    // What an archive stores for a payload: with `compress` the compressed
    // block when compressing succeeds; otherwise the payload as it is (result
    // 0, *block null), unless the payload begins with the block magic, which
    // then goes in as a compressed block anyway. Returns the block's length.
    size_t EncodeForArchive(const uint8_t* data, size_t length, bool compress, uint8_t** block);

    // Expands a block of `blockLength` bytes into a new buffer of exactly
    // GetUncompressedSize() bytes (new[], the caller's to delete[]), or null on
    // any fault of the block. Allocates nothing but the result.
    uint8_t* Decompress(const uint8_t* block, size_t blockLength);

    // Takes the expanded data piece by piece, in order; false stops the expansion.
    using PieceSink = bool (*)(void* context, const uint8_t* data, size_t length);

    // Expands a block like Decompress, but hands the data to `sink` in pieces
    // from one buffer it reuses instead of a whole result: a piece ends at the
    // first dictionary reset after `pieceSize` bytes (or at the end). True when
    // the block is sound and the sink took every piece; on a fault found late
    // the pieces before it have been handed on already.
    bool DecompressTo(const uint8_t* block, size_t blockLength, size_t pieceSize, PieceSink sink, void* context);

    // 1 when the block (at least 4 bytes) starts with "COD" and a zero byte.
    static int IsCompressed(const uint8_t* block, size_t blockLength);
    // The size field of a compressed block (at least 8 bytes).
    static uint32_t GetUncompressedSize(const uint8_t* block);

    // Largest uncompressed size a code stream of `streamLength` bytes can
    // describe; a size field above it is refused before anything is allocated.
    static uint64_t MaxExpandedSize(size_t streamLength);

    int GetChildSlots() const { return m_ChildSlots; }
    int GetSymbolWidth() const { return m_SymbolWidth; }

private:
    size_t Encode(const uint8_t* input, size_t length, size_t capacity, uint8_t** block);

    int m_ChildSlots;
    int m_SymbolWidth;
    // Decoder dictionary: for each code the position in the output where its
    // string was first produced, and the string's length (see Decompress).
    uint32_t m_StringStart[4096];
    uint16_t m_StringLength[4096];
};
