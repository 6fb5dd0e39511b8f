// Which compile cache a build command uses: `--cache DIR|URL|off`,
// `--cache-read-only` and `--cache-token-env NAME`, else what the desktop's
// builds use too (Tavdoc/CompileCacheSession.h).
#pragma once

#include "Tavdoc/CompileCacheSession.h"

#include <cstdint>
#include <string>
#include <vector>

class CDObRoot;

using RzCacheChoice = CCompileCacheChoice;

// Takes the cache options out of `args`; false with `error` for one without
// its value.
bool RzTakeCacheOptions(std::vector<std::string>& args, RzCacheChoice& choice, std::string& error);

// The cache directory or URL the choice means for this project ("" for none).
std::string RzCacheLocation(const RzCacheChoice& choice, const CDObRoot& root, bool* readOnly = nullptr,
                            std::string* tokenVariable = nullptr);

// "N", "NK", "NM", "NG" (powers of 1024) as bytes.
bool RzParseSize(const std::string& text, uint64_t& bytes);

// Starts the compile cache for a command on the open project; the
// document's own build then leaves it to the command.
void RzStartCompileCache(const RzCacheChoice& choice, const CDObRoot& root, const std::string& projectPath);
// Says what the cache gave ("Compile cache: ...") and stops it; a directory
// that grew is trimmed to the profile's "MaxSize".
void RzEndCompileCache();
