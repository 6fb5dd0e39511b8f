/*
 * Turns byte strings, files and whole programs into SHA-256 digests in lowercase hex, with nettle
 * doing the hashing. A plain file is hashed in chunks as it is read; a program and its libraries
 * are read whole, because their bytes are also searched for library names. A file that cannot be
 * opened gives an empty optional instead of a digest.
 */
#include "Extprog/ContentDigest.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The high four bits come first, so the byte 0x3f becomes "3f".
std::string Hex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

std::optional<std::string> Sha256OfFile(const std::string& path)
{
    struct stat st;
    return Sha256OfFile(path, st);
}

std::optional<std::string> Sha256OfFile(const std::string& path, struct stat& st)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the regular-file check on
    // the open descriptor then turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t buffer[65536];
    uint64_t total = 0;
    // With 70000 bytes, one read fills the 65536-byte buffer and the next brings 4464, which
    // reaches the size and ends the loop after two reads. A file of exactly 65536 bytes needs one
    // more read, which returns 0.
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        sha256_update(&ctx, static_cast<size_t>(got), buffer);
        total += static_cast<uint64_t>(got);
        // A short read that reached the size it had is the end: no second
        // read to hear it.
        if (static_cast<size_t>(got) < sizeof buffer && total >= static_cast<uint64_t>(st.st_size))
            break;
    }
    ::close(fd);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

bool IsSha256Hex(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

namespace {

std::optional<std::string> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> ProgramIdentityDigest(const std::string& programPath)
{
    namespace fs = std::filesystem;
    std::optional<std::string> program = ReadBytes(programPath);
    if (!program)
        return std::nullopt;
    // The libraries beside the program, by file name.
    std::vector<std::string> candidates;
    std::error_code ec;
    const fs::path dir = fs::path(programPath).parent_path();
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fileEc;
        if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos && it->is_regular_file(fileEc))
            candidates.push_back(name);
    }
    // A library is named by its file name ending in a NUL, as the dynamic
    // section holds it; what a named library names counts too.
    std::map<std::string, std::string> named;
    // Bytes still to be searched: the program first, then each library once it is found named. The
    // program's digest must be taken before the loop moves its bytes out.
    std::vector<std::string> scan = {std::move(*program)};
    const std::string programDigest = Sha256Hex(scan.front());
    while (!scan.empty()) {
        const std::string bytes = std::move(scan.back());
        scan.pop_back();
        for (const std::string& name : candidates) {
            // The NUL keeps "libfoo.so" from matching inside "libfoo.so.1", and skipping names
            // already in the map ends the walk when two libraries name each other.
            if (named.count(name) != 0 || bytes.find(name + std::string(1, '\0')) == std::string::npos)
                continue;
            std::optional<std::string> library = ReadBytes((dir / name).string());
            // One named library that cannot be read voids the whole answer, since a digest without
            // it would not change when it does.
            if (!library)
                return std::nullopt;
            named[name] = Sha256Hex(*library);
            scan.push_back(std::move(*library));
        }
    }
    std::string identity = "program " + programDigest + "\n";
    // The map yields names in sorted order, so the result does not depend on the order in which
    // the directory lists its files.
    for (const auto& [name, digest] : named)
        identity += "library " + name + " " + digest + "\n";
    return Sha256Hex(identity);
}
