// The byte layout of a build folder's build log: one record per compile that
// succeeded, appended as compiles end, the last record of an output winning.
//
// The file begins with the 8 bytes "RZBLOG1\n"; then records, each
//   u32  body length (at most MAX_RECORD)
//   body:
//     i64  modification time of the binary, seconds
//     u32  its nanoseconds (below 10^9)
//     u64  its size in bytes
//     u64  its inode number
//     u64  hash of the settings that made it (CompileSettings)
//     u8   1 when the dependencies below are what "<output>.d" held, else 0
//     u16  length of the output's name, then the name (relative to the
//          log's folder, never empty)
//     u16  length of the source's path, then the path (empty: not known)
//     u16  length of the project folder the compile ran for, then the path
//          (empty: none)
//     u32  number of dependencies, then each: u16 length, the path
//   u64  check of the length and the body (BuildLogHash, seed CHECK_SEED)
// all little-endian. A record that is cut short, longer than its limit, or
// whose check does not match ends the readable part of the log: what follows
// it is not believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the file system said about a binary when it was recorded.
struct CBuildFileStamp {
    int64_t m_Seconds = 0;
    uint32_t m_Nanoseconds = 0;
    uint64_t m_Size = 0;
    uint64_t m_Inode = 0;

    bool operator==(const CBuildFileStamp&) const = default;
};

// One record; the strings are views into the bytes it was read from (or
// into the caller's strings when it is packed).
struct CBuildRecord {
    std::string_view m_Output;
    std::string_view m_Source;
    std::string_view m_Folder;
    CBuildFileStamp m_Binary;
    uint64_t m_SettingsHash = 0;
    bool m_HasDependencies = false;
    std::vector<std::string_view> m_Dependencies;
};

namespace BuildLogFormat {
inline constexpr std::string_view MAGIC = "RZBLOG1\n";
inline constexpr size_t MAX_RECORD = 1u << 20;
inline constexpr size_t MAX_NAME = 4096;
inline constexpr uint64_t CHECK_SEED = 0x5a17c0de2b10e9f3ull;
inline constexpr uint64_t SETTINGS_SEED = 0x0c3d5e7f91a2b4c6ull;
}  // namespace BuildLogFormat

// A fast 64-bit hash of bytes (not for secrets: for telling one settings
// text from another and a whole record from a damaged one).
uint64_t BuildLogHash(std::string_view bytes, uint64_t seed);

// The hash a record keeps of a compile's settings.
uint64_t BuildSettingsHash(std::string_view settings);

// The bytes of one record; "" when its output's name is empty,
// one is longer than MAX_NAME, or the record would exceed MAX_RECORD.
std::string PackBuildRecord(const CBuildRecord& record);

// Reads the log's bytes, calling `each` for every sound record in order.
// Returns the number of bytes that were sound (the magic and whole records):
// less than bytes.size() when the log is damaged or cut short, 0 when it
// does not begin with the magic.
size_t UnpackBuildLog(std::string_view bytes, const std::function<void(const CBuildRecord&)>& each);
