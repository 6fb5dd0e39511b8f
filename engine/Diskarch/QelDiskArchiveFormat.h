// The byte layout of a disk archive file, and the one place that knows it: a
// 44-byte header, the blocks, a directory of 12-byte entries (ID, offset,
// length) and a free list of 8-byte entries (offset, size), every number
// little-endian. The disk archive, the linker and archive maintenance read
// and write archives through these functions.
#pragma once

#include "Diskarch/QelDiskArchive.h"

#include <cstdint>

void QelEncodeDiskArchiveHeader(const QelDiskArchiveHeader& header, uint8_t* out);  // QEL_DISKARCHIVE_HEADER_SIZE bytes
void QelDecodeDiskArchiveHeader(const uint8_t* in, QelDiskArchiveHeader& header);

// What a header read from a file is worth, in the order the checks run.
enum class QelDiskArchiveHeaderCheck { Sound, NotAnArchive, WrongVersion, BadCheckSum };
QelDiskArchiveHeaderCheck QelCheckDiskArchiveHeader(const QelDiskArchiveHeader& header);
// True when the bytes begin with the archive's magic ("DATA").
bool QelHasDiskArchiveMagic(const uint8_t* in, uint64_t length);

void QelEncodeDirEntry(const QelDiskArchiveDirEntry& entry, uint8_t* out);  // QEL_DISKARCHIVE_DIRENTRY_SIZE bytes
QelDiskArchiveDirEntry QelDecodeDirEntry(const uint8_t* in);
void QelEncodeFreeBlock(const QelDiskArchiveFreeBlock& block, uint8_t* out);  // QEL_DISKARCHIVE_FREEBLOCK_SIZE bytes
QelDiskArchiveFreeBlock QelDecodeFreeBlock(const uint8_t* in);
