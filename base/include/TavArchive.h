// A forward-only byte stream over a file or a memory buffer, opened either for
// loading or for storing: what the project text archive reads from and writes to.
// Bytes stored into a file are gathered and written in large blocks: Flush
// writes what is pending and reports a failure; the destructor writes what is
// left without reporting.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class CTavArchive {
public:
    enum Mode { store = 0, load = 1 };

    // Over an open file, which stays the caller's.
    CTavArchive(std::FILE* file, Mode mode);
    // Loading from memory; the bytes must outlive the archive.
    explicit CTavArchive(std::string_view bytes);
    // Storing into memory.
    explicit CTavArchive(std::string* output);

    ~CTavArchive();
    CTavArchive(const CTavArchive&) = delete;
    CTavArchive& operator=(const CTavArchive&) = delete;

    bool IsLoading() const { return m_Mode == load; }
    bool IsStoring() const { return m_Mode == store; }

    // Up to `count` bytes; fewer only at the end of the data.
    size_t Read(void* buffer, size_t count);
    // Raises CArchiveException(generic) when the bytes cannot be written.
    void Write(const void* buffer, size_t count);
    void WriteString(std::string_view text) { Write(text.data(), text.size()); }
    // Writes the pending bytes to the file; raises CArchiveException(generic)
    // when they cannot be written.
    void Flush();

private:
    Mode m_Mode;
    std::FILE* m_pFile = nullptr;
    std::string_view m_Input;
    size_t m_InputPos = 0;
    std::string* m_pOutput = nullptr;
    std::string m_Pending;  // stored bytes not yet written to the file
};
