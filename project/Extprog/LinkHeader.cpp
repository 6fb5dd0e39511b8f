/*
 * Puts a 44-byte header in front of a compiled binary and reads such binaries back. Writing goes
 * through ExtprogWriteStamped, which takes the whole input into memory, builds the header from
 * what it read and commits both together. Reading goes through ReadLinkedBinary: open, header, the
 * caller's check, then the payload in steps. The up-to-date test takes the same reading path but
 * stops before the payload.
 */
#include "Extprog/LinkHeader.h"

#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "TavEndian.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries a finished message out of the try block of ExtprogWriteStamped, so that closing the
// input and queueing the text happen in one place.
struct CPatchError {
    std::string text;
};

}  // namespace

CLinkHeader::CLinkHeader() : m_Magic{'L', 'I', 'N', 'K'}, m_ResourceID(0), m_Length(0), m_Name{} {}

CLinkHeader::CLinkHeader(uint32_t resourceID, int32_t length, const std::string& name) : CLinkHeader()
{
    m_ResourceID = resourceID;
    m_Length = length;
    // The delegated constructor has zeroed the array, so a shorter name is NUL-padded and a
    // 40-character one keeps 31 characters and the final NUL.
    std::memcpy(m_Name, name.data(), std::min(name.size(), NAME_SIZE - 1));
}

// Fields are placed one by one at offsets 0, 4, 8 and 12 (12 + 32 = 44), so the host's byte order
// does not matter: length 300 becomes 2C 01 00 00.
void CLinkHeader::Store(uint8_t out[SIZE]) const
{
    std::memcpy(out, m_Magic, 4);
    TavPutLE32(out + 4, m_ResourceID);
    TavPutLE32(out + 8, static_cast<uint32_t>(m_Length));
    std::memcpy(out + 12, m_Name, NAME_SIZE);
}

// Takes the bytes as they are: a wrong magic or a negative length is left for the callers to
// reject.
void CLinkHeader::Load(const uint8_t in[SIZE])
{
    std::memcpy(m_Magic, in, 4);
    m_ResourceID = TavGetLE32(in + 4);
    m_Length = static_cast<int32_t>(TavGetLE32(in + 8));
    std::memcpy(m_Name, in + 12, NAME_SIZE);
}

std::string CLinkHeader::GetName() const
{
    // A name loaded from a file may fill all 32 bytes without a NUL, hence the bounded search.
    return std::string(m_Name, strnlen(m_Name, NAME_SIZE));
}

// The source is read to its end and closed before the target is opened, so both may be the same
// path. `shown` only appears in messages.
enumOK ExtprogWriteStamped(const std::string& source, const std::string& target, const std::string& shown,
                           int resourceID, const std::string& name, bool emptyIsMissing)
{
    const char* p = shown.c_str();
    std::FILE* in = nullptr;
    try {
        struct stat st;
        if (stat(source.c_str(), &st) != 0 || (emptyIsMissing && st.st_size == 0))
            throw CPatchError{TavFormat("    File %s does not exist.\n", p)};
        in = std::fopen(source.c_str(), "rb");
        if (in == nullptr)
            throw CPatchError{TavFormat("    Cannot open file %s\n", p)};
        // The header's length is a signed 32-bit field; a larger size would not fit. Tested before
        // the buffer is allocated.
        if (st.st_size > INT32_MAX)
            throw CPatchError{TavFormat("    Error patching file %s.\n", p)};
        // Everything the file holds is read, even if it grew since its status
        // was taken; fewer bytes than the status said is an error.
        std::vector<uint8_t> buffer(static_cast<size_t>(st.st_size));
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got < buffer.size())
            throw CPatchError{TavFormat("    Cannot read %s.\n", p)};
        uint8_t chunk[65536];
        while (size_t more = std::fread(chunk, 1, sizeof chunk, in)) {
            // The same limit for bytes that arrived after the status was taken, tested before they
            // are added.
            if (buffer.size() + more > INT32_MAX)
                throw CPatchError{TavFormat("    Error patching file %s.\n", p)};
            buffer.insert(buffer.end(), chunk, chunk + more);
        }
        if (std::ferror(in))
            throw CPatchError{TavFormat("    Cannot read %s.\n", p)};
        // Cleared after closing, so that a later throw does not make the handlers close it a
        // second time.
        std::fclose(in);
        in = nullptr;

        CTavSafeFile out(target);
        if (!out.Open(nullptr))
            throw CPatchError{TavFormat("    Cannot open file %s.\n", p)};
        // The length comes from the buffer, not from the status, so it counts exactly the bytes
        // written behind the header.
        CLinkHeader header(static_cast<uint32_t>(resourceID), static_cast<int32_t>(buffer.size()), name);
        uint8_t bytes[CLinkHeader::SIZE];
        header.Store(bytes);
        std::fwrite(bytes, 1, sizeof bytes, out.File());
        if (!buffer.empty())
            std::fwrite(buffer.data(), 1, buffer.size(), out.File());
        if (!out.Commit(nullptr))
            throw CPatchError{TavFormat("    Error patching file %s.\n", p)};
        return TAV_SUCCESS;
    } catch (const CPatchError& error) {
        if (in != nullptr)
            std::fclose(in);
        TavAsyncMessage(error.text);
    } catch (const std::exception&) {
        if (in != nullptr)
            std::fclose(in);
        TavAsyncMessage(TavFormat("    Error patching file %s.\n", p));
    }
    return TAV_FAILURE;
}

// An empty file is accepted and becomes a bare header with length 0. A header already there is not
// noticed: a second call puts another in front.
enumOK PrependWithLinkHeader(const std::string& given, int resourceID, const std::string& name)
{
    std::string path = ExtprogDiskPath(given);
    return ExtprogWriteStamped(path, path, path, resourceID, name, false);
}

bool HasMatchingLinkHeader(const CLinkedBinary& binary)
{
    // A 144-byte file must announce 100. SIZE is cast to a signed type so that a file shorter than
    // the header gives a negative number instead of wrapping.
    const CLinkHeader& header = binary.m_Header;
    return std::memcmp(header.m_Magic, "LINK", 4) == 0 && header.m_Length >= 0 &&
           static_cast<long long>(header.m_Length) == binary.m_FileSize - static_cast<long long>(CLinkHeader::SIZE);
}

bool HasMatchingLinkHeader(const std::string& given)
{
    CLinkedBinary binary;
    // The check always says no, so `refused` is the good result here: the header was loaded and
    // the payload left unread.
    return ReadLinkedBinary(ExtprogDiskPath(given), &binary, [](const CLinkedBinary&) { return false; }) ==
               LinkedBinaryStatus::refused &&
           HasMatchingLinkHeader(binary);
}

bool IsBinaryUpToDate(const std::string& binary, const std::string& source)
{
    // The times are compared first; the binary is opened only when it is newer.
    return IsFirstFileNewer(binary, source) == 1 && HasMatchingLinkHeader(binary);
}

// On success the file stands at the first payload byte, where ReadLinkPayload goes on. On a short
// read `header` is unchanged.
bool ReadLinkHeader(std::FILE* file, CLinkHeader* header)
{
    uint8_t bytes[CLinkHeader::SIZE];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return false;
    header->Load(bytes);
    return true;
}

namespace {

// Reads `length` bytes in steps through read(buffer, count), which returns
// what it got (less only at the end or on an error); the payload grows with
// the bytes actually there.
template <class Read>
bool ReadChunks(int32_t length, std::vector<uint8_t>* payload, Read read)
{
    payload->clear();
    if (length < 0)
        return false;
    const size_t wanted = static_cast<size_t>(length);
    const size_t chunk = 65536;
    while (payload->size() < wanted) {
        size_t have = payload->size();
        // A length of 150000 is read as 65536, 65536 and 18928 bytes; a length of 0 reads nothing
        // and succeeds.
        size_t step = std::min(chunk, wanted - have);
        payload->resize(have + step);
        size_t got = read(payload->data() + have, step);
        if (got < step) {
            payload->resize(have + got);
            return false;
        }
    }
    return true;
}

// pread until `count` bytes are there, the file ends or an error comes.
size_t ReadAt(int fd, uint8_t* buffer, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

bool ReadLinkPayload(std::FILE* file, int32_t length, std::vector<uint8_t>* payload)
{
    return ReadChunks(length, payload,
                      [file](uint8_t* buffer, size_t count) { return std::fread(buffer, 1, count, file); });
}

LinkedBinaryStatus ReadLinkedBinary(const std::string& path, CLinkedBinary* binary,
                                    const std::function<bool(const CLinkedBinary&)>& check)
{
    *binary = CLinkedBinary();
    errno = 0;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns it away.
    CTavFd owner(ExtprogOpen(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!owner) {
        binary->m_Errno = errno;
        return LinkedBinaryStatus::cannotOpen;
    }
    const int fd = owner.Get();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // With errno still 0 the kind of file is the reason, so one is chosen: EISDIR for a
        // directory, EINVAL for the rest.
        binary->m_Errno = errno != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return LinkedBinaryStatus::cannotOpen;
    }
    binary->m_FileSize = st.st_size;
    uint8_t bytes[CLinkHeader::SIZE];
    errno = 0;
    if (ReadAt(fd, bytes, sizeof bytes, 0) != sizeof bytes) {
        binary->m_Errno = errno;
        return LinkedBinaryStatus::noHeader;
    }
    binary->m_Header.Load(bytes);
    // The check sees the header and the file size, with the payload still empty. Without a check,
    // reading goes on.
    if (check && !check(*binary))
        return LinkedBinaryStatus::refused;
    errno = 0;
    off_t offset = static_cast<off_t>(CLinkHeader::SIZE);
    // pread does not move the file position, so the lambda advances its own offset, starting at
    // 44. Bytes behind the announced payload are ignored.
    bool complete = ReadChunks(binary->m_Header.m_Length, &binary->m_Payload, [&](uint8_t* buffer, size_t count) {
        size_t got = ReadAt(fd, buffer, count, offset);
        offset += static_cast<off_t>(got);
        return got;
    });
    if (!complete) {
        binary->m_Errno = errno;
        return LinkedBinaryStatus::shortPayload;
    }
    return LinkedBinaryStatus::ok;
}
