// The 44-byte link header in front of every compiled resource binary:
// "LINK", the resource ID (unsigned 32-bit), the payload length (signed
// 32-bit) and a NUL-padded 32-byte name, all little-endian. Readers use only
// the length; the magic, the ID and the name are for people and tools.
#pragma once

#include "TavTypes.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CLinkHeader {
public:
    static constexpr size_t SIZE = 44;
    static constexpr size_t NAME_SIZE = 32;

    // "LINK", ID and length 0, an empty name.
    CLinkHeader();
    // At most 31 characters of the name are kept, so it always ends in a NUL.
    CLinkHeader(uint32_t resourceID, int32_t length, const std::string& name);

    void Store(uint8_t out[SIZE]) const;
    void Load(const uint8_t in[SIZE]);
    // The name up to its first NUL.
    std::string GetName() const;

    char m_Magic[4];
    uint32_t m_ResourceID;
    int32_t m_Length;
    char m_Name[NAME_SIZE];
};

// Puts a header with the given ID, the file's size as length and the given
// name in front of the file's bytes. The file is rewritten through a temporary
// file and a rename, so a failure leaves it as it was. Failures are queued to
// the message view (any thread).
enumOK PrependWithLinkHeader(const std::string& path, int resourceID, const std::string& name);

// True when the file begins with "LINK" and a length that is exactly the
// number of bytes behind the header: a binary a kill cut short, or one
// without its header, does not match.
bool HasMatchingLinkHeader(const std::string& path);
struct CLinkedBinary;
bool HasMatchingLinkHeader(const CLinkedBinary& binary);

// The up-to-date test of a compile: the binary is strictly newer than its
// source (equal times count as out of date) and its header matches its size.
bool IsBinaryUpToDate(const std::string& binary, const std::string& source);

// Reading a binary back. The file's content is untrusted: nothing here
// believes the length before the bytes are there.

// Reads the 44 header bytes at the file's current position; false when the
// file ends sooner.
bool ReadLinkHeader(std::FILE* file, CLinkHeader* header);

// Reads exactly `length` payload bytes from the current position. False when
// the length is negative or the file ends sooner (the payload then holds what
// was there). Memory grows with the bytes actually read, never with the
// length claimed.
bool ReadLinkPayload(std::FILE* file, int32_t length, std::vector<uint8_t>* payload);

// A compiled binary read with its link header.
struct CLinkedBinary {
    CLinkHeader m_Header;
    long long m_FileSize = 0;  // of the file opened
    std::vector<uint8_t> m_Payload;
    int m_Errno = 0;  // the system's reason when opening or reading failed, else 0
};

enum class LinkedBinaryStatus {
    ok,
    cannotOpen,    // missing, unreadable or not a regular file
    noHeader,      // shorter than the header
    refused,       // the check said no: the payload is not read
    shortPayload,  // negative length, or the file ends before the payload does
};

// Opens the binary at `path` (a regular file only, so a pipe cannot hang
// it), reads its link header and, when `check` (given the header and the
// file's size) agrees, exactly the payload the header announces. `check` may
// also throw; the file is closed in every case.
LinkedBinaryStatus ReadLinkedBinary(const std::string& path, CLinkedBinary* binary,
                                    const std::function<bool(const CLinkedBinary&)>& check = {});
