// Owners of an open file: a descriptor (CTavFd) or a stream (CTavFile) that
// is closed when its owner goes, on every path out of a function.
#pragma once

#include <cstdio>
#include <unistd.h>
#include <utility>

class CTavFd {
public:
    CTavFd() = default;
    explicit CTavFd(int fd) : m_Fd(fd) {}
    CTavFd(CTavFd&& other) noexcept : m_Fd(other.Release()) {}
    CTavFd& operator=(CTavFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CTavFd(const CTavFd&) = delete;
    CTavFd& operator=(const CTavFd&) = delete;
    ~CTavFd() { Reset(); }

    int Get() const { return m_Fd; }
    explicit operator bool() const { return m_Fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(m_Fd, -1); }
    // Closes the descriptor held (if any) and holds `fd`.
    void Reset(int fd = -1)
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = fd;
    }

private:
    int m_Fd = -1;
};

class CTavFile {
public:
    CTavFile() = default;
    explicit CTavFile(std::FILE* file) : m_File(file) {}
    CTavFile(CTavFile&& other) noexcept : m_File(std::exchange(other.m_File, nullptr)) {}
    CTavFile& operator=(CTavFile&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_File = std::exchange(other.m_File, nullptr);
        }
        return *this;
    }
    CTavFile(const CTavFile&) = delete;
    CTavFile& operator=(const CTavFile&) = delete;
    ~CTavFile() { Close(); }

    std::FILE* Get() const { return m_File; }
    explicit operator bool() const { return m_File != nullptr; }
    // Closes the stream now: false when there was none or fclose failed (a
    // write not on disk).
    bool Close()
    {
        if (m_File == nullptr)
            return false;
        return std::fclose(std::exchange(m_File, nullptr)) == 0;
    }

private:
    std::FILE* m_File = nullptr;
};
