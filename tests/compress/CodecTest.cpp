#include "CodecCorpus.h"
#include "CodecReference.h"
#include "Compress/QelCompressionCodec.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A refusal leaves ok false and bytes empty, so it can be compared directly with the reference
// encoder's result, which must then be empty too.
struct Block {
    std::vector<uint8_t> bytes;
    bool ok = false;
};

// Compress hands over a new[] array, which is copied and freed here. A return of 0 means refused,
// and out must then be null, so the delete[] has nothing to free.
Block CompressWith(QelCompressionCodec& codec, const std::vector<uint8_t>& in)
{
    uint8_t* out = nullptr;
    size_t n = codec.Compress(in.data(), in.size(), &out);
    Block b;
    if (n != 0) {
        b.bytes.assign(out, out + n);
        b.ok = true;
    } else {
        EXPECT_EQ(out, nullptr);
    }
    delete[] out;
    return b;
}

// Expands piece by piece; every piece but the last ends at a dictionary reset.
struct Pieces {
    std::vector<uint8_t> data;
    // Holds one entry per sink call, so the entries add up to data.size().
    std::vector<size_t> lengths;
};

// The sink captures nothing and finds its target through the context pointer. What is in out
// counts only when the result is true; after a failure it may hold the pieces delivered before the
// error.
bool DecodeInPieces(QelCompressionCodec& codec, const std::vector<uint8_t>& block, size_t pieceSize, Pieces* out)
{
    auto sink = [](void* context, const uint8_t* data, size_t length) {
        auto* pieces = static_cast<Pieces*>(context);
        pieces->data.insert(pieces->data.end(), data, data + length);
        pieces->lengths.push_back(length);
        return true;
    };
    return codec.DecompressTo(block.data(), block.size(), pieceSize, sink, out);
}

// Decodes with the fast decoder; empty + false on failure. The decoder that
// hands its data on in pieces agrees on every block, with pieces of a byte
// (a piece at every reset, the window growing from two bytes) and of 4 KB.
std::pair<bool, std::vector<uint8_t>> DecodeWith(QelCompressionCodec& codec, const std::vector<uint8_t>& block)
{
    std::unique_ptr<uint8_t[]> data(codec.Decompress(block.data(), block.size()));
    std::vector<uint8_t> whole;
    // Decompress returns a bare array without its length, so the length is read from the block's
    // own header, and only once decoding has succeeded.
    if (data)
        whole.assign(data.get(), data.get() + QelCompressionCodec::GetUncompressedSize(block.data()));
    for (size_t pieceSize : {size_t(1), size_t(4096)}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        Pieces pieces;
        // Agreement is demanded on failures too: a damaged block that one decoder accepts and the
        // other refuses fails here, whatever the calling test expects.
        EXPECT_EQ(DecodeInPieces(codec, block, pieceSize, &pieces), data != nullptr);
        if (data) {
            EXPECT_TRUE(pieces.data == whole);
        }
    }
    return {data != nullptr, whole};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

struct CorpusCase {
    const char* name;
    std::vector<uint8_t> data;
};

// The last argument of each generator is its seed, a different one per case. The mixed case adds
// up to 400000 + 300000 + 300000 + 48576 = 1048576 bytes, and its changes of material make a
// dictionary learnt on one part fit the next one badly.
std::vector<CorpusCase> Corpus()
{
    return {
        {"three bytes", {'a', 'a', 'a'}},
        {"short text", corpus::Text(100, 1)},
        {"text 4 KB", corpus::Text(4096, 2)},
        {"bitmap 64 KB", corpus::Bitmap(65536, 3)},
        {"binary 64 KB", corpus::Binary(65536, 4)},
        {"random 20 KB", corpus::RandomBytes(20000, 5)},
        {"mixed 1 MB", Concat({corpus::Bitmap(400000, 6), corpus::Text(300000, 7), corpus::Binary(300000, 8),
                               corpus::RandomBytes(48576, 9)})},
        {"zeros 10000", std::vector<uint8_t>(10000, 0)},
    };
}


// Bytes of which no two neighbours form a pair seen before (a de Bruijn
// sequence of order 2 over all 256 values, cut to `length`): every byte ends
// a one-byte string, so the codes given out, the width changes and the
// dictionary resets fall at known input lengths.
std::vector<uint8_t> DistinctPairs(size_t length)
{
    std::vector<uint8_t> seq;
    int a[3] = {0, 0, 0};
    auto walk = [&](auto& self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0)
                for (int j = 1; j <= p; ++j)
                    seq.push_back(uint8_t(a[j]));
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < 256; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    walk(walk, 1, 1);
    seq.resize(length);
    return seq;
}

std::vector<uint8_t> EncodeAlways(QelCompressionCodec& codec, const std::vector<uint8_t>& in)
{
    uint8_t* out = nullptr;
    const size_t n = codec.CompressAlways(in.data(), in.size(), &out);
    std::vector<uint8_t> bytes(out, out + n);
    delete[] out;
    return bytes;
}

}  // namespace

TEST(Codec, ProducesTheReferenceStreamAndRoundTrips)
{
    QelCompressionCodec codec(15, 8);
    for (const CorpusCase& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const Block fast = CompressWith(codec, c.data);
        const reference::EncodeResult ref = reference::Compress(c.data, true);
        EXPECT_EQ(fast.bytes, ref.block);
        // A refused input leaves nothing to decode. The comparison above has by then shown that
        // the reference encoder gives no block for it either.
        if (!fast.ok)
            continue;
        auto [ok, data] = DecodeWith(codec, fast.bytes);
        ASSERT_TRUE(ok);
        EXPECT_EQ(data, c.data);
        // The design's decoder reads the same stream.
        const reference::DecodeResult slow = reference::Decompress(fast.bytes);
        EXPECT_TRUE(slow.ok);
        EXPECT_EQ(slow.data, c.data);
    }
}

// The encoder against the reference coder, byte for byte, both with and
// without the rule that the stream must shrink, at the edges of the code
// stream: the shortest inputs, the lengths at which the code width grows
// (512, 1024, 2048 codes) and the dictionary is reset (4096 codes, once and
// twice), long runs of one byte, and data that does not shrink. One codec on
// one thread takes all the cases in turn, so an entry of the dictionary left
// behind by one call (a refused one included) would show in a later one.
TEST(Codec, EncodesTheReferenceStreamAtTheEdgesOfTheCodeStream)
{
    std::vector<CorpusCase> cases = {
        {"empty", {}},
        {"one byte", {7}},
        {"two bytes", {'a', 'b'}},
        {"two equal bytes", {0, 0}},
        {"random 3000, refused when it must shrink", corpus::RandomBytes(3000, 31)},
        {"text 200 KB", corpus::Text(200000, 32)},
        {"one byte 32384 times (253 codes)", std::vector<uint8_t>(32384, 9)},
        {"one byte 32386 times (254 codes, the width grows)", std::vector<uint8_t>(32386, 9)},
        {"one byte 100000 times", std::vector<uint8_t>(100000, 255)},
        {"bitmap 100 KB", corpus::Bitmap(100000, 33)},
        {"binary 100 KB", corpus::Binary(100000, 34)},
    };
    // One code per byte: the code given out by byte i is 257 + i, so the
    // width grows at 256, 768 and 1792 bytes and the dictionary is full at
    // 3839 bytes and again at 7678.
    for (size_t edge : {256, 768, 1792, 3839, 7678})
        for (size_t n = edge - 1; n <= edge + 1; ++n)
            cases.push_back({"distinct pairs", DistinctPairs(n)});

    QelCompressionCodec codec(15, 8);
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.data.size()) + " bytes");
        EXPECT_EQ(CompressWith(codec, c.data).bytes, reference::Compress(c.data, true, true).block);
        const std::vector<uint8_t> always = EncodeAlways(codec, c.data);
        EXPECT_EQ(always, reference::Compress(c.data, true, false).block);
        if (!always.empty()) {
            EXPECT_EQ(DecodeWith(codec, always).second, c.data);
        }
    }
    // The cases above reach what they are named for.
    EXPECT_TRUE(CompressWith(codec, cases[5].data).ok);
    EXPECT_FALSE(CompressWith(codec, cases[4].data).ok);
    const reference::EncodeResult twoResets = reference::Compress(DistinctPairs(7679), true, false);
    size_t clears = 0;
    for (const reference::Code& code : twoResets.codes)
        clears += code.value == 256;
    EXPECT_EQ(clears, 2u);
}

TEST(Codec, RoundTripsTenMegabytes)
{
    QelCompressionCodec codec(15, 8);
    std::vector<uint8_t> big;
    // With parts of 500000 bytes, seeds 0 to 19 reach the ten million; the resize afterwards cuts
    // off whatever goes beyond it.
    for (uint64_t seed = 0; big.size() < 10 * 1000 * 1000; ++seed) {
        auto part = seed % 3 == 0 ? corpus::Bitmap(500000, seed) : seed % 3 == 1 ? corpus::Text(500000, seed)
                                                                                : corpus::Binary(500000, seed);
        big.insert(big.end(), part.begin(), part.end());
    }
    big.resize(10 * 1000 * 1000);
    const Block b = CompressWith(codec, big);
    ASSERT_TRUE(b.ok);
    EXPECT_LT(b.bytes.size(), big.size() / 2);
    auto [ok, data] = DecodeWith(codec, b.bytes);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(data == big);
}

// A megabyte in pieces of 64 KB: each piece but the last at least that long,
// the window growing when a reset comes late; a sink that refuses stops it.
TEST(Codec, HandsTheDataOnInPieces)
{
    QelCompressionCodec codec(15, 8);
    // The 200000 equal bytes make a reset come late. Each code of such a run covers one byte more
    // than the last, so about 632 codes (1 + 2 + ... + 632 = 200028) cover it all, far fewer than
    // a 12-bit dictionary holds, and a piece can grow well past 64 KB.
    const std::vector<uint8_t> in = Concat({corpus::Bitmap(400000, 41), std::vector<uint8_t>(200000, 7),
                                            corpus::Text(300000, 42), corpus::Binary(148576, 43)});
    const Block b = CompressWith(codec, in);
    ASSERT_TRUE(b.ok);
    Pieces pieces;
    ASSERT_TRUE(DecodeInPieces(codec, b.bytes, 65536, &pieces));
    EXPECT_TRUE(pieces.data == in);
    // An exact split of 1048576 bytes would give 16 pieces. Pieces wait for a reset and run
    // longer, so 8 allows them an average of 128 KB.
    ASSERT_GE(pieces.lengths.size(), 8u);
    // Writing i + 1 < size, not i < size - 1, leaves out the last piece without wrapping round
    // when there are no pieces.
    for (size_t i = 0; i + 1 < pieces.lengths.size(); ++i)
        EXPECT_GE(pieces.lengths[i], 65536u) << i;

    int calls = 0;
    auto refuse = [](void* context, const uint8_t*, size_t) {
        ++*static_cast<int*>(context);
        return false;
    };
    EXPECT_FALSE(codec.DecompressTo(b.bytes.data(), b.bytes.size(), 65536, refuse, &calls));
    // The false result alone would not show that decoding stopped at the first refusal; the count
    // of one call does.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(codec.DecompressTo(b.bytes.data(), b.bytes.size(), 65536, nullptr, nullptr));
}

TEST(Codec, RefusesWhatCannotShrink)
{
    QelCompressionCodec codec(15, 8);
    // Three 9-bit codes need 4 bytes: a 2-byte input never shrinks.
    EXPECT_FALSE(CompressWith(codec, {'a', 'b'}).ok);
    EXPECT_FALSE(CompressWith(codec, {'a'}).ok);
    EXPECT_FALSE(CompressWith(codec, corpus::RandomBytes(5000, 11)).ok);
    // Starts as a non-null pointer that is never followed, so the check below can see that
    // Compress sets it to null even when it refuses a null input.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(codec.Compress(nullptr, 100, &out), 0u);
    EXPECT_EQ(out, nullptr);
}


// Short texts whose code stream ends within a byte of their own length: the
// block is kept exactly when its stream is shorter than the input, and then
// holds the stream that unbounded room gives.
TEST(Codec, KeepsABlockExactlyWhenItsStreamEndsShorterThanTheInput)
{
    QelCompressionCodec codec(15, 8);
    // These count the texts that land right on either side of the limit. Without them the sweep of
    // 117 lengths with 4 seeds each could pass although no text came near it.
    int oneShorter = 0, sameLength = 0;
    for (size_t n = 3; n < 120; ++n) {
        for (uint64_t seed = 0; seed < 4; ++seed) {
            const std::vector<uint8_t> data = corpus::Text(n, seed);
            uint8_t* out = nullptr;
            const size_t always = codec.CompressAlways(data.data(), data.size(), &out);
            // Keeps the subtraction below from wrapping round, both sides being unsigned.
            ASSERT_GT(always, QEL_CODEC_HEADER_SIZE);
            const std::vector<uint8_t> unbounded(out, out + always);
            delete[] out;
            const size_t stream = always - QEL_CODEC_HEADER_SIZE;
            oneShorter += stream + 1 == n;
            sameLength += stream == n;
            SCOPED_TRACE("length " + std::to_string(n) + ", stream " + std::to_string(stream));
            const Block b = CompressWith(codec, data);
            // The header does not count towards the limit: a 50-byte text with a 49-byte stream is
            // kept, although its block takes 57 bytes.
            EXPECT_EQ(b.ok, stream < n);
            if (b.ok) {
                EXPECT_EQ(b.bytes, unbounded);
            }
        }
    }
    EXPECT_GE(oneShorter, 3);
    EXPECT_GE(sameLength, 3);
}
TEST(Codec, ZerosGrowTheDictionaryOneCodeAtATime)
{
    QelCompressionCodec codec(15, 8);
    const std::vector<uint8_t> zeros(10000, 0);
    const Block b = CompressWith(codec, zeros);
    ASSERT_TRUE(b.ok);
    const reference::DecodeResult trace = reference::Decompress(b.bytes);
    ASSERT_TRUE(trace.ok);
    ASSERT_GT(trace.codes.size(), 10u);
    EXPECT_EQ(trace.codes[0].value, 0u);
    // Code 257 + i stands for i + 1 zeros. Literal 0 and codes 258 to 396 cover 1 + 2 + ... + 140
    // = 9870 bytes, and the 130 zeros left over use an older code. That code and the end code are
    // the two entries the loop leaves out.
    for (size_t i = 1; i + 2 < trace.codes.size(); ++i)
        EXPECT_EQ(trace.codes[i].value, 257 + i) << i;
    EXPECT_EQ(trace.codes.back().value, 257u);
    EXPECT_EQ(DecodeWith(codec, b.bytes).second, zeros);
}

TEST(Codec, DecodesACodeEqualToTheNextFreeCode)
{
    QelCompressionCodec codec(15, 8);
    // The encoder sends a, b, 258 (ab) and then 260 (aba), an entry it has just made. The decoder
    // has got only as far as 259, so it must build 260 from the previous string plus that string's
    // own first byte: ab + a.
    const std::vector<uint8_t> in = {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'x', 'y', 'z', 'x', 'y', 'z'};
    const reference::EncodeResult ref = reference::Compress(in, true, false);
    std::vector<uint8_t> block = ref.block;
    // Proves that the input really reaches the special case; otherwise the round trip below would
    // say nothing about it.
    EXPECT_TRUE(reference::Decompress(block).sawNextCodeCase);
    auto [ok, data] = DecodeWith(codec, block);
    ASSERT_TRUE(ok);
    EXPECT_EQ(data, in);
}

TEST(Codec, ResetsTheDictionaryWithATwelveBitClearCode)
{
    QelCompressionCodec codec(15, 8);
    const std::vector<uint8_t> in = Concat({corpus::Text(30000, 21), corpus::Bitmap(30000, 22)});
    const Block b = CompressWith(codec, in);
    ASSERT_TRUE(b.ok);
    const reference::DecodeResult trace = reference::Decompress(b.bytes);
    ASSERT_TRUE(trace.ok);
    int clears = 0;
    for (size_t i = 0; i + 1 < trace.codes.size(); ++i) {
        // A clear code is still written at the full width of 12 bits. The code after it is back at
        // 9 bits and must be a plain byte, because the dictionary is empty at that point.
        if (trace.codes[i].value == 256) {
            ++clears;
            EXPECT_EQ(trace.codes[i].width, 12u);
            EXPECT_EQ(trace.codes[i + 1].width, 9u);
            EXPECT_LT(trace.codes[i + 1].value, 256u);
        }
    }
    EXPECT_GE(clears, 1);
    EXPECT_EQ(DecodeWith(codec, b.bytes).second, in);
}

// Inputs whose last data code leaves the decoder's next free code at 512, 1024
// or 2048 with the design's end code ending exactly on a byte boundary: the
// design's encoder writes an end code its own decoder cannot read.
TEST(Codec, EndCodeAtAWidthChangeDecodesEitherWay)
{
    struct Vector {
        int kind;  // 0 random bytes, 1 text
        uint64_t seed;
        size_t length;
        uint32_t nextCode;
    };
    const Vector vectors[] = {
#include "EndCodeVectors.inc"
    };
    QelCompressionCodec codec(15, 8);
    for (const Vector& v : vectors) {
        SCOPED_TRACE(testing::Message() << "seed " << v.seed << " length " << v.length);
        auto base = v.kind == 0 ? corpus::RandomBytes(20000, v.seed) : corpus::Text(120000, v.seed);
        // The prefix is cut from a base of fixed length, not generated at v.length, so it does not
        // matter whether a generator's bytes depend on the length asked for.
        const std::vector<uint8_t> in(base.begin(), base.begin() + std::ptrdiff_t(v.length));
        const reference::EncodeResult design = reference::Compress(in, false, false);
        ASSERT_EQ(design.nextCodeAtEnd, v.nextCode);
        // At these counts the design's encoder still uses the old width while its decoder already
        // reads one bit more, for example 9 against 10 bits at 512.
        const unsigned encoderWidth = v.nextCode == 512 ? 9 : v.nextCode == 1024 ? 10 : 11;
        // With the end code filling the last byte there is no padding for the wider read to use.
        // Had zero bits followed, reading 10 bits from the low end would still have given 257.
        ASSERT_EQ((design.bitsBeforeEnd + encoderWidth) % 8, 0u);
        EXPECT_FALSE(reference::Decompress(design.block).ok);  // the design's own decoder fails
        auto [ok, data] = DecodeWith(codec, design.block);     // the mended decoder reads it
        ASSERT_TRUE(ok);
        EXPECT_EQ(data, in);

        // The mended encoder writes the end code one bit wider; both decoders read it.
        uint8_t* out = nullptr;
        const size_t n = codec.CompressAlways(in.data(), in.size(), &out);
        ASSERT_NE(n, 0u);
        const std::vector<uint8_t> mended(out, out + n);
        delete[] out;
        EXPECT_EQ(mended, reference::Compress(in, true, false).block);
        EXPECT_NE(mended, design.block);
        EXPECT_TRUE(reference::Decompress(mended).ok);
        EXPECT_EQ(DecodeWith(codec, mended).second, in);
    }
}

TEST(Codec, RefusesDamagedBlocks)
{
    QelCompressionCodec codec(15, 8);
    const std::vector<uint8_t> text = corpus::Text(3000, 31);
    const Block good = CompressWith(codec, text);
    ASSERT_TRUE(good.ok);
    // Replaces bytes 4 to 7, the size field, and keeps the magic and the code stream, so that the
    // size is the one thing wrong with the block.
    auto withSize = [&](uint32_t size) {
        std::vector<uint8_t> b(good.bytes.begin(), good.bytes.begin() + 4);
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(size >> (8 * i)));
        b.insert(b.end(), good.bytes.begin() + 8, good.bytes.end());
        return b;
    };
    // A stream of 9-bit codes, packed by hand.
    auto stream = [](std::initializer_list<uint32_t> codes, uint32_t size) {
        // Only the low two bytes of the size are filled in, so it must stay below 65536. The lists
        // must also be short, since the width is fixed at 9 bits and a real stream widens as its
        // dictionary grows.
        std::vector<uint8_t> b = {'C', 'O', 'D', 0, uint8_t(size), uint8_t(size >> 8), 0, 0};
        uint64_t acc = 0;
        unsigned n = 0;
        for (uint32_t c : codes) {
            // New codes go in above the bits still waiting. After 'a' (0x61) one byte has gone out
            // and one bit is left, so 'b' enters at bit 1.
            acc |= uint64_t(c) << n;
            n += 9;
            while (n >= 8) {
                b.push_back(uint8_t(acc));
                acc >>= 8;
                n -= 8;
            }
        }
        if (n)
            b.push_back(uint8_t(acc));
        return b;
    };
    std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.end() - 40);
    // The dictionary cases rest on the first free code being 258. After 'a' and 'b' the decoder
    // has made 258 and may accept 259 at most, so 260 is out of reach.
    const struct {
        const char* name;
        std::vector<uint8_t> block;
    } cases[] = {
        {"size field too small", withSize(uint32_t(text.size() - 1))},
        {"size field too large", withSize(uint32_t(text.size() + 1))},
        {"size field zero", withSize(0)},
        {"size field beyond any expansion", withSize(0xFFFFFFF0u)},
        {"stream ends before the end code", truncated},
        {"header only", std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 8)},
        {"no magic", std::vector<uint8_t>{'C', 'O', 'X', 0, 1, 0, 0, 0, 0x61, 0x02}},
        {"first code is a dictionary code", stream({258, 257}, 2)},
        {"first code after clear is a dictionary code", stream({'a', 256, 259, 257}, 3)},
        {"code beyond the next free code", stream({'a', 'b', 260, 257}, 6)},
        {"end code before the size is reached", stream({'a', 'b', 257}, 3)},
        {"output beyond the size", stream({'a', 'b', 'c', 257}, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeWith(codec, c.block).first);
    }
    // Here 258 is the string ab, so a, b and 258 give abab, just the 4 bytes that the size field
    // names.
    EXPECT_TRUE(DecodeWith(codec, stream({'a', 'b', 258, 257}, 4)).first);  // the hand packing is sound
}

TEST(Codec, PayloadWithTheMagicIsAlwaysStoredAsABlock)
{
    QelCompressionCodec codec(15, 8);
    std::vector<uint8_t> payload = {'C', 'O', 'D', 0};
    auto noise = corpus::RandomBytes(60, 41);
    payload.insert(payload.end(), noise.begin(), noise.end());
    // These 64 bytes do not shrink, yet stored as they are they would begin with the magic and be
    // taken for a compressed block on reading. That is why EncodeForArchive must wrap them whether
    // or not compression is asked for.
    ASSERT_EQ(codec.Compress(payload.data(), payload.size(), nullptr), 0u);
    for (bool compress : {false, true}) {
        uint8_t* out = nullptr;
        const size_t n = codec.EncodeForArchive(payload.data(), payload.size(), compress, &out);
        ASSERT_NE(n, 0u);
        std::vector<uint8_t> block(out, out + n);
        delete[] out;
        EXPECT_GE(block.size(), payload.size());
        EXPECT_EQ(DecodeWith(codec, block).second, payload);
    }
    // Any other payload that does not shrink is stored as it is.
    uint8_t* out = nullptr;
    // A result of 0 with a null buffer tells the caller to store its own bytes unchanged; it is
    // not an error here.
    EXPECT_EQ(codec.EncodeForArchive(noise.data(), noise.size(), true, &out), 0u);
    EXPECT_EQ(out, nullptr);
}
