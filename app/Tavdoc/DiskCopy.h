// What a document knows of its file on disk: the bytes it read from it or
// last wrote to it. A change by another program (the command line, a text
// editor that saves by writing a new file and renaming it over the old one)
// is told from the document's own saves by these bytes alone, whatever the
// file's times or inode say.
#pragma once

#include <string>

class CTavDiskCopy {
public:
    enum class State {
        unknown,     // nothing was kept (a new document)
        same,        // the file holds the bytes kept
        changed,     // it holds others
        missing,     // there is no file any more
        unreadable,  // it cannot be read now
    };

    void Keep(std::string bytes)
    {
        m_Bytes = std::move(bytes);
        m_Known = true;
    }
    // Reads `path` and keeps what it holds; false (the old bytes kept) when
    // it cannot be read.
    bool KeepFile(const std::string& path);
    void Forget()
    {
        m_Bytes.clear();
        m_Known = false;
    }
    bool IsKnown() const { return m_Known; }
    const std::string& Bytes() const { return m_Bytes; }

    // The file at `path` now against the bytes kept; what it holds goes to
    // *now when given (empty unless it could be read).
    State Compare(const std::string& path, std::string* now = nullptr) const;

private:
    std::string m_Bytes;
    bool m_Known = false;
};

// The whole content of a regular file; false with the reason ("No such file
// or directory", "it is a directory", "it is larger than 1 GiB").
bool TavReadFileBytes(const std::string& path, std::string* bytes, std::string* error);
