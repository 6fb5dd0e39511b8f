// The archive's byte layout, as every reader and writer of archives shares it.
#include "Diskarch/QelDiskArchiveFormat.h"

#include <gtest/gtest.h>

#include <cstring>

// Every byte of the test values is different, so a swapped byte or a field at the wrong offset
// breaks the comparison. For example, m_DirEntryCount 0x04030201 must appear as 01 02 03 04
// directly after the four magic bytes.
TEST(DiskArchiveFormat, HeaderFieldsLieAtTheirOffsetsLittleEndian)
{
    QelDiskArchiveHeader h;
    h.m_DirEntryCount = 0x04030201;
    h.m_DirOffset = 0x14131211;
    h.m_DirSlots = 0x24232221;
    h.m_Flags = 0x3231;
    h.m_TotalSize = 0x44434241;
    h.m_FreeBlockCount = 0x54535251;
    h.m_FreeBlockSlots = 0x64636261;
    h.m_FreeBlockOffset = 0x74737271;
    h.m_StartupResourceID = 0x84838281;
    uint8_t bytes[QEL_DISKARCHIVE_HEADER_SIZE];
    // No expected byte is 0xee, so a position the encoder skips shows up as a mismatch.
    std::memset(bytes, 0xee, sizeof bytes);
    QelEncodeDiskArchiveHeader(h, bytes);
    // Magic, checksum and version are not assigned above. Their bytes, "DATA", four zeros and 3,
    // come from the defaults of a fresh header.
    const uint8_t expected[QEL_DISKARCHIVE_HEADER_SIZE] = {
        'D',  'A',  'T',  'A',  0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23,
        0x24, 0,    0,    0,    0,    3,    0,    0x31, 0x32, 0x41, 0x42, 0x43, 0x44, 0x51, 0x52,
        0x53, 0x54, 0x61, 0x62, 0x63, 0x64, 0x71, 0x72, 0x73, 0x74, 0x81, 0x82, 0x83, 0x84};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

    QelDiskArchiveHeader back;
    // Spoils the default version, so that the 3 in the second encoding can only have come from the
    // decoder.
    back.m_Version = 0;
    QelDecodeDiskArchiveHeader(bytes, back);
    // Encoding the decoded header again checks all its fields with one comparison and keeps struct
    // padding out of it.
    uint8_t again[QEL_DISKARCHIVE_HEADER_SIZE];
    QelEncodeDiskArchiveHeader(back, again);
    EXPECT_EQ(0, std::memcmp(again, expected, sizeof again));
    EXPECT_EQ(QelCheckDiskArchiveHeader(back), QelDiskArchiveHeaderCheck::Sound);

    const QelDiskArchiveDirEntry entry{0x01020304, 0x11121314, 0x21222324};
    uint8_t raw[QEL_DISKARCHIVE_DIRENTRY_SIZE];
    QelEncodeDirEntry(entry, raw);
    const uint8_t rawExpected[] = {4, 3, 2, 1, 0x14, 0x13, 0x12, 0x11, 0x24, 0x23, 0x22, 0x21};
    EXPECT_EQ(0, std::memcmp(raw, rawExpected, sizeof raw));
    const QelDiskArchiveDirEntry decoded = QelDecodeDirEntry(raw);
    EXPECT_EQ(decoded.m_ID, entry.m_ID);
    EXPECT_EQ(decoded.m_Offset, entry.m_Offset);
    EXPECT_EQ(decoded.m_Length, entry.m_Length);
}

TEST(DiskArchiveFormat, ChecksRunMagicThenVersionThenCheckSum)
{
    struct Case {
        const char* magic;
        uint16_t version;
        uint32_t checkSum;
        QelDiskArchiveHeaderCheck expected;
    };
    // The "DATB" row is wrong in all three respects and must report the magic; with the magic
    // right, version 2 is reported before checksum 7.
    const Case cases[] = {
        {"DATA", QEL_DISKARCHIVE_HEADER_VERSION, 0, QelDiskArchiveHeaderCheck::Sound},
        {"data", QEL_DISKARCHIVE_HEADER_VERSION, 0, QelDiskArchiveHeaderCheck::NotAnArchive},
        {"DATB", 2, 7, QelDiskArchiveHeaderCheck::NotAnArchive},
        {"DATA", 2, 7, QelDiskArchiveHeaderCheck::WrongVersion},
        {"DATA", QEL_DISKARCHIVE_HEADER_VERSION, 7, QelDiskArchiveHeaderCheck::BadCheckSum},
    };
    for (const Case& c : cases) {
        QelDiskArchiveHeader h;
        std::memcpy(h.m_Magic, c.magic, 4);
        h.m_Version = c.version;
        h.m_DirCheckSum = c.checkSum;
        EXPECT_EQ(QelCheckDiskArchiveHeader(h), c.expected) << c.magic << " " << c.version;
    }
    // Three matching letters are still too short for the four-byte magic.
    const uint8_t shortFile[] = {'D', 'A', 'T'};
    EXPECT_FALSE(QelHasDiskArchiveMagic(shortFile, sizeof shortFile));
    EXPECT_TRUE(QelHasDiskArchiveMagic(reinterpret_cast<const uint8_t*>("DATAxx"), 6));
}
