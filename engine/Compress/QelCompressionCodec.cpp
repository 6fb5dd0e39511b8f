#include "Compress/QelCompressionCodec.h"

#include "TavEndian.h"
#include "TavTrace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>

// The code stream, once, for the encoder and the decoder:
//
// The dictionary starts with the 256 single bytes; 256 is the clear code, 257
// the end code, new strings get 258, 259, ... up to 4095. The encoder extends
// the current string w by each input byte c while w+c is known; when it is not,
// w is written, w+c becomes the next code, and w restarts at c. Codes are
// written with the width of the largest code the decoder may meet next: 9 bits
// at first, one more each time the next free code passes a power of two
// (512, 1024, 2048), never more than 12. When the dictionary is full the
// encoder writes w and the clear code, both at 12 bits, and starts over at 9.
//
// The decoder is always one entry behind: it can add w+c only once it has
// seen the code after w, whose first byte is c. So a code may name the very
// entry the decoder is about to add (k equal to the next free code); that
// string can only be the previous string followed by its own first byte.
//
// The end code is where the two sides drift apart: after the last data code
// the decoder adds one more entry and, if its next free code thereby reached
// 512, 1024 or 2048, reads the end code one bit wider than the encoder's
// current width. An end code written at the narrower width is still read right
// when padding supplies the missing zero bit, but not when it ends exactly on a
// byte boundary. So the encoder writes the end code at the width the decoder
// reads it, and the decoder takes bits missing after the last byte as zero
// bits: blocks written either way decode.
//
// Decoding needs no prefix chains: a dictionary string is always a piece of
// the output already produced (the previous string plus the first byte of the
// string after it), so each code keeps only where that piece starts and how
// long it is, and a code's string is copied from there.

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kCodeLimit = 4096;
constexpr uint32_t kMaxStringLength = kCodeLimit - 256;
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
constexpr uint32_t kLargeResult = 4u << 20;

// A large area written once from start to end: large pages under it save
// most of its page faults (the kernel may ignore the advice).
void AdviseLargePages(uint8_t* area, size_t size)
{
    const uintptr_t from = (reinterpret_cast<uintptr_t>(area) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(area) + size) & ~(kLargePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The encoder's dictionary: a direct table of children, the entry of (w, c)
// holding the code of w+c, 0 when there is none (no child code is below 258).
// A row per byte c, so that the entries of neighbouring codes for one byte
// share a cache line; each row 4096 entries and three cache lines of padding,
// so that the entries of one code under different bytes do not all fall into
// the same cache set (rows of exactly 8 KB would: half the lookups then missed
// the first-level cache). 256 rows of 16-bit entries, 2.1 MB. Each thread that
// compresses keeps one, made on first use from zero pages (mostly one large
// page) and left all zero after every call: a call lists the entries it sets
// and clears just those at a reset and when it ends, instead of the whole table.
constexpr uint32_t kChildRow = kCodeLimit + 96;
constexpr size_t kChildTableBytes = size_t(kChildRow) * 256 * sizeof(uint16_t);

inline uint32_t ChildSlot(uint32_t code, uint32_t byte)
{
    return byte * kChildRow + code;
}

class ChildTable {
public:
    ChildTable() = default;
    ChildTable(const ChildTable&) = delete;
    ChildTable& operator=(const ChildTable&) = delete;
    ~ChildTable()
    {
        if (m_pMap != nullptr)
            munmap(m_pMap, m_MapSize);
    }

    // Null when the memory cannot be had.
    uint16_t* Get()
    {
        if (m_pTable == nullptr)
            Make();
        return m_pTable;
    }

private:
    void Make()
    {
        // A large page more than the table, so that the table can start on a
        // large page's boundary; its first 2 MB are asked for as one large
        // page, the rest of it (48 KB) stays in small pages.
        const size_t size = kChildTableBytes + kLargePage;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_pMap = p;
        m_MapSize = size;
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
        madvise(reinterpret_cast<void*>(aligned), kLargePage, MADV_HUGEPAGE);
        m_pTable = reinterpret_cast<uint16_t*>(aligned);
    }

    void* m_pMap = nullptr;
    size_t m_MapSize = 0;
    uint16_t* m_pTable = nullptr;
};

thread_local ChildTable t_ChildTable;

// The entries one call has set, cleared at a reset and when the call ends
// (whichever way it ends), so that the table is all zero for the next call.
class ChildLog {
public:
    explicit ChildLog(uint16_t* child) : m_pChild(child) {}
    ChildLog(const ChildLog&) = delete;
    ChildLog& operator=(const ChildLog&) = delete;
    ~ChildLog() { Clear(); }

    void Add(uint32_t slot) { m_Slots[m_Count++] = slot; }
    void Clear()
    {
        for (uint32_t i = 0; i < m_Count; ++i)
            m_pChild[m_Slots[i]] = 0;
        m_Count = 0;
    }

private:
    uint16_t* m_pChild;
    uint32_t m_Count = 0;
    uint32_t m_Slots[kCodeLimit - kFirstCode];
};

// Packs codes least-significant bit first. Whole bytes go out as one 64-bit
// store after each code, so the area needs 8 bytes of slack behind its
// capacity; a stream that outgrows the capacity is refused as soon as seen.
class BitWriter {
public:
    static constexpr size_t kSlack = 8;

    BitWriter(uint8_t* out, size_t capacity) : m_pStart(out), m_pOut(out), m_pLimit(out + capacity) {}

    // At most two codes between two calls of Flush: with the at most 7 bits
    // left by the last, no more than 31 bits wait, and one store takes them.
    void Put(uint32_t code, unsigned width)
    {
        m_Bits |= uint64_t(code) << m_BitCount;
        m_BitCount += width;
    }

    // Writes the whole bytes; false when the stream no longer fits.
    bool Flush()
    {
        std::memcpy(m_pOut, &m_Bits, 8);
        m_pOut += m_BitCount >> 3;
        m_Bits >>= m_BitCount & ~7u;
        m_BitCount &= 7;
        return m_pOut <= m_pLimit;
    }

    // Writes the rest, the last byte padded with zero bits.
    bool Finish()
    {
        if (!Flush())
            return false;
        if (m_BitCount > 0) {
            if (m_pOut == m_pLimit)
                return false;
            *m_pOut++ = uint8_t(m_Bits);
            m_Bits = 0;
            m_BitCount = 0;
        }
        return true;
    }

    size_t Length() const { return size_t(m_pOut - m_pStart); }

private:
    uint8_t* m_pStart;
    uint8_t* m_pOut;
    uint8_t* m_pLimit;
    uint64_t m_Bits = 0;
    unsigned m_BitCount = 0;
};

// Every byte value, then 16 bytes of padding for CopyString's wide moves.
struct Literals {
    uint8_t bytes[256 + 16];
    constexpr Literals() : bytes()
    {
        for (int i = 0; i < 256; ++i)
            bytes[i] = uint8_t(i);
    }
};
constexpr Literals kLiteralTable;
const uint8_t* const kLiterals = kLiteralTable.bytes;

// Copies `len` bytes from `src`, which ends at or before `dst`, with 16-byte
// moves where `room` (the space left at dst) allows: bytes beyond `len` are
// written too but belong to strings not yet produced, which overwrite them.
// Each move loads all its bytes before it stores any.
inline void CopyString(uint8_t* dst, const uint8_t* src, uint32_t len, uint32_t room)
{
    if (len <= 16 && room >= 16) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        return;
    }
    if (room >= len + 16) {
        for (uint32_t i = 0; i < len; i += 16) {
            uint64_t a, b;
            std::memcpy(&a, src + i, 8);
            std::memcpy(&b, src + i + 8, 8);
            std::memcpy(dst + i, &a, 8);
            std::memcpy(dst + i + 8, &b, 8);
        }
        return;
    }
    std::memmove(dst, src, len);
}

}  // namespace

QelCompressionCodec::QelCompressionCodec(int childSlots, int symbolWidth)
    : m_ChildSlots(childSlots), m_SymbolWidth(symbolWidth)
{
}

int QelCompressionCodec::IsCompressed(const uint8_t* block, size_t blockLength)
{
    return block != nullptr && blockLength >= 4 && block[0] == 'C' && block[1] == 'O' && block[2] == 'D' &&
                   block[3] == 0
               ? 1
               : 0;
}

uint32_t QelCompressionCodec::GetUncompressedSize(const uint8_t* block)
{
    return TavGetLE32(block + 4);
}

uint64_t QelCompressionCodec::MaxExpandedSize(size_t streamLength)
{
    // Every code is at least 9 bits wide and names at most kMaxStringLength bytes.
    return (uint64_t(streamLength) * 8 / 9 + 1) * kMaxStringLength;
}

size_t QelCompressionCodec::Compress(const uint8_t* input, size_t length, uint8_t** block)
{
    if (block == nullptr)
        return 0;
    *block = nullptr;
    if (input == nullptr) {
        TavTrace("!\"NULL pointer passed to compression codec\"\n");
        return 0;
    }
    if (length < 2) {
        TavTrace("!\"zero size data passed to compression codec\"\n");
        return 0;
    }
    // The code stream must end strictly shorter than the input.
    return Encode(input, length, length - 1, block);
}

size_t QelCompressionCodec::CompressAlways(const uint8_t* input, size_t length, uint8_t** block)
{
    if (block == nullptr)
        return 0;
    *block = nullptr;
    if (input == nullptr || length < 2)
        return 0;
    // At most one code of up to 13 bits per input byte, a clear code per
    // 3838 codes, the last code and the end code.
    return Encode(input, length, length * 2 + 16, block);
}

size_t QelCompressionCodec::EncodeForArchive(const uint8_t* data, size_t length, bool compress, uint8_t** block)
{
    if (block == nullptr)
        return 0;
    *block = nullptr;
    size_t result = compress ? Compress(data, length, block) : 0;
    if (result == 0 && IsCompressed(data, length))
        result = CompressAlways(data, length, block);
    return result;
}

size_t QelCompressionCodec::Encode(const uint8_t* input, size_t length, size_t capacity, uint8_t** block)
{
    if (length > UINT32_MAX)
        return 0;
    uint16_t* const child = t_ChildTable.Get();
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[QEL_CODEC_HEADER_SIZE + capacity + BitWriter::kSlack]);
    if (child == nullptr || !out)
        return 0;
    if (capacity >= kLargeResult)
        AdviseLargePages(out.get(), capacity);
    ChildLog log(child);

    BitWriter writer(out.get() + QEL_CODEC_HEADER_SIZE, capacity);
    uint32_t nextCode = kFirstCode;
    unsigned width = 9;
    uint32_t w = input[0];
    const uint8_t* const end = input + length;
    for (const uint8_t* p = input + 1; p < end; ++p) {
        const uint32_t c = *p;
        const uint32_t slot = ChildSlot(w, c);
        const uint32_t known = child[slot];
        if (__builtin_expect(known != 0, 1)) {
            w = known;
            continue;
        }
        if (nextCode == kCodeLimit) {
            writer.Put(w, width);
            writer.Put(kClearCode, width);
            if (!writer.Flush())
                return 0;
            log.Clear();
            nextCode = kFirstCode;
            width = 9;
            w = c;
            continue;
        }
        child[slot] = uint16_t(nextCode);
        log.Add(slot);
        writer.Put(w, width);
        if (!writer.Flush())
            return 0;
        // The width grows once the code 512, 1024 or 2048 has been given out
        // (the codes start above 256 and end below 4096).
        if ((nextCode & (nextCode - 1)) == 0)
            ++width;
        ++nextCode;
        w = c;
    }
    writer.Put(w, width);
    // The decoder adds one more entry after the last code; see the top.
    const unsigned endWidth = (nextCode == (1u << width) && nextCode < kCodeLimit) ? width + 1 : width;
    writer.Put(kEndCode, endWidth);
    if (!writer.Finish())
        return 0;

    uint8_t* result = out.release();
    std::memcpy(result, "COD", 4);
    TavPutLE32(result + 4, uint32_t(length));
    *block = result;
    return QEL_CODEC_HEADER_SIZE + writer.Length();
}

namespace {

// Where the decoder writes. The whole result at once (kPieces false: the
// buffer holds all `size` bytes), or a window handed on in pieces: the buffer
// holds the output since the last piece, and a piece can only end at a clear
// code, since no string after it refers to earlier output.
struct ExpandOutput {
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t pieceSize = 0;
    QelCompressionCodec::PieceSink sink = nullptr;
    void* context = nullptr;
    std::unique_ptr<uint8_t[]> owner;

    // Makes room for `need` bytes at `pos` of the window (a dictionary run
    // longer than the window); the data there stays.
    [[gnu::noinline, gnu::cold]] bool Grow(uint32_t pos, uint32_t need, uint32_t done, uint32_t size)
    {
        if (uint64_t(done) + pos + need > size)
            return false;
        uint64_t grown = uint64_t(capacity) * 2;
        if (grown < uint64_t(pos) + need)
            grown = uint64_t(pos) + need;
        if (grown > size - done)
            grown = size - done;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
        if (!bigger)
            return false;
        std::memcpy(bigger.get(), buffer, pos);
        owner = std::move(bigger);
        buffer = owner.get();
        capacity = uint32_t(grown);
        return true;
    }
};

template <bool kPieces>
bool ExpandStream(const uint8_t* stream, size_t streamLength, uint32_t size, uint32_t* stringStart,
                  uint16_t* stringLength, ExpandOutput& out)
{
    uint8_t* o = out.buffer;
    // Bytes handed on before the window, and how far the window may be
    // written now (the whole result: `size`).
    uint32_t done = 0;
    uint32_t end = kPieces ? std::min(out.capacity, size) : size;

    // Bits are taken from a 64-bit buffer refilled a byte at a time; past the
    // end of the stream it fills with zero bits, and `bitsLeft` tells whether
    // a code started inside the stream.
    const uint8_t* in = stream;
    const uint8_t* const inEnd = stream + streamLength;
    uint64_t bitBuffer = 0;
    unsigned bufferBits = 0;
    int64_t bitsLeft = int64_t(streamLength) * 8;
    unsigned width = 9;
    uint32_t mask = (1u << width) - 1;
    uint32_t nextCode = kFirstCode;
    bool havePrev = false;
    uint32_t prevPos = 0, prevLen = 0;
    uint32_t pos = 0;
    for (;;) {
        if (bitsLeft <= 0)
            return false;  // the stream ended before the end code
        if (inEnd - in >= 8) {
            // Top the buffer up to 56..63 bits without a branch on its fill.
            uint64_t word;
            std::memcpy(&word, in, 8);
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader assumes a little-endian host");
            bitBuffer |= word << bufferBits;
            in += (63 - bufferBits) >> 3;
            bufferBits |= 56;
        } else if (bufferBits < width) {
            {
                while (bufferBits <= 56) {
                    if (in < inEnd)
                        bitBuffer |= uint64_t(*in++) << bufferBits;
                    bufferBits += 8;
                }
            }
        }
        const uint32_t k = uint32_t(bitBuffer) & mask;
        bitBuffer >>= width;
        bufferBits -= width;
        bitsLeft -= width;

        if (k == kEndCode)
            break;
        if (k == kClearCode) {
            if constexpr (kPieces) {
                if (pos >= out.pieceSize) {
                    if (!out.sink(out.context, o, pos))
                        return false;
                    done += pos;
                    pos = 0;
                    end = std::min(out.capacity, size - done);
                }
            }
            width = 9;
            mask = (1u << width) - 1;
            nextCode = kFirstCode;
            havePrev = false;
            continue;
        }
        if (!havePrev) {
            if (k > 255)
                return false;
            if (pos >= end) {
                if (!kPieces || !out.Grow(pos, 1, done, size))
                    return false;
                o = out.buffer;
                end = std::min(out.capacity, size - done);
            }
            o[pos] = uint8_t(k);
            prevPos = pos;
            prevLen = 1;
            ++pos;
            havePrev = true;
            continue;
        }
        if (k > nextCode)
            return false;
        uint32_t len;
        if (k != nextCode) {
            // A single byte comes from the table of literals, a dictionary
            // string from earlier output (it ends at or before pos); selected
            // without a branch, since the two alternate unpredictably.
            const bool literal = k < 256;
            len = literal ? 1 : stringLength[k];
            if (len > end - pos) {
                if (!kPieces || !out.Grow(pos, len, done, size))
                    return false;
                o = out.buffer;
                end = std::min(out.capacity, size - done);
            }
            const uint8_t* from = literal ? kLiterals + k : o + stringStart[k];
            CopyString(o + pos, from, len, end - pos);
        } else {
            len = prevLen + 1;
            if (len > end - pos) {
                if (!kPieces || !out.Grow(pos, len, done, size))
                    return false;
                o = out.buffer;
                end = std::min(out.capacity, size - done);
            }
            CopyString(o + pos, o + prevPos, prevLen, end - pos);
            o[pos + prevLen] = o[prevPos];
        }
        if (nextCode < kCodeLimit) {
            stringStart[nextCode] = prevPos;
            stringLength[nextCode] = uint16_t(prevLen + 1);
            ++nextCode;
            if (nextCode == (1u << width) && nextCode < kCodeLimit) {
                ++width;
                mask = (1u << width) - 1;
            }
        }
        prevPos = pos;
        prevLen = len;
        pos += len;
    }
    if (uint64_t(done) + pos != size)
        return false;
    if constexpr (kPieces)
        return out.sink(out.context, o, pos);
    return true;
}

}  // namespace

// The size field, checked against what the stream can describe; 0 when the
// block is no compressed block or its size cannot be right.
static uint32_t CheckedSize(const uint8_t* block, size_t blockLength)
{
    if (blockLength < QEL_CODEC_HEADER_SIZE || !QelCompressionCodec::IsCompressed(block, blockLength))
        return 0;
    const uint32_t size = QelCompressionCodec::GetUncompressedSize(block);
    if (size > QelCompressionCodec::MaxExpandedSize(blockLength - QEL_CODEC_HEADER_SIZE))
        return 0;
    return size;
}

uint8_t* QelCompressionCodec::Decompress(const uint8_t* block, size_t blockLength)
{
    const uint32_t size = CheckedSize(block, blockLength);
    if (size == 0)
        return nullptr;
    std::unique_ptr<uint8_t[]> result(new (std::nothrow) uint8_t[size]);
    if (!result)
        return nullptr;
    uint8_t* const o = result.get();
    if (size >= kLargeResult)
        AdviseLargePages(o, size);
    ExpandOutput out;
    out.buffer = o;
    out.capacity = size;
    if (!ExpandStream<false>(block + QEL_CODEC_HEADER_SIZE, blockLength - QEL_CODEC_HEADER_SIZE, size,
                             m_StringStart, m_StringLength, out))
        return nullptr;
    return result.release();
}

bool QelCompressionCodec::DecompressTo(const uint8_t* block, size_t blockLength, size_t pieceSize, PieceSink sink,
                                       void* context)
{
    const uint32_t size = CheckedSize(block, blockLength);
    if (size == 0 || sink == nullptr)
        return false;
    ExpandOutput out;
    out.pieceSize = uint32_t(std::min<size_t>(std::max<size_t>(pieceSize, 1), size));
    // Room for a piece and the dictionary run that ends it; a longer run grows it.
    out.capacity = uint32_t(std::min<uint64_t>(uint64_t(out.pieceSize) * 2, size));
    out.owner.reset(new (std::nothrow) uint8_t[out.capacity]);
    if (!out.owner)
        return false;
    out.buffer = out.owner.get();
    out.sink = sink;
    out.context = context;
    return ExpandStream<true>(block + QEL_CODEC_HEADER_SIZE, blockLength - QEL_CODEC_HEADER_SIZE, size,
                              m_StringStart, m_StringLength, out);
}
