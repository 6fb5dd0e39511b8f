// The byte forms of the compile cache's records. They come from a shared
// folder or a server, so reading them checks every length against the bytes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// An entry's content: named parts, "bin" (the stamped binary), "msg" (the
// compiler's messages), "dep" (its depfile) and "out PATH" (another product).
using CCacheParts = std::vector<std::pair<std::string, std::string>>;
std::string PackCacheParts(const CCacheParts& parts);
std::optional<CCacheParts> UnpackCacheParts(const std::string& bytes);

// A manifest: the files a compiler read, each with the digest of its bytes.
struct CCacheManifestLine {
    std::string m_Digest;
    std::string m_Path;
};
std::string PackCacheManifest(const std::vector<CCacheManifestLine>& lines);
std::optional<std::vector<CCacheManifestLine>> UnpackCacheManifest(const std::string& bytes);

// A result: the digest of the content it leads to.
std::string PackCacheResult(const std::string& contentDigest);
std::optional<std::string> UnpackCacheResult(const std::string& bytes);
