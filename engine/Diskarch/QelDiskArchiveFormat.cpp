/*
 * Converts the archive's header, directory entries and free blocks between structs and bytes, and
 * judges a decoded header. Each encoder has a decoder that reads the same offsets, so a layout
 * change must be made in both. Fields are moved one at a time, which keeps struct padding and host
 * byte order out of the file. No buffer length is passed to them: the caller must provide room for
 * the whole record.
 */
#include "Diskarch/QelDiskArchiveFormat.h"

#include "TavEndian.h"

#include <cstring>

namespace {
constexpr char kMagic[4] = {'D', 'A', 'T', 'A'};
}  // namespace

void QelEncodeDiskArchiveHeader(const QelDiskArchiveHeader& h, uint8_t* p)
{
    std::memcpy(p, h.m_Magic, 4);
    TavPutLE32(p + 4, h.m_DirEntryCount);
    TavPutLE32(p + 8, h.m_DirOffset);
    TavPutLE32(p + 12, h.m_DirSlots);
    TavPutLE32(p + 16, h.m_DirCheckSum);
    TavPutLE16(p + 20, h.m_Version);
    TavPutLE16(p + 22, h.m_Flags);
    TavPutLE32(p + 24, h.m_TotalSize);
    TavPutLE32(p + 28, h.m_FreeBlockCount);
    TavPutLE32(p + 32, h.m_FreeBlockSlots);
    TavPutLE32(p + 36, h.m_FreeBlockOffset);
    TavPutLE32(p + 40, h.m_StartupResourceID);
}

void QelDecodeDiskArchiveHeader(const uint8_t* p, QelDiskArchiveHeader& h)
{
    std::memcpy(h.m_Magic, p, 4);
    h.m_DirEntryCount = TavGetLE32(p + 4);
    h.m_DirOffset = TavGetLE32(p + 8);
    h.m_DirSlots = TavGetLE32(p + 12);
    h.m_DirCheckSum = TavGetLE32(p + 16);
    h.m_Version = TavGetLE16(p + 20);
    h.m_Flags = TavGetLE16(p + 22);
    h.m_TotalSize = TavGetLE32(p + 24);
    h.m_FreeBlockCount = TavGetLE32(p + 28);
    h.m_FreeBlockSlots = TavGetLE32(p + 32);
    h.m_FreeBlockOffset = TavGetLE32(p + 36);
    h.m_StartupResourceID = TavGetLE32(p + 40);
}

// The magic is tested first, so a foreign file is reported as no archive rather than as one of a
// wrong version.
QelDiskArchiveHeaderCheck QelCheckDiskArchiveHeader(const QelDiskArchiveHeader& h)
{
    if (std::memcmp(h.m_Magic, kMagic, 4) != 0)
        return QelDiskArchiveHeaderCheck::NotAnArchive;
    if (h.m_Version != QEL_DISKARCHIVE_HEADER_VERSION)
        return QelDiskArchiveHeaderCheck::WrongVersion;
    if (h.m_DirCheckSum != 0)
        return QelDiskArchiveHeaderCheck::BadCheckSum;
    return QelDiskArchiveHeaderCheck::Sound;
}

bool QelHasDiskArchiveMagic(const uint8_t* in, uint64_t length)
{
    // The length is tested first, so that a buffer of fewer than 4 bytes is never compared.
    return length >= 4 && std::memcmp(in, kMagic, 4) == 0;
}

void QelEncodeDirEntry(const QelDiskArchiveDirEntry& e, uint8_t* p)
{
    TavPutLE32(p, e.m_ID);
    TavPutLE32(p + 4, e.m_Offset);
    TavPutLE32(p + 8, e.m_Length);
}

QelDiskArchiveDirEntry QelDecodeDirEntry(const uint8_t* p)
{
    // Filled by position: the values must follow the member order of the struct.
    return {TavGetLE32(p), TavGetLE32(p + 4), TavGetLE32(p + 8)};
}

void QelEncodeFreeBlock(const QelDiskArchiveFreeBlock& b, uint8_t* p)
{
    TavPutLE32(p, b.m_Offset);
    TavPutLE32(p + 4, b.m_ByteSize);
}

QelDiskArchiveFreeBlock QelDecodeFreeBlock(const uint8_t* p)
{
    return {TavGetLE32(p), TavGetLE32(p + 4)};
}
