/*
 * Puts a header with a resource ID, a payload length and a name in front of a built binary, and
 * later uses it to tell whether the binary is complete. Stamping reads the whole source into
 * memory, then writes header and payload through a safe file that replaces the target on commit.
 * The check compares the recorded length with the size on disk. A reader calls ReadLinkHeader
 * first and ReadLinkPayload next on the same stream, since the header supplies the length.
 */
#include "Extprog/LinkHeader.h"

#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "TavEndian.h"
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

// Carries a finished message from any failing step to the one handler that closes the input and
// reports it.
struct CPatchError {
    std::string text;
};

}  // namespace

CLinkHeader::CLinkHeader() : m_Magic{'L', 'I', 'N', 'K'}, m_ResourceID(0), m_Length(0), m_Name{} {}

// The name is cut to NAME_SIZE - 1 bytes, and the delegated constructor has zeroed the field, so a
// terminator always remains.
CLinkHeader::CLinkHeader(uint32_t resourceID, int32_t length, const std::string& name) : CLinkHeader()
{
    m_ResourceID = resourceID;
    m_Length = length;
    std::memcpy(m_Name, name.data(), std::min(name.size(), NAME_SIZE - 1));
}

// The fields are written one by one at offsets 0, 4, 8 and 12, with the numbers in little-endian
// order, so the file does not depend on the machine's byte order or on struct padding.
void CLinkHeader::Store(uint8_t out[SIZE]) const
{
    std::memcpy(out, m_Magic, 4);
    TavPutLE32(out + 4, m_ResourceID);
    TavPutLE32(out + 8, static_cast<uint32_t>(m_Length));
    std::memcpy(out + 12, m_Name, NAME_SIZE);
}

// Takes the bytes as they are; magic and length are left for the caller to check.
void CLinkHeader::Load(const uint8_t in[SIZE])
{
    std::memcpy(m_Magic, in, 4);
    m_ResourceID = TavGetLE32(in + 4);
    m_Length = static_cast<int32_t>(TavGetLE32(in + 8));
    std::memcpy(m_Name, in + 12, NAME_SIZE);
}

std::string CLinkHeader::GetName() const
{
    // A loaded name may fill the field without a terminator, so the search stops at NAME_SIZE.
    return std::string(m_Name, strnlen(m_Name, NAME_SIZE));
}

// The source is read to its end and closed before the target is opened, so both may be the same
// path. The path in shown serves only for messages.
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
        // The header keeps the length as a signed 32-bit number, so a larger payload could not be
        // recorded.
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
            if (buffer.size() + more > INT32_MAX)
                throw CPatchError{TavFormat("    Error patching file %s.\n", p)};
            buffer.insert(buffer.end(), chunk, chunk + more);
        }
        if (std::ferror(in))
            throw CPatchError{TavFormat("    Cannot read %s.\n", p)};
        std::fclose(in);
        in = nullptr;

        CTavSafeFile out(target);
        if (!out.Open(nullptr))
            throw CPatchError{TavFormat("    Cannot open file %s.\n", p)};
        // The length comes from the bytes read, not from the status: a file that grew from 1000 to
        // 1200 bytes is recorded as 1200.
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
        // A null pointer means the input was never opened or is already closed, which prevents a
        // second fclose.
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

enumOK PrependWithLinkHeader(const std::string& given, int resourceID, const std::string& name)
{
    std::string path = ExtprogDiskPath(given);
    // With false an empty file is accepted and gets a header of length 0.
    return ExtprogWriteStamped(path, path, path, resourceID, name, false);
}

bool HasMatchingLinkHeader(const std::string& given)
{
    int fd = ::open(ExtprogDiskPath(given).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    uint8_t bytes[CLinkHeader::SIZE];
    bool matches = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   ::pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
    if (!matches)
        return false;
    CLinkHeader header;
    header.Load(bytes);
    // A header recording 1000 matches when exactly 1000 bytes follow it; a file cut short by one
    // byte leaves 999 and fails.
    return std::memcmp(header.m_Magic, "LINK", 4) == 0 && header.m_Length >= 0 &&
           static_cast<off_t>(header.m_Length) == st.st_size - static_cast<off_t>(CLinkHeader::SIZE);
}

bool IsBinaryUpToDate(const std::string& binary, const std::string& source)
{
    // Being newer is not enough, since a newer file may be incomplete or carry no header.
    return IsFirstFileNewer(binary, source) == 1 && HasMatchingLinkHeader(binary);
}

bool ReadLinkHeader(std::FILE* file, CLinkHeader* header)
{
    uint8_t bytes[CLinkHeader::SIZE];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return false;
    header->Load(bytes);
    return true;
}

bool ReadLinkPayload(std::FILE* file, int32_t length, std::vector<uint8_t>* payload)
{
    payload->clear();
    if (length < 0)
        return false;
    const size_t wanted = static_cast<size_t>(length);
    const size_t chunk = 65536;
    // The buffer grows by at most 65536 bytes at a time, so a wrong, huge length does not reserve
    // its full size at once. A length of 150000 is read as 65536, 65536 and 18928.
    while (payload->size() < wanted) {
        size_t have = payload->size();
        size_t step = std::min(chunk, wanted - have);
        payload->resize(have + step);
        size_t got = std::fread(payload->data() + have, 1, step, file);
        if (got < step) {
            // Keeps just the bytes that arrived, so the caller never sees padding as payload.
            payload->resize(have + got);
            return false;
        }
    }
    return true;
}
