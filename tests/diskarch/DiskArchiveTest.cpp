/*
 * Exercises QelDiskArchive against real files: a test builds an archive with Empty or RawArchive,
 * opens it through m_Archive, changes blocks between Lock and Unlock, and then checks the loaded
 * data, the in-memory header or the raw file bytes. Messages gather in m_Reports, which is cleared
 * before a check that must not match older text. Archive ID 0 addresses the whole chain, while 1
 * and up name one archive in it. Some tests install process-wide hooks or limits for sync, disk
 * space or file size, and these have to be taken back before the test goes on to its checks.
 */
#include "ArchiveFixture.h"
#include "CodecCorpus.h"
#include "Compress/QelCompressionCodec.h"
#include "TavFormat.h"

#include <cstring>
#include <map>
#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using fixture::ArchiveTest;
using fixture::Le32;
using fixture::PutLe32;
using fixture::RawArchive;
using fixture::ReadFile;

namespace {

// A single fill value per block makes a load that returns another block's data compare unequal.
// Callers pass the data() of such a temporary to UpdateBlock, where it lives just until the call
// ends, so UpdateBlock must be done with the bytes when it returns, even while write-back is
// suspended.
std::vector<uint8_t> Bytes(size_t n, uint8_t fill)
{
    return std::vector<uint8_t>(n, fill);
}

// Records the callbacks an archive makes to a registered manager. IDs are kept in order of
// arrival, so a test can check the sequence of events as well as their number.
class Manager : public QelDiskArchiveManager {
public:
    void DiskArchiveChanged(QelDiskArchive&, uint32_t archiveID) override { changed.push_back(archiveID); }
    void DiskArchiveDetached(QelDiskArchive&) override { ++detached; }
    std::vector<uint32_t> changed;
    int detached = 0;
};

}  // namespace

TEST_F(ArchiveTest, ChainsArchivesAndNeverOpensAFileTwice)
{
    const std::string a = Empty("a.wad"), b = Empty("b.wad");
    EXPECT_EQ(m_Archive.Open(a, DISKARCHIVE_FLAG_READWRITE), 1u);
    // Opening a file that is already in the chain returns the ID it has, and adds no second
    // object.
    EXPECT_EQ(m_Archive.Open(a, DISKARCHIVE_FLAG_READWRITE), 1u);
    EXPECT_EQ(m_Archive.Open(PathOf("A.WAD"), DISKARCHIVE_FLAG_READWRITE), 1u);  // compared without case
    EXPECT_EQ(m_Archive.Open(b, DISKARCHIVE_FLAG_READONLY), 2u);
    // The second open asks for write access but gets the existing read-only archive back. Its mode
    // does not change, which is why IsWritable(2) is still 0 below.
    EXPECT_EQ(m_Archive.Open(b, DISKARCHIVE_FLAG_READWRITE), 2u);
    ASSERT_NE(m_Archive.GetNext(), nullptr);
    EXPECT_EQ(m_Archive.GetNext()->GetPrev(), &m_Archive);
    EXPECT_EQ(m_Archive.IsWritable(1), 1);
    EXPECT_EQ(m_Archive.IsWritable(2), 0);
    EXPECT_EQ(m_Archive.IsOpen(2), 1);
    EXPECT_EQ(m_Archive.IsOpen(3), 0);
    // A failed open behind the chain leaves no object behind.
    EXPECT_EQ(m_Archive.Open(PathOf("missing.wad"), DISKARCHIVE_FLAG_READONLY), 0u);
    EXPECT_EQ(m_Archive.GetNext()->GetNext(), nullptr);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
    // Close(0) closes the whole chain and drops the objects behind the head. The head itself is
    // the fixture's member, so it stays behind as an empty archive that still counts as valid.
    EXPECT_EQ(m_Archive.Close(0), TAV_SUCCESS);
    EXPECT_EQ(m_Archive.GetNext(), nullptr);
    EXPECT_EQ(m_Archive.IsOpen(1), 0);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
}

TEST_F(ArchiveTest, RefusesBadHeadersWithTheirMessages)
{
    // One sound archive is the base for the header cases, and each of those spoils a single field
    // or cuts the file, so the expected message can come from that change alone.
    const std::vector<uint8_t> good = RawArchive{{{1000, Bytes(10, 1)}}}.Build();
    auto with = [&](size_t field, uint32_t value) {
        std::vector<uint8_t> b = good;
        PutLe32(b, field, value);
        return b;
    };
    std::vector<uint8_t> version2 = good;
    version2[fixture::kVersion] = 2;
    std::vector<uint8_t> magic = good;
    magic[3] = 'X';
    // In the two free-list cases the message names the partner of the changed field: an offset set
    // on its own is reported as a bad slot count, and a slot count set on its own as a bad offset.
    // The case named "short header" keeps 30 of the 44 header bytes.
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"version 2", version2,
         "has invalid version 2 (current: 3). Please relink the archive file with a new version of the Rizuzida "
         "tool.\n"},
        {"magic", magic, "Unknown disk archive file format (DATX)\n"},
        {"checksum", with(fixture::kCheckSum, 7), "has invalid directory checksum\n"},
        {"entry count", with(fixture::kDirEntryCount, 34), "has invalid 'dir entry count' in header\n"},
        {"free count", with(fixture::kFreeCount, 1), "has invalid 'free-block count' in header\n"},
        {"free slots", with(fixture::kFreeOffset, 100), "has invalid 'free-block slotcount' in header\n"},
        {"free offset", with(fixture::kFreeSlots, 4), "has invalid 'free-block list offset' in header\n"},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 30), "Error reading archive header: "},
        {"directory beyond the file", with(fixture::kDirOffset, 5000), "Error reading directory of '"},
        {"empty directory beyond the file", RawArchive{{}, 32}.Build(), "has its directory beyond the end of the file\n"},
    };
    // The last case is built from an archive with no entries instead of the shared base, so its
    // directory offset is patched here. With no entries to read, a failing read cannot be what
    // reveals the bad offset, and the message differs from that of the case before it.
    PutLe32(cases[std::size(cases) - 1].bytes, fixture::kDirOffset, 100000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Reports.clear();
        EXPECT_EQ(m_Archive.Open(Raw("bad.wad", c.bytes), DISKARCHIVE_FLAG_READONLY), 0u);
        EXPECT_NE(m_Reports.find(c.message), std::string::npos) << m_Reports;
        // A refused open must leave the object closed but usable, since the next case opens its
        // file through the same m_Archive.
        EXPECT_EQ(m_Archive.IsOpen(1), 0);
        EXPECT_EQ(m_Archive.IsValid(0), 1);
    }
    // A plain open of a FIFO for reading blocks until a writer appears. An Open that did so would
    // hang the test here instead of failing it.
    ASSERT_EQ(mkfifo(PathOf("pipe.wad").c_str(), 0600), 0);
    EXPECT_EQ(m_Archive.Open(PathOf("pipe.wad"), DISKARCHIVE_FLAG_READONLY), 0u);  // refused, not waited on
    EXPECT_EQ(m_Archive.Open(m_Dir.string(), DISKARCHIVE_FLAG_READONLY), 0u);
    m_Reports.clear();
    EXPECT_EQ(m_Archive.Open(PathOf("none.wad"), DISKARCHIVE_FLAG_READONLY), 0u);
    EXPECT_NE(m_Reports.find("unable to open archive '"), std::string::npos);
    // The file is sound, so the refusal can come from the flags alone. The last line of the test
    // opens the same file with valid flags to confirm it.
    EXPECT_EQ(m_Archive.Open(Raw("ok.wad", good), 3), 0u);
    EXPECT_NE(m_Reports.find("invalid flags in QelDiskArchive::Open()\n"), std::string::npos);
    EXPECT_EQ(m_Archive.Open("", DISKARCHIVE_FLAG_READONLY), 0u);
    EXPECT_EQ(m_Archive.Open(PathOf("ok.wad"), DISKARCHIVE_FLAG_READONLY), 1u);
}

TEST_F(ArchiveTest, UsesADamagedDirectoryAsFarAsItGoes)
{
    RawArchive raw{{{1000, Bytes(10, 1)}, {1001, Bytes(20, 2)}, {1002, Bytes(30, 3)}}};
    std::vector<uint8_t> b = raw.Build();
    // An all-zero entry ends the directory.
    std::vector<uint8_t> zeroed = b;
    const uint32_t dir = Le32(b, fixture::kDirOffset);
    // A directory entry is 12 bytes: ID, offset, length. Entry 1 starts at dir + 12, so these two
    // writes clear its offset and length while its ID 1001 stays in place. One entry remains in
    // front of it, which gives the count of 1 below.
    PutLe32(zeroed, dir + 16, 0);
    PutLe32(zeroed, dir + 20, 0);
    ASSERT_EQ(m_Archive.Open(Raw("zero.wad", zeroed), DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_NE(m_Reports.find("archive directory contains invalid entry at 1 -> truncated -> maybe OK\n"),
              std::string::npos);
    uint32_t entries = 0, bytes = 0;
    m_Archive.GetArchiveInfo(0, &entries, &bytes);
    EXPECT_EQ(entries, 1u);
    m_Archive.Close(0);

    // Only both words zero end it: a zero offset or a zero length alone is an
    // entry (a broken one), and the entries behind it stay readable.
    for (const size_t zeroWord : {dir + 16, dir + 20}) {
        std::vector<uint8_t> half = b;
        PutLe32(half, zeroWord, 0);
        m_Reports.clear();
        ASSERT_EQ(m_Archive.Open(Raw("half.wad", half), DISKARCHIVE_FLAG_READONLY), 1u);
        EXPECT_EQ(m_Reports.find("invalid entry"), std::string::npos) << m_Reports;
        m_Archive.GetArchiveInfo(0, &entries, &bytes);
        EXPECT_EQ(entries, 3u);
        EXPECT_EQ(LoadBytes(1000), Bytes(10, 1));
        EXPECT_EQ(LoadBytes(1002), Bytes(30, 3));
        m_Archive.Close(0);
    }

    // A file cut inside the directory.
    std::vector<uint8_t> cut(b.begin(), b.begin() + dir + 30);
    // The cut leaves 30 bytes of directory: two whole entries of 12 bytes and half of the third.
    // Entries 1000 and 1001 therefore survive, and one item is reported as missing.
    m_Reports.clear();
    ASSERT_EQ(m_Archive.Open(Raw("cut.wad", cut), DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_NE(m_Reports.find("(1 items missing)\n"), std::string::npos) << m_Reports;
    EXPECT_EQ(LoadBytes(1001), Bytes(20, 2));
    m_Archive.Close(0);

    // An entry beyond the end of the file is refused before anything is allocated for it.
    std::vector<uint8_t> huge = b;
    // dir + 8 is the length of entry 0. The archive still opens, and the damage shows when that
    // entry is loaded; entry 1002 remains readable, but IsValid reports the archive as bad.
    PutLe32(huge, dir + 8, 0xFFFFFF00u);
    ASSERT_EQ(m_Archive.Open(Raw("huge.wad", huge), DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_TRUE(LoadBytes(1000).empty());
    EXPECT_EQ(LoadBytes(1002), Bytes(30, 3));
    EXPECT_EQ(m_Archive.IsValid(0), 0);
}

TEST_F(ArchiveTest, ClearedArchiveOpensAndAppendsBehindItsTotal)
{
    const std::string path = Empty("clear.wad");
    // Read before the archive is opened, so these checks cover what a cleared archive looks like
    // on disk: a 44-byte header and 32 empty directory slots of 12 bytes, 44 + 384 = 428.
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 428u);
    EXPECT_EQ(Le32(file, fixture::kDirEntryCount), 0u);
    EXPECT_EQ(Le32(file, fixture::kDirOffset), 44u);
    EXPECT_EQ(Le32(file, fixture::kDirSlots), 32u);
    EXPECT_EQ(Le32(file, fixture::kTotalSize), 428u);

    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    ASSERT_EQ(m_Archive.Lock(1), TAV_SUCCESS);
    ASSERT_EQ(m_Archive.UpdateBlock(1000, Bytes(100, 7).data(), 100, 1), TAV_SUCCESS);
    // A new block goes one byte behind the recorded total size, 428 + 1 = 429, and the total then
    // becomes the end of the block plus one: 429 + 100 + 1 = 530.
    EXPECT_EQ(EntryOf(1000).m_Offset, 429u);
    EXPECT_EQ(m_Archive.GetHeader()->m_DirOffset, 44u);
    EXPECT_EQ(m_Archive.GetHeader()->m_TotalSize, 429u + 100 + 1);
    m_Archive.Unlock(1);
    m_Archive.Close(0);
    const std::vector<uint8_t> after = ReadFile(path);
    // The first directory entry sits directly behind the header: ID at 44, offset at 48, length at
    // 52.
    EXPECT_EQ(Le32(after, 44), 1000u);  // the directory stayed in place
    EXPECT_EQ(Le32(after, 48), 429u);
    EXPECT_EQ(Le32(after, 52), 100u);
    EXPECT_EQ(after[429], 7);
}

TEST_F(ArchiveTest, ArchiveWithoutDirectoryGetsOneOf33Slots)
{
    // A bare 44-byte header whose directory offset and slot count are zero, so the first update
    // has to create the directory.
    std::vector<uint8_t> b(44, 0);
    b[0] = 'D', b[1] = 'A', b[2] = 'T', b[3] = 'A', b[fixture::kVersion] = 3;
    PutLe32(b, fixture::kTotalSize, 44);
    const std::string path = Raw("nodir.wad", b);
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(5, Bytes(10, 1).data(), 10, 0), TAV_SUCCESS);
    // The new directory gets one slot for the entry and 32 spare ones.
    EXPECT_EQ(m_Archive.GetHeader()->m_DirSlots, 33u);
    // The block starts at 44 + 1 = 45 and ends at 55, which makes the total 56. The directory goes
    // one byte behind that, at 57.
    EXPECT_EQ(m_Archive.GetHeader()->m_DirOffset, 45u + 10 + 1 + 1);  // appended behind the block
    // 33 slots of 12 bytes take 396 bytes, so the total is 57 + 396 + 1 = 454.
    EXPECT_EQ(m_Archive.GetHeader()->m_TotalSize, 57u + 396 + 1);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
    m_Archive.Unlock(0);
    m_Archive.Close(0);

    // A header of zeros behind the magic has its total size mended, so that the
    // first block does not land on the header.
    PutLe32(b, fixture::kTotalSize, 0);
    ASSERT_EQ(m_Archive.Open(Raw("zeros.wad", b), DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(5, Bytes(10, 1).data(), 10, 0), TAV_SUCCESS);
    // With the total left at 0 the block would start at offset 1, inside the header. Offset 45
    // shows that the total was raised to the header size of 44 first.
    EXPECT_EQ(EntryOf(5).m_Offset, 45u);
    m_Archive.Unlock(0);
    m_Archive.Close(0);
    ASSERT_EQ(m_Archive.Open(PathOf("zeros.wad"), DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_EQ(LoadBytes(5), Bytes(10, 1));
}

// A free block is taken when it is at least as large as the new data and at most one and a half
// times as large; otherwise the data is appended. The updates below walk along both limits of that
// rule, and the free list is checked after the steps that change it.
TEST_F(ArchiveTest, ReusesAndReleasesBlocks)
{
    ASSERT_EQ(m_Archive.Open(Empty("blocks.wad"), DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(1000, Bytes(1000, 1).data(), 1000, 0), TAV_SUCCESS);
    // Kept for the whole test: the later checks compare against this offset to tell whether a
    // block was reused or placed elsewhere.
    const QelDiskArchiveDirEntry first = EntryOf(1000);

    // Equal length: rewritten in place, free list untouched.
    ASSERT_EQ(m_Archive.UpdateBlock(1000, Bytes(1000, 2).data(), 1000, 0), TAV_SUCCESS);
    EXPECT_EQ(EntryOf(1000).m_Offset, first.m_Offset);
    EXPECT_TRUE(m_Archive.GetFreeBlockList().empty());

    // 1000 -> 600: the old block is released, not reused (1000 > 900).
    ASSERT_EQ(m_Archive.UpdateBlock(1000, Bytes(600, 3).data(), 600, 0), TAV_SUCCESS);
    EXPECT_NE(EntryOf(1000).m_Offset, first.m_Offset);
    ASSERT_EQ(m_Archive.GetFreeBlockList().size(), 1u);
    EXPECT_EQ(m_Archive.GetFreeBlockList()[0].m_Offset, first.m_Offset);
    EXPECT_EQ(m_Archive.GetFreeBlockList()[0].m_ByteSize, 1000u);

    // A 700-byte entry takes it (1000 <= 1050) and records its own length.
    ASSERT_EQ(m_Archive.UpdateBlock(2000, Bytes(700, 4).data(), 700, 0), TAV_SUCCESS);
    EXPECT_EQ(EntryOf(2000).m_Offset, first.m_Offset);
    EXPECT_EQ(EntryOf(2000).m_Length, 700u);
    EXPECT_TRUE(m_Archive.GetFreeBlockList().empty());

    // Deleting releases the entry's length (the directory keeps no block size), sorted by size.
    ASSERT_EQ(m_Archive.UpdateBlock(3000, Bytes(50, 5).data(), 50, 0), TAV_SUCCESS);
    // Entry 2000 lies in a block that was 1000 bytes long, but 700 bytes come back, the length in
    // its directory entry. The other 300 bytes are no longer on record as free.
    ASSERT_EQ(m_Archive.DeleteBlock(2000, 0), TAV_SUCCESS);
    ASSERT_EQ(m_Archive.DeleteBlock(3000, 0), TAV_SUCCESS);
    ASSERT_EQ(m_Archive.GetFreeBlockList().size(), 2u);
    EXPECT_EQ(m_Archive.GetFreeBlockList()[0].m_ByteSize, 50u);
    EXPECT_EQ(m_Archive.GetFreeBlockList()[1].m_ByteSize, 700u);
    // The entry is already gone, so a second delete fails and adds nothing to the free list.
    EXPECT_EQ(m_Archive.DeleteBlock(2000, 0), TAV_FAILURE);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
    m_Archive.Unlock(0);
    EXPECT_EQ(m_Archive.DeleteBlock(1000, 0), TAV_FAILURE);  // needs the lock
    m_Archive.Close(0);

    // A fresh open reads everything from the file, which shows that the free list is stored there
    // along with the directory.
    ASSERT_EQ(m_Archive.Open(PathOf("blocks.wad"), DISKARCHIVE_FLAG_READWRITE), 1u);
    EXPECT_EQ(LoadBytes(1000), Bytes(600, 3));
    EXPECT_TRUE(LoadBytes(2000).empty());
    EXPECT_EQ(m_Archive.GetFreeBlockList().size(), 2u);
    EXPECT_EQ(m_Archive.IsValid(0), 1);

    // The 700-byte hole is 1.5 times 467 bytes: 466 bytes append, 467 take it.
    m_Archive.Lock(0);
    // Neither hole fits 466 bytes: 50 is too small, and 700 exceeds 1.5 * 466 = 699. For 467 bytes
    // the limit is 700.5, so the 700-byte hole is accepted.
    ASSERT_EQ(m_Archive.UpdateBlock(4000, Bytes(466, 6).data(), 466, 0), TAV_SUCCESS);
    EXPECT_NE(EntryOf(4000).m_Offset, first.m_Offset);
    ASSERT_EQ(m_Archive.UpdateBlock(5000, Bytes(467, 7).data(), 467, 0), TAV_SUCCESS);
    EXPECT_EQ(EntryOf(5000).m_Offset, first.m_Offset);
    ASSERT_EQ(m_Archive.GetFreeBlockList().size(), 1u);
    EXPECT_EQ(m_Archive.GetFreeBlockList()[0].m_ByteSize, 50u);

    // A hole of exactly the size asked for is taken, and the file does not grow.
    const uint32_t holeAt = m_Archive.GetFreeBlockList()[0].m_Offset;
    // Measured after the two updates above, so that any growth seen below could come from this
    // update alone.
    const auto sizeBefore = std::filesystem::file_size(PathOf("blocks.wad"));
    ASSERT_EQ(m_Archive.UpdateBlock(6000, Bytes(50, 8).data(), 50, 0), TAV_SUCCESS);
    EXPECT_EQ(EntryOf(6000).m_Offset, holeAt);
    EXPECT_TRUE(m_Archive.GetFreeBlockList().empty());
    EXPECT_EQ(std::filesystem::file_size(PathOf("blocks.wad")), sizeBefore);
    m_Archive.Unlock(0);
    EXPECT_EQ(LoadBytes(5000), Bytes(467, 7));
    EXPECT_EQ(LoadBytes(6000), Bytes(50, 8));
}

TEST_F(ArchiveTest, LooksUpByBinarySearchAndReportsTheInsertionIndex)
{
    RawArchive raw;
    // The last ID has its top bit set. Compared as signed numbers it would sort before 10, and a
    // binary search over this directory would miss it.
    for (uint32_t id : {10u, 20u, 30u, 0x80000000u})
        raw.entries.push_back({id, Bytes(4, uint8_t(id))});
    ASSERT_EQ(m_Archive.Open(Raw("ids.wad", raw.Build()), DISKARCHIVE_FLAG_READONLY), 1u);
    QelDiskArchiveHandle h;
    ASSERT_EQ(m_Archive.GetHandle(20, &h, 0), TAV_SUCCESS);
    EXPECT_EQ(h.m_ArchiveID, 1u);
    EXPECT_EQ(h.m_DirEntryIndex, 1);
    EXPECT_EQ(h.m_BlockSize, 4u);
    EXPECT_EQ(h.m_Reserved, 0u);
    ASSERT_EQ(m_Archive.GetHandle(0x80000000u, &h, 0), TAV_SUCCESS);  // unsigned comparison
    EXPECT_EQ(h.m_DirEntryIndex, 3);

    // The index on a miss is the place where the ID would have to be inserted to keep the
    // directory sorted: 25 goes between 20 and 30, so 2; 0xFFFFFFFF goes behind the last of the
    // four entries, so 4.
    const struct {
        uint32_t id;
        int32_t index;
    } misses[] = {{25, 2}, {5, 0}, {40, 3}, {0xFFFFFFFFu, 4}};
    for (const auto& m : misses) {
        m_Reports.clear();
        EXPECT_EQ(m_Archive.GetHandle(m.id, &h, 0), TAV_FAILURE);
        // A failed lookup still fills in the handle. The index is meaningful, while archive ID and
        // block size are zero, so callers must go by the return value and not by the index.
        EXPECT_EQ(h.m_DirEntryIndex, m.index) << m.id;
        EXPECT_EQ(h.m_ArchiveID, 0u);
        EXPECT_EQ(h.m_BlockSize, 0u);
    }
    EXPECT_NE(m_Reports.find("QelDiskArchive::SearchDirectory() requested ID $FFFFFFFF (-1) not found\n"),
              std::string::npos);
    m_Reports.clear();
    // Suspending write-back also silences the "not found" report, but the lookup itself still
    // fails. The report about ID zero further down is not affected.
    m_Archive.SetWriteBackSuspended(1, 0);
    EXPECT_EQ(m_Archive.GetHandle(25, &h, 0), TAV_FAILURE);
    EXPECT_EQ(m_Reports, "");  // silenced while suspended
    // Load takes either an ID or a handle pointer, and a plain 0 would convert to both, so the
    // cast is needed to pick the ID version.
    EXPECT_EQ(m_Archive.Load(uint32_t(0)), nullptr);
    EXPECT_NE(m_Reports.find("trying to load resource with ID zero\n"), std::string::npos);
}

TEST_F(ArchiveTest, LoadsCompressedEntriesAndRefusesPartsOfThem)
{
    const std::vector<uint8_t> text = corpus::Text(5000, 3);
    QelCompressionCodec codec(15, 8);
    uint8_t* block = nullptr;
    const size_t n = codec.Compress(text.data(), text.size(), &block);
    ASSERT_NE(n, 0u);
    // Compress hands over an array that the caller must release. The bytes are copied into a
    // vector first, which then serves as the entry's data.
    std::vector<uint8_t> packed(block, block + n);
    delete[] block;
    std::vector<uint8_t> raw = Bytes(40, 'r');
    // Four characters are copied, including the terminating zero. They lie at offset 8, so a part
    // read from there begins with the magic although the entry as a whole does not.
    std::copy_n("COD", 4, raw.begin() + 8);  // the magic inside a plain entry
    ASSERT_EQ(m_Archive.Open(Raw("c.wad", RawArchive{{{1, packed}, {2, raw}}}.Build()), DISKARCHIVE_FLAG_READONLY),
              1u);

    QelDiskArchiveHandle h;
    ASSERT_EQ(m_Archive.GetHandle(1, &h, 0), TAV_SUCCESS);
    // GetHandle gives the stored, compressed size. Load then puts the unpacked size into the same
    // handle, which is what the check after the load relies on.
    EXPECT_EQ(h.m_BlockSize, packed.size());
    // The caller owns the array that Load returns.
    std::unique_ptr<uint8_t[]> data(m_Archive.Load(&h));
    ASSERT_TRUE(data);
    EXPECT_EQ(h.m_BlockSize, text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), data.get()));

    uint8_t part[16];
    // The handle is fetched again because Load changed its block size.
    ASSERT_EQ(m_Archive.GetHandle(1, &h, 0), TAV_SUCCESS);
    // A part of a compressed entry is refused from offset 0 as well as from the middle, because
    // the stored bytes there are not the entry's data.
    EXPECT_EQ(m_Archive.LoadPart(part, &h, 0, 16), TAV_FAILURE);
    EXPECT_EQ(m_Archive.LoadPart(part, &h, 20, 16), TAV_FAILURE);  // the entry is compressed, not the part
    ASSERT_EQ(m_Archive.GetHandle(2, &h, 0), TAV_SUCCESS);
    ASSERT_EQ(m_Archive.LoadPart(part, &h, 8, 16), TAV_SUCCESS);  // a plain entry, whatever the part holds
    EXPECT_EQ(std::memcmp(part, "COD", 4), 0);
    // 30 + 16 = 46, which is more than the 40 bytes of the entry.
    EXPECT_EQ(m_Archive.LoadPart(part, &h, 30, 16), TAV_FAILURE);  // beyond the entry
    m_Reports.clear();
    EXPECT_EQ(m_Archive.LoadPart(nullptr, &h, 0, 4), TAV_FAILURE);
    EXPECT_NE(m_Reports.find("Trying to load from archive to memory location NULL\n"), std::string::npos);

    // A damaged compressed entry fails with the design's report.
    packed[20] ^= 0xFF;
    packed[4] ^= 0x01;
    m_Archive.Close(0);
    ASSERT_EQ(m_Archive.Open(Raw("d.wad", RawArchive{{{7, packed}}}.Build()), DISKARCHIVE_FLAG_READONLY), 1u);
    m_Reports.clear();
    EXPECT_EQ(m_Archive.Load(7), nullptr);
    EXPECT_NE(m_Reports.find(TavFormat("Unable to decompress entry 7 (archive 1, %d byte)\n", int(packed.size()))),
              std::string::npos)
        << m_Reports;
}

TEST_F(ArchiveTest, LockedArchiveRefusesReadsAndUnlockedOneRefusesWrites)
{
    ASSERT_EQ(m_Archive.Open(Raw("l.wad", RawArchive{{{1, Bytes(8, 1)}}}.Build()), DISKARCHIVE_FLAG_READWRITE), 1u);
    EXPECT_EQ(m_Archive.UpdateBlock(2, Bytes(8, 2).data(), 8, 0), TAV_FAILURE);
    ASSERT_EQ(m_Archive.Lock(1), TAV_SUCCESS);
    // The lock does not nest: taking it twice fails, and so does releasing it twice further down.
    EXPECT_EQ(m_Archive.Lock(1), TAV_FAILURE);
    EXPECT_EQ(m_Archive.Load(1), nullptr);
    // ID zero is refused for writing even under the lock, just as Load refuses it.
    EXPECT_EQ(m_Archive.UpdateBlock(0, Bytes(8, 2).data(), 8, 0), TAV_FAILURE);
    EXPECT_EQ(m_Archive.UpdateBlock(2, Bytes(8, 2).data(), 8, 0), TAV_SUCCESS);
    EXPECT_EQ(m_Archive.Open(PathOf("other.wad"), DISKARCHIVE_FLAG_READONLY), 0u);  // not while locked
    EXPECT_EQ(m_Archive.UpdateBlock(1, Bytes(8, 9).data(), 8, 0), TAV_SUCCESS);  // in place
    ASSERT_EQ(m_Archive.Unlock(1), TAV_SUCCESS);
    EXPECT_EQ(m_Archive.Unlock(1), TAV_FAILURE);
    EXPECT_EQ(LoadBytes(1), Bytes(8, 9));  // reads see the archive's own writes
    EXPECT_EQ(LoadBytes(2), Bytes(8, 2));
    m_Archive.Close(0);
    ASSERT_EQ(m_Archive.Open(PathOf("l.wad"), DISKARCHIVE_FLAG_READONLY), 1u);
    m_Archive.Lock(1);
    EXPECT_EQ(m_Archive.UpdateBlock(3, Bytes(8, 3).data(), 8, 0), TAV_FAILURE);  // read-only
}

TEST_F(ArchiveTest, SuspendedWriteBackReachesTheFileAtCloseAndTellsTheManagers)
{
    const std::string path = Empty("s.wad");
    // The manager is a local, while m_Archive belongs to the fixture and outlives it. It must be
    // removed before the test ends, or the archive would keep a pointer to a manager that is gone.
    Manager manager;
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    ASSERT_EQ(m_Archive.Open(Empty("t.wad"), DISKARCHIVE_FLAG_READWRITE), 2u);
    m_Archive.AddManager(&manager);
    m_Archive.Lock(0);
    m_Archive.SetWriteBackSuspended(1, 0);
    for (uint32_t id = 1; id <= 40; ++id)  // more than the 32 reserved slots
        ASSERT_EQ(m_Archive.UpdateBlock(id, Bytes(id, uint8_t(id)).data(), id, 1), TAV_SUCCESS);
    m_Archive.SetStartupID(17, 0);
    // Reads the file behind the archive's back: with write-back suspended, the header on disk
    // still shows the empty directory although 40 blocks have been updated.
    EXPECT_EQ(Le32(ReadFile(path), fixture::kDirEntryCount), 0u);  // nothing written back yet
    EXPECT_TRUE(manager.changed.empty());
    m_Archive.Unlock(0);
    // Write-back is still suspended here, and Close writes the pending directory and startup ID
    // nevertheless.
    m_Archive.Close(0);
    EXPECT_EQ(manager.changed, (std::vector<uint32_t>{2, 1, 1}));  // close of 2; write-back and close of 1

    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
    EXPECT_EQ(m_Archive.GetStartupID(0), 17u);
    for (uint32_t id = 1; id <= 40; ++id)
        EXPECT_EQ(LoadBytes(id), Bytes(id, uint8_t(id)));
    // 40 entries do not fit into the original 32 slots, so the directory was laid out anew with
    // one slot per entry and 32 spare ones.
    EXPECT_EQ(m_Archive.GetHeader()->m_DirSlots, 40u + 32);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
    EXPECT_EQ(m_Archive.RemoveManager(&manager), TAV_SUCCESS);
    EXPECT_EQ(m_Archive.RemoveManager(&manager), TAV_FAILURE);
    {
        // Destroying an archive tells its managers that it is going. The count of 1 below covers
        // this object as well as the removals above, so taking a manager off does not notify it.
        QelDiskArchive shortLived;
        shortLived.AddManager(&manager);
    }
    EXPECT_EQ(manager.detached, 1);
}

// A write-back journals and rewrites only the bytes of the directory that
// differ from the file: one changed entry of 500 costs a record of a few bytes,
// not the whole directory. What the file holds afterwards is the same either way.
TEST_F(ArchiveTest, WriteBackRewritesOnlyTheDirectoryBytesThatChanged)
{
    RawArchive raw;
    for (uint32_t id = 1; id <= 500; ++id)
        raw.entries.push_back({id * 10, Bytes(16, uint8_t(id))});
    // Eight spare slots, one fewer than the nine new IDs of the last case, so that case outgrows
    // the directory.
    raw.spareSlots = 8;
    const size_t wholeDirectory = 500 * 12;
    struct Case {
        const char* label;
        std::vector<std::pair<uint32_t, size_t>> updates;  // id, new length
        size_t journalAtMost;                             // bytes of journal when it is flushed
    };
    // The limits tell small journals from large ones, where the whole directory is 500 * 12 = 6000
    // bytes. Inserting ID 5 moves all 500 entries along by one slot, so nearly all of the
    // directory differs; a grown entry changes just its own 12 bytes.
    const Case cases[] = {
        {"one entry rewritten in place", {{2500, 16}}, 200},
        {"one entry grown and moved to the end", {{2500, 40}}, 200},
        {"entries far apart grown", {{10, 40}, {5000, 40}}, 300},
        {"an entry inserted before all others", {{5, 16}}, wholeDirectory + 200},
        {"more entries than the directory has slots", {{5001, 16}, {5002, 16}, {5003, 16}, {5004, 16}, {5005, 16},
                                                       {5006, 16}, {5007, 16}, {5008, 16}, {5009, 16}},
         wholeDirectory + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Raw("dir.wad", raw.Build());
        const std::string journalPath = path + ".jnl";
        size_t journalBytes = 0;
        // The hook receives a bare descriptor. Comparing its inode with that of the journal path
        // tells a journal flush from a flush of the archive, and the largest size seen is kept
        // because the journal is gone by the time WriteBack returns.
        QelSetDiskArchiveSync([&](int fd) {
            struct stat open, named;
            if (::fstat(fd, &open) == 0 && ::stat(journalPath.c_str(), &named) == 0 && open.st_ino == named.st_ino)
                journalBytes = std::max(journalBytes, size_t(open.st_size));
        });
        ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
        m_Archive.Lock(0);
        // Suspended so that the updates of a case gather in memory and reach the file in one
        // WriteBack. Otherwise the journal of each single update would be measured.
        m_Archive.SetWriteBackSuspended(1, 0);
        // Holds what the archive must contain afterwards: every original entry, overlaid with the
        // updates of this case. Untouched entries are thus checked too, which catches a partial
        // rewrite that hits the wrong directory bytes.
        std::map<uint32_t, std::vector<uint8_t>> expected;
        for (const RawArchive::Entry& e : raw.entries)
            expected[e.id] = e.data;
        for (const auto& [id, length] : c.updates) {
            expected[id] = Bytes(length, uint8_t(0xA0 + length));
            ASSERT_EQ(m_Archive.UpdateBlock(id, expected[id].data(), uint32_t(length), 0), TAV_SUCCESS);
        }
        m_Archive.SetWriteBackSuspended(0, 0);
        ASSERT_EQ(m_Archive.WriteBack(0), TAV_SUCCESS);
        // The hook refers to locals of this loop pass, so it is taken out before they go away.
        QelSetDiskArchiveSync({});
        EXPECT_GT(journalBytes, 0u);
        EXPECT_LE(journalBytes, c.journalAtMost);
        EXPECT_FALSE(std::filesystem::exists(journalPath));
        m_Archive.Unlock(0);
        m_Archive.Close(0);

        ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
        EXPECT_EQ(m_Archive.GetHeader()->m_DirEntryCount, expected.size());
        for (const auto& [id, bytes] : expected)
            EXPECT_EQ(LoadBytes(id), bytes) << id;
        EXPECT_EQ(m_Archive.IsValid(0), 1);
        m_Archive.Close(0);
    }
}

TEST_F(ArchiveTest, UpdatesGoAlongTheChain)
{
    ASSERT_EQ(m_Archive.Open(Raw("1.wad", RawArchive{{{10, Bytes(5, 1)}}}.Build()), DISKARCHIVE_FLAG_READWRITE), 1u);
    ASSERT_EQ(m_Archive.Open(Raw("2.wad", RawArchive{{{20, Bytes(5, 2)}}}.Build()), DISKARCHIVE_FLAG_READWRITE), 2u);
    m_Archive.Lock(0);
    // With archive ID 0 an update first looks for the ID along the whole chain and replaces the
    // entry where it lies. An explicit archive ID, as for entry 40, places the entry in that
    // archive.
    ASSERT_EQ(m_Archive.UpdateBlock(20, Bytes(6, 3).data(), 6, 0), TAV_SUCCESS);  // found in archive 2
    ASSERT_EQ(m_Archive.UpdateBlock(30, Bytes(6, 4).data(), 6, 0), TAV_SUCCESS);  // new: the last archive takes it
    ASSERT_EQ(m_Archive.UpdateBlock(40, Bytes(6, 5).data(), 6, 1), TAV_SUCCESS);
    // The chain has two archives, so ID 3 names none and the update fails.
    EXPECT_EQ(m_Archive.UpdateBlock(50, Bytes(6, 5).data(), 6, 3), TAV_FAILURE);
    m_Archive.Unlock(0);
    QelDiskArchiveHandle h;
    ASSERT_EQ(m_Archive.GetHandle(30, &h, 0), TAV_SUCCESS);
    EXPECT_EQ(h.m_ArchiveID, 2u);
    ASSERT_EQ(m_Archive.GetHandle(40, &h, 0), TAV_SUCCESS);
    EXPECT_EQ(h.m_ArchiveID, 1u);
    // Entry 40 is in archive 1, and a lookup limited to archive 2 does not go on to search the
    // others.
    EXPECT_EQ(m_Archive.GetHandle(40, &h, 2), TAV_FAILURE);
    EXPECT_EQ(LoadBytes(20), Bytes(6, 3));
    uint32_t entries = 0, bytes = 0;
    m_Archive.GetArchiveInfo(0, &entries, &bytes);
    // Archive ID 0 sums over the chain: 10 and 40 in the first archive, 20 and 30 in the second.
    EXPECT_EQ(entries, 4u);
    m_Archive.GetArchiveInfo(2, &entries, &bytes);
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(bytes, m_Archive.GetNext()->GetHeader()->m_TotalSize);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.DeleteBlock(30, 0), TAV_SUCCESS);
    m_Archive.Unlock(0);
    EXPECT_EQ(m_Archive.GetHandle(30, &h, 0), TAV_FAILURE);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
}

TEST_F(ArchiveTest, FailedWriteLeavesTheEntryAsItWas)
{
    const std::string path = Empty("f.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(1, Bytes(100, 1).data(), 100, 0), TAV_SUCCESS);
    const QelDiskArchiveDirEntry before = EntryOf(1);
    const QelDiskArchiveHeader header = *m_Archive.GetHeader();

    // Let every write beyond the current end of the file fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Lowering just the soft limit lets the process raise it again afterwards without special
    // rights.
    limit.rlim_cur = rlim_t(std::filesystem::file_size(path));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // 500 bytes do not fit into the old 100-byte block and the free list is empty, so both updates
    // have to append and run into the limit. The results are checked after the limit is restored,
    // because it applies to every file the process writes.
    const enumOK replaced = m_Archive.UpdateBlock(1, Bytes(500, 2).data(), 500, 0);
    const enumOK inserted = m_Archive.UpdateBlock(2, Bytes(500, 3).data(), 500, 0);
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(replaced, TAV_FAILURE);
    EXPECT_EQ(inserted, TAV_FAILURE);
    EXPECT_NE(m_Reports.find("Cannot write to '"), std::string::npos);
    EXPECT_EQ(EntryOf(1).m_Offset, before.m_Offset);
    EXPECT_EQ(EntryOf(1).m_Length, before.m_Length);
    // EntryOf gives an ID of 0 for an entry that is not in the directory.
    EXPECT_EQ(EntryOf(2).m_ID, 0u);
    EXPECT_TRUE(m_Archive.GetFreeBlockList().empty());
    EXPECT_EQ(m_Archive.GetHeader()->m_TotalSize, header.m_TotalSize);
    m_Archive.Unlock(0);
    EXPECT_EQ(LoadBytes(1), Bytes(100, 1));
    EXPECT_EQ(m_Archive.IsValid(0), 1);
}

namespace {

uint64_t g_SpaceEnd = 0;  // the end of the space the disk has

// Stands in for the query of free disk space: the bytes left between the offset and g_SpaceEnd.
// The comparison keeps the unsigned subtraction from wrapping: with an end of 500, offset 400
// gives 100 and offset 600 gives 0 instead of a huge number. Set g_SpaceEnd before installing the
// function.
uint64_t SpaceUpToEnd(uint64_t offset, uint64_t)
{
    return offset < g_SpaceEnd ? g_SpaceEnd - offset : 0;
}

}  // namespace

TEST_F(ArchiveTest, FailedWriteOnAFullDiskGivesTheAppendedSpaceBack)
{
    const std::string path = Empty("full.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    ASSERT_EQ(m_Archive.UpdateBlock(1, Bytes(100, 1).data(), 100, 0), TAV_SUCCESS);
    const std::vector<uint8_t> before = ReadFile(path);

    // The disk holds 200 more bytes: each 5,000-byte block is written in part.
    g_SpaceEnd = before.size() + 200;
    global_pDiskArchiveSpace = &SpaceUpToEnd;
    // The results are stored so that the hook is gone again before anything is checked.
    const enumOK replaced = m_Archive.UpdateBlock(1, Bytes(5000, 2).data(), 5000, 0);
    const enumOK inserted = m_Archive.UpdateBlock(2, Bytes(5000, 3).data(), 5000, 0);
    global_pDiskArchiveSpace = nullptr;
    EXPECT_EQ(replaced, TAV_FAILURE);
    EXPECT_EQ(inserted, TAV_FAILURE);
    // Part of each block had room on the disk, so equality here means that those bytes were
    // removed again and the file was cut back to its old length.
    EXPECT_EQ(ReadFile(path), before);
    m_Archive.Unlock(0);
    EXPECT_EQ(m_Archive.GetFileSize(), before.size());
    EXPECT_EQ(LoadBytes(1), Bytes(100, 1));
    m_Archive.Close(0);

    // As another process finds it: valid, the old entry only.
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    EXPECT_EQ(m_Archive.IsValid(0), 1);
    EXPECT_EQ(m_Archive.GetHeader()->m_DirEntryCount, 1u);
    EXPECT_EQ(LoadBytes(1), Bytes(100, 1));
}

// Deleting needs a new free-block list behind the end of the file, which the
// disk cannot take: the delete fails and the entry stays, in memory and in
// the file, which keeps its bytes.
TEST_F(ArchiveTest, FailedDeleteOnAFullDiskLeavesTheEntry)
{
    const std::string path = Empty("full.wad");
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_EQ(m_Archive.UpdateBlock(id, Bytes(100, uint8_t(id)).data(), 100, 0), TAV_SUCCESS);
    const std::vector<uint8_t> before = ReadFile(path);
    // The disk ends exactly where the file ends, so not one byte can be appended.
    g_SpaceEnd = before.size();
    global_pDiskArchiveSpace = &SpaceUpToEnd;
    const enumOK deleted = m_Archive.DeleteBlock(2, 0);
    global_pDiskArchiveSpace = nullptr;
    EXPECT_EQ(deleted, TAV_FAILURE);
    EXPECT_EQ(EntryOf(2).m_ID, 2u);
    EXPECT_TRUE(m_Archive.GetFreeBlockList().empty());
    m_Archive.Unlock(0);
    EXPECT_EQ(LoadBytes(2), Bytes(100, 2));
    m_Archive.Close(0);
    // Compared after Close, which shows that the failed delete left nothing pending to be written
    // later.
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".jnl"));
}

// An archive whose file has problems opens and reads, but nothing writes it.
TEST_F(ArchiveTest, ADamagedArchiveIsNeverWritten)
{
    std::vector<uint8_t> bytes = RawArchive{{{1000, Bytes(10, 1)}, {1001, Bytes(10, 2)}}, 4}.Build();
    // dir + 16 is the offset of entry 1. Block 1000 covers bytes 44 to 53, so moving 1001 to 50
    // makes the two share bytes 50 to 53.
    PutLe32(bytes, Le32(bytes, fixture::kDirOffset) + 16, 50);  // 1001 over 1000
    const std::string path = Raw("damaged.wad", bytes);
    ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READWRITE), 1u);
    ASSERT_EQ(m_Archive.GetProblems().size(), 1u);
    EXPECT_EQ(m_Archive.GetProblems()[0],
              "entry 1 (ID 1001, 10 bytes at 50) shares bytes with entry 0 (ID 1000, 10 bytes at 44)");
    EXPECT_EQ(LoadBytes(1000), Bytes(10, 1));
    m_Archive.Lock(0);
    EXPECT_EQ(m_Archive.UpdateBlock(1002, "new", 3, 0), TAV_FAILURE);
    EXPECT_EQ(m_Archive.DeleteBlock(1000, 0), TAV_FAILURE);
    m_Archive.Unlock(0);
    // Changes the header as well, so that the refusal is checked for a header change in addition
    // to block updates and deletes.
    m_Archive.SetStartupID(1001, 0);
    EXPECT_EQ(m_Archive.WriteBack(0), TAV_FAILURE);
    m_Archive.Close(0);
    EXPECT_NE(m_Reports.find("is damaged (entry 1 (ID 1001"), std::string::npos) << m_Reports;
    // Byte for byte the same after an update, a delete, a new startup ID, a write-back and a
    // close.
    EXPECT_EQ(ReadFile(path), bytes);
}

// Blocks that touch are sound; one shared byte is damage.
TEST_F(ArchiveTest, BlocksThatTouchAreValidAndOneSharedByteIsNot)
{
    // The first block takes bytes 44 to 53. A second one at 54 touches it, at 53 shares one byte,
    // and at 45 shares nine.
    const struct {
        uint32_t second;
        size_t problems;
    } cases[] = {{54, 0}, {53, 1}, {45, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::vector<uint8_t> bytes = RawArchive{{{1000, Bytes(10, 1)}, {1001, Bytes(10, 2)}}, 4}.Build();
        // The offsets in the table hold only if the first block starts at 44, so that is checked
        // first.
        ASSERT_EQ(Le32(bytes, Le32(bytes, fixture::kDirOffset) + 4), 44u);
        PutLe32(bytes, Le32(bytes, fixture::kDirOffset) + 16, c.second);
        const std::string path = Raw("touch.wad", bytes);
        ASSERT_EQ(m_Archive.Open(path, DISKARCHIVE_FLAG_READONLY), 1u);
        EXPECT_EQ(m_Archive.GetProblems().size(), c.problems);
        m_Archive.Close(0);
    }
}

TEST_F(ArchiveTest, DumpsDirectoryAndFreeList)
{
    ASSERT_EQ(m_Archive.Open(Empty("v.wad"), DISKARCHIVE_FLAG_READWRITE), 1u);
    m_Archive.Lock(0);
    m_Archive.UpdateBlock(1000, Bytes(20, 1).data(), 20, 0);
    // The old 20-byte block is more than 1.5 * 10 = 15 bytes, so it is not reused but goes to the
    // free list, and the dump has one directory entry and one free block to show.
    m_Archive.UpdateBlock(1000, Bytes(10, 1).data(), 10, 0);
    m_Archive.Unlock(0);
    // IsValid writes its dump into the reports, so older text is cleared first.
    m_Reports.clear();
    EXPECT_EQ(m_Archive.IsValid(1), 1);
    EXPECT_NE(m_Reports.find("\nDump of directory cache at $"), std::string::npos);
    EXPECT_NE(m_Reports.find(TavFormat("   [0000]  ID=1000 at %07u size=    10\n", EntryOf(1000).m_Offset)),
              std::string::npos)
        << m_Reports;
    EXPECT_NE(m_Reports.find("\nDump of free-block list at $"), std::string::npos);
    // 429 is where the first block of a cleared archive lands, here that of the replaced 20 bytes.
    EXPECT_NE(m_Reports.find("   0000:  at 0000429 size=    20\n\n"), std::string::npos) << m_Reports;
}

// Needs no fixture, but relies on no other test leaving the global pointer set.
TEST(DiskArchiveGlobal, TheProcessChainIsReachable)
{
    EXPECT_EQ(QelGetDiskArchive(), nullptr);
    auto* archive = new QelDiskArchive;
    global_pDiskArchive = archive;
    EXPECT_EQ(QelGetDiskArchive(), archive);
    // The destructor resets the global pointer when it refers to the archive being destroyed, so
    // QelGetDiskArchive never returns this one after its deletion.
    delete archive;
    EXPECT_EQ(QelGetDiskArchive(), nullptr);
}
