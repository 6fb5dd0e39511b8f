// Files the user cannot afford to lose are written to a temporary file in the
// same directory and renamed over the target only when everything was written:
// a crash or a full disk leaves the old file or the new one, never half of one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

class CTavSafeFile {
public:
    explicit CTavSafeFile(std::filesystem::path target);
    ~CTavSafeFile();  // discards the temporary file unless committed

    CTavSafeFile(const CTavSafeFile&) = delete;
    CTavSafeFile& operator=(const CTavSafeFile&) = delete;

    // Creates the temporary file; false with a reason in `error`.
    bool Open(std::string* error);
    std::FILE* File() const { return m_pFile; }
    const std::filesystem::path& Target() const { return m_Target; }
    const std::filesystem::path& TemporaryPath() const { return m_TempPath; }

    // Flushes, syncs and renames over the target (keeping the old file's mode).
    // False with a reason when any write failed; the target is then untouched.
    bool Commit(std::string* error);
    void Discard();

private:
    std::filesystem::path m_Target;
    std::filesystem::path m_TempPath;
    std::FILE* m_pFile = nullptr;
};

// The temporary file is made by mkstemp on its pattern. A test installs a
// function of its own to see what a directory that takes no new file does to
// a process that permissions do not bind; null restores mkstemp.
using TavSafeFileCreateFunction = int (*)(char* pattern);
void TavSetSafeFileCreate(TavSafeFileCreateFunction create);
