// SHA-256 digests of bytes and files, in lowercase hex.
#pragma once

#include <optional>
#include <string>

struct stat;

std::string Sha256Hex(const std::string& bytes);

// The digest of a regular file's bytes; nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);
// The same, with what the open file's status was when it was read.
std::optional<std::string> Sha256OfFile(const std::string& path, struct stat& status);

// True when `text` has the shape of a digest (64 lowercase hex digits).
bool IsSha256Hex(const std::string& text);

// What a program is, for keys that must change when it does: the digest of
// its file and of every shared library beside it (in its own directory) that
// it or such a library names, as the tool's own compilers load the tool's
// libraries. The distribution's libraries elsewhere are not part of it.
std::optional<std::string> ProgramIdentityDigest(const std::string& programPath);
