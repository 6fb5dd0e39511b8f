/*
 * Supports the pixbake tests: it runs the program in a child process, builds BMP, GIF and PNG
 * files byte by byte, and reads results back as plain bytes or top-down pixels. The builders start
 * from layout structs and write many fields just as given, even when these contradict each other,
 * so damaged files can be made as well as good ones. A typical test makes an empty directory with
 * TestDir, writes a built image there, calls RunPixbake and compares what it finds.
 */
#include "PixTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Runs pixbake with dir as its current directory and waits for it. The status is the exit code,
// 127 if the directory or program could not be entered or started, and -1 if a signal ended it.
// The size limit is in bytes; zero or less means none.
PixRun RunPixbake(const std::vector<std::string>& args, const fs::path& dir, long fileSizeLimit)
{
    fs::path outPath = dir / ".stdout", errPath = dir / ".stderr";
    std::string program = std::string(RZ_BIN_DIR) + "/pixbake";
    // argv will point into these strings, so the vector must be complete before the pointers are
    // taken and must outlive the execv.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so that a relative dir still means the caller's directory. The
        // program path is used after it, so a relative RZ_BIN_DIR would be looked up below dir.
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        // _exit skips the exit handlers and buffered output copied from the test process, which
        // would otherwise run or appear twice.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        if (fileSizeLimit > 0) {
            // An ignored signal stays ignored across execv. A write beyond the limit then fails
            // with an error the program can report, where the signal's default would kill it. The
            // limit covers the two captured output files too.
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this one child, so the peak memory of earlier runs does
    // not mix in. Linux gives ru_maxrss in kilobytes.
    wait4(pid, &status, 0, &usage);
    PixRun run;
    run.peakKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto text = [](const fs::path& p) {
        auto bytes = ReadBytes(p);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(outPath);
    run.err = text(errPath);
    // Leaves in dir only what was there before and what the program wrote.
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

// A file that cannot be opened gives an empty vector, not an error, so missing and empty files
// look the same.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Empties the directory left by an earlier run. Two tests running at once must not share a name,
// or one would delete the other's files.
fs::path TestDir(const std::string& name)
{
    fs::path dir = fs::current_path() / ("pixbake_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

namespace {

// Low byte first, as BMP and GIF store numbers: 0x1234 becomes 34 12. Higher bits are dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

} // namespace

std::vector<uint8_t> MakeBmp(const BmpLayout& s)
{
    // Affects just the generated pixels. The header still states s.bits, so a depth other than 1,
    // 4 or 8 can be written with 8-bit data behind it.
    int bits = s.bits == 1 || s.bits == 4 ? s.bits : 8;
    // Rows are padded to whole 4-byte units: 10 pixels of 8 bits give (80 + 31) / 32 * 4 = 12
    // bytes.
    int64_t stride = (int64_t(s.width) * bits + 31) / 32 * 4;
    // A negative height marks rows stored top-down. Widening before the negation keeps the
    // smallest int from overflowing.
    int64_t rows = s.height < 0 ? -int64_t(s.height) : s.height;
    std::vector<uint8_t> pixels = s.pixels;
    if (pixels.empty()) {
        pixels.resize(size_t(stride * rows));
        // Counts the pixels that fit in the padded row, so the padding is filled as well and a
        // reader that takes it for image data shows up.
        int64_t perRow = stride * 8 / bits;
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < perRow; ++x) {
                // Each row starts three indices further on, so swapped or shifted rows differ.
                // Without a colour table the index is 0.
                int index = int((x + 3 * y) % (s.tableColors ? s.tableColors : 1));
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 is shifted by 4
                // and x = 1 by 0.
                int shift = 8 - bits * int(x % (8 / bits) + 1);
                pixels[size_t(y * stride + x * bits / 8)] |= uint8_t(index << shift);
            }
    }
    // 12 bytes: the oldest header, 16-bit sizes and 3-byte colour entries;
    // 16 bytes: the short OS/2 form, no compression or colour count.
    bool core = s.headerSize == 12, shortOs2 = s.headerSize == 16;
    // A stated size other than 12, 16 or above 40 gets a 40-byte header, while the size field
    // below still holds the stated number.
    uint32_t header = core || shortOs2 || s.headerSize > 40 ? s.headerSize : 40;
    uint32_t entry = core ? 3 : 4;
    // With 40 header bytes and 256 colours this is 14 + 40 + 1024 = 1078. offsetAdjust changes the
    // stated offset without moving the pixels, which makes a wrong offset possible.
    uint32_t offset = 14 + header + entry * uint32_t(s.tableColors) + uint32_t(s.gap) + uint32_t(s.offsetAdjust);
    std::vector<uint8_t> v{'B', 'M'};
    Put32(v, offset + uint32_t(pixels.size()));
    Put32(v, 0);
    Put32(v, offset);
    Put32(v, s.headerSize);
    if (core) {
        Put16(v, uint32_t(s.width));
        Put16(v, uint32_t(s.height));
        Put16(v, 1);
        Put16(v, s.bits);
    } else {
        Put32(v, uint32_t(s.width));
        Put32(v, uint32_t(s.height));
        Put16(v, 1);
        Put16(v, s.bits);
    }
    if (!core && !shortOs2) {
        Put32(v, s.compression);
        Put32(v, uint32_t(pixels.size()));
        Put32(v, 2835);
        Put32(v, 2835);
        Put32(v, s.colorsUsed);
        Put32(v, 0);
        v.insert(v.end(), header - 40, 0);
        // Byte 54 is where a 40-byte header ends. The colour table is not yet appended, so the
        // bound on v.size() keeps the tail inside the header.
        for (size_t i = 0; i < s.headerTail.size() && 54 + i < v.size(); ++i)
            v[54 + i] = s.headerTail[i];
    }
    for (int i = 0; i < s.tableColors; ++i) {
        v.push_back(uint8_t(i / 2)); // blue
        v.push_back(uint8_t(255 - i)); // green
        v.push_back(uint8_t(i)); // red
        if (!core)
            v.push_back(0);
    }
    v.insert(v.end(), size_t(s.gap), 0xEE);
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

// Writes every pixel as a literal code of m + 1 bits, without real compression. Pixel values must
// be below 1 << m, as the next two codes mean clear and end.
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& pixels, int m)
{
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int held = 0;
    int size = m + 1;
    // Codes fill each byte from its lowest bit. Up to 7 bits wait in acc for the next code, and
    // the last ones are flushed after the end code.
    auto put = [&](int code) {
        acc |= uint32_t(code) << held;
        held += size;
        while (held >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            held -= 8;
        }
    };
    int clear = 1 << m;
    int sinceClear = 0;
    put(clear);
    for (uint8_t p : pixels) {
        // After the first literal every code adds an entry; clear before
        // the table reaches the next power of two.
        if (sinceClear + clear + 2 >= (1 << size) - 1) {
            put(clear);
            sinceClear = 0;
        }
        put(p);
        ++sinceClear;
    }
    put(clear + 1);
    if (held)
        bytes.push_back(uint8_t(acc));
    std::vector<uint8_t> out{uint8_t(m)};
    // GIF data comes in blocks of a length byte and at most 255 bytes, closed by a zero length.
    // 300 bytes become blocks of 255 and 45.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        size_t n = std::min<size_t>(255, bytes.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> MakeGif(const GifLayout& s)
{
    std::vector<uint8_t> v{'G', 'I', 'F', '8', '9', 'a'};
    Put16(v, s.width);
    Put16(v, s.height);
    int globalBits = 0;
    // The table size is stored as an exponent: 5 colours give 2, meaning 2 << 2 = 8 entries, and
    // all 8 are written below.
    while ((2 << globalBits) < s.globalColors)
        ++globalBits;
    v.push_back(uint8_t((s.globalTable ? 0x80 : 0) | 0x70 | globalBits));
    v.push_back(0);
    v.push_back(0);
    if (s.globalTable)
        for (int i = 0; i < (2 << globalBits); ++i) {
            v.push_back(uint8_t(i));
            v.push_back(uint8_t(255 - i));
            v.push_back(uint8_t(i / 2));
        }
    v.insert(v.end(), s.beforeImages.begin(), s.beforeImages.end());
    for (const GifImageSpec& im : s.images) {
        v.push_back(',');
        Put16(v, im.left);
        Put16(v, im.top);
        Put16(v, im.width);
        Put16(v, im.height);
        uint8_t packed = im.interlaced ? 0x40 : 0;
        if (im.localColors) {
            int bits = 0;
            // Here exactly localColors entries are written, so the table matches its size field
            // when the count is a power of two from 2 to 256.
            while ((2 << bits) < im.localColors)
                ++bits;
            packed |= uint8_t(0x80 | bits);
        }
        v.push_back(packed);
        for (int i = 0; i < im.localColors; ++i) {
            v.push_back(uint8_t(im.localBase + i));
            v.push_back(0);
            v.push_back(0);
        }
        // Ready-made data, for example from GifCodes, takes the place of the compressed pixels.
        std::vector<uint8_t> data = im.data.empty() ? GifLzw(im.pixels) : im.data;
        v.insert(v.end(), data.begin(), data.end());
    }
    if (s.trailer)
        v.push_back(';');
    return v;
}

// The decoded rows run bottom-up, so row y is taken from row h - 1 - y. A failed decode is
// reported but does not stop the test, and if the size is not w * h the rows are not copied and
// the result holds zeros.
std::vector<uint8_t> TopDownPixels(const QelBitmap& bitmap)
{
    std::vector<uint8_t> rows;
    EXPECT_TRUE(QelDecodeBitmap(bitmap, rows));
    size_t w = size_t(bitmap.Width()), h = size_t(bitmap.Height());
    std::vector<uint8_t> out(rows.size());
    for (size_t y = 0; y < h && rows.size() == w * h; ++y)
        std::copy_n(rows.begin() + long((h - 1 - y) * w), w, out.begin() + long(y * w));
    return out;
}

QelBitmap LoadBitmap(const fs::path& path)
{
    QelBitmap b;
    b.m_Data = ReadBytes(path);
    return b;
}

// Packs a caller's own code list, clear (256) and end (257) included, and widens the codes in step
// with the reader's table.
std::vector<uint8_t> GifCodes(const std::vector<int>& codes)
{
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int held = 0, size = 9, nextFree = 258;
    bool first = true;
    for (int code : codes) {
        acc |= uint64_t(code) << held;
        held += size;
        while (held >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            held -= 8;
        }
        // The clear code itself still goes out at the old width; only the codes after it start
        // again at 9 bits.
        if (code == 256) {
            size = 9;
            nextFree = 258;
            first = true;
            continue;
        }
        // The first code after a clear has no predecessor and adds no table entry.
        if (first) {
            first = false;
            continue;
        }
        // Each further code adds one entry. From 258, after 254 of them nextFree is 512 and the
        // next code takes 10 bits. Growth ends at 12 bits and 4096 entries.
        if (nextFree < 4096 && ++nextFree == (1 << size) && size < 12)
            ++size;
    }
    if (held)
        bytes.push_back(uint8_t(acc));
    std::vector<uint8_t> out{8};
    for (size_t i = 0; i < bytes.size(); i += 255) {
        size_t n = std::min<size_t>(255, bytes.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

namespace {

uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void PutBe32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// The length counts the data alone, but the checksum covers type and data, so start is taken after
// the length. The type must have four characters.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    PutBe32(png, uint32_t(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBe32(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> z{0x78, 0x01};
    size_t at = 0;
    // Runs at least once, so empty data still gets the final block the stream needs.
    do {
        // A stored block has a 16-bit length, so 70000 bytes are split into 65535 and 4465. The
        // length is followed by its complement.
        size_t n = std::min<size_t>(65535, data.size() - at);
        z.push_back(at + n == data.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
    } while (at < data.size());
    // The closing Adler-32 checksum is taken over the plain data, not over the blocks.
    uint32_t a = 1, b = 0;
    for (uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, b << 16 | a);
    return z;
}

} // namespace

// The rows go in unchanged, so the caller must supply the filter byte that starts each PNG row.
// Width, height and depth are not checked against them.
std::vector<uint8_t> MakePng(const PngLayout& s)
{
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBe32(ihdr, s.width);
    PutBe32(ihdr, s.height);
    ihdr.insert(ihdr.end(), {s.bitDepth, s.colorType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    if (!s.plte.empty())
        Chunk(png, "PLTE", s.plte);
    // PNG requires tRNS after PLTE and before IDAT, so these steps must keep their order.
    if (!s.trns.empty())
        Chunk(png, "tRNS", s.trns);
    Chunk(png, "IDAT", ZlibStored(s.rows));
    Chunk(png, "IEND", {});
    return png;
}
