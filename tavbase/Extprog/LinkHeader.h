// The 44-byte link header in front of every compiled resource binary:
// "LINK", the resource ID (unsigned 32-bit), the payload length (signed
// 32-bit) and a NUL-padded 32-byte name, all little-endian. Readers use only
// the length; the magic, the ID and the name are for people and tools.
#pragma once

#include "TavTypes.h"

#include <cstdint>
#include <cstdio>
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
