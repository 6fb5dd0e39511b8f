// The archive error raised while reading or writing project files; callers catch
// it per object and decide by its cause whether loading can go on.
#pragma once

#include <exception>
#include <string>
#include <utility>

class CArchiveException : public std::exception {
public:
    enum {
        none = 0,       // abort quietly
        generic = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,   // bad serialization mark
        badClass = 6,   // bad format or unknown class
        badSchema = 7,
    };

    explicit CArchiveException(int cause = none) : m_cause(cause) {}
    CArchiveException(int cause, std::string message) : m_cause(cause), m_Message(std::move(message)) {}
    const char* what() const noexcept override;

    int m_cause;
    // What the reader found wrong ("unexpected end-of-file"), when it says.
    std::string m_Message;
    // The system's error (errno) when a write of the file failed, else 0.
    int m_osError = 0;
};
