/*
 * Reads the header, directory and free-block list of an archive into a layout held in memory and
 * turns each inconsistency found there into a problem text. QelCheckDiskArchiveFile opens the file
 * and has QelReadDiskArchiveLayout fill the layout through a read callback;
 * QelFindDiskArchiveProblems then works from that layout alone, with no file access. A problem may
 * carry the directory indexes of entries counted as lost, which QelLostDiskArchiveEntries merges
 * into one list. Overlaps are found by sorting byte ranges by start and sweeping them once, and
 * all range arithmetic is done in 64 bits so that damaged 32-bit fields cannot wrap.
 */
#include "Diskarch/QelDiskArchiveCheck.h"

#include "Diskarch/DiskarchInternal.h"
#include "Diskarch/QelDiskArchiveFormat.h"
#include "TavFileHandle.h"
#include "TavFormat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A range of the file [begin, end).
struct Span {
    uint64_t begin = 0, end = 0;
    // Ranges that merely touch do not overlap: [44, 60) and [60, 80) give false because the end is
    // exclusive. The first two tests make an empty range overlap nothing, even when it lies inside
    // the other one.
    bool Overlaps(const Span& other) const
    {
        return begin < end && other.begin < other.end && begin < other.end && other.begin < end;
    }
};

std::string DescribeEntry(const std::vector<QelDiskArchiveDirEntry>& dir, uint32_t i)
{
    const QelDiskArchiveDirEntry& e = dir[i];
    return TavFormat("entry %u (ID %u, %u bytes at %u)", i, e.m_ID, e.m_Length, e.m_Offset);
}

std::string DescribeFree(const std::vector<QelDiskArchiveFreeBlock>& list, uint32_t k)
{
    return TavFormat("free block %u (%u bytes at %u)", k, list[k].m_ByteSize, list[k].m_Offset);
}

// The magic has no terminating zero, so it is taken as exactly four characters. Unprintable bytes
// are escaped to keep the message readable: 'W', 'A', 'D', 0 becomes WAD\x00.
std::string MagicText(const char magic[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // isprint is undefined for negative values, which a plain char holds for bytes above 127
        // where char is signed.
        const unsigned char c = static_cast<unsigned char>(magic[i]);
        text += std::isprint(c) ? std::string(1, char(c)) : TavFormat("\\x%02X", c);
    }
    return text;
}

// The indexes of the non-empty `spans`, by start (and by index where two
// start together). An archive is checked each time it is opened, which for
// 10,000 entries made the sorts of indexes through their spans most of the
// opening: the start and the index are sorted as one number where the start
// fits in 32 bits, as every offset of the format does.
std::vector<uint32_t> ByStart(const std::vector<Span>& spans)
{
    std::vector<uint32_t> order;
    std::vector<uint64_t> keys;
    bool narrow = true;
    for (uint32_t i = 0; i < spans.size(); ++i)
        if (spans[i].begin < spans[i].end) {
            narrow = narrow && spans[i].begin <= UINT32_MAX;
            // The start fills the upper half and the index the lower, so plain number order is
            // start first, then index: start 100 with index 7 sorts after start 100 with index 3
            // and before start 101 with index 0.
            keys.push_back(spans[i].begin << 32 | i);
        }
    if (narrow) {
        std::sort(keys.begin(), keys.end());
        order.reserve(keys.size());
        for (uint64_t key : keys)
            order.push_back(uint32_t(key));
        return order;
    }
    // A start beyond 32 bits lost its upper bits in the shift, so these keys cannot be sorted, but
    // their lower halves still hold the right indexes. The comparison below reads the starts from
    // the spans instead.
    for (uint64_t key : keys)
        order.push_back(uint32_t(key));
    std::sort(order.begin(), order.end(), [&spans](uint32_t a, uint32_t b) {
        return spans[a].begin != spans[b].begin ? spans[a].begin < spans[b].begin : a < b;
    });
    return order;
}

// The indexes of `spans` that overlap another one, each with one partner, from
// the non-empty spans by start: an overlapping span always overlaps the span
// of the largest end before it, so every span in an overlap is found in one
// sweep.
std::vector<std::pair<uint32_t, uint32_t>> FindOverlaps(const std::vector<Span>& spans,
                                                        const std::vector<uint32_t>& order)
{
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    bool any = false;
    uint32_t widest = 0;
    // For [10, 50), [20, 30) and [40, 60) the first span stays the widest and is paired with both
    // others. Comparing neighbours only would miss the third, since [20, 30) ends before 40. A
    // span adds at most one pair, so the result stays linear in size even when many ranges cover
    // each other.
    for (uint32_t i : order) {
        if (any && spans[widest].end > spans[i].begin)
            pairs.emplace_back(std::min(widest, i), std::max(widest, i));
        if (!any || spans[i].end > spans[widest].end)
            widest = i;
        any = true;
    }
    return pairs;
}

}  // namespace

void QelReadDiskArchiveLayout(const QelDiskArchiveReader& read, uint64_t fileSize, QelDiskArchiveLayout* layout)
{
    *layout = QelDiskArchiveLayout();
    // Stored before the first possible return, because the problem text for a file shorter than
    // the header quotes this length.
    layout->m_FileSize = fileSize;
    uint8_t raw[QEL_DISKARCHIVE_HEADER_SIZE];
    if (fileSize < sizeof raw || !read(raw, sizeof raw, 0))
        return;
    layout->m_HeaderRead = true;
    QelDecodeDiskArchiveHeader(raw, layout->m_Header);
    const QelDiskArchiveHeader& h = layout->m_Header;

    // Whole records inside the file only, however many the header counts.
    auto records = [&](uint32_t offset, uint32_t count, uint32_t size, std::vector<uint8_t>* bytes) {
        if (offset == 0 || count == 0 || offset >= fileSize)
            return uint32_t(0);
        // The count comes from the file and may be absurd, so it is capped by what fits before the
        // buffer is sized. In a 100-byte file with a directory at 44, (100 - 44) / 12 leaves 4
        // records even if the header claims a million. The subtraction cannot wrap, as offsets at
        // or past the end returned above.
        const uint32_t n = uint32_t(std::min<uint64_t>(count, (fileSize - offset) / size));
        bytes->resize(size_t(n) * size);
        // A failed read counts as no records, so the shortfall against the header's count shows up
        // later as missing entries or blocks.
        return n > 0 && read(bytes->data(), bytes->size(), offset) ? n : 0;
    };
    // The buffer serves both tables in turn: the directory must be decoded before the second call
    // overwrites it with free blocks.
    std::vector<uint8_t> bytes;
    const uint32_t entries = records(h.m_DirOffset, h.m_DirEntryCount, QEL_DISKARCHIVE_DIRENTRY_SIZE, &bytes);
    layout->m_Directory.resize(entries);
    for (uint32_t i = 0; i < entries; ++i)
        layout->m_Directory[i] = QelDecodeDirEntry(bytes.data() + size_t(i) * QEL_DISKARCHIVE_DIRENTRY_SIZE);
    const uint32_t blocks = records(h.m_FreeBlockOffset, h.m_FreeBlockCount, QEL_DISKARCHIVE_FREEBLOCK_SIZE, &bytes);
    layout->m_FreeBlocks.resize(blocks);
    for (uint32_t k = 0; k < blocks; ++k)
        layout->m_FreeBlocks[k] = QelDecodeFreeBlock(bytes.data() + size_t(k) * QEL_DISKARCHIVE_FREEBLOCK_SIZE);
}

std::vector<QelDiskArchiveProblem> QelFindDiskArchiveProblems(const QelDiskArchiveLayout& layout)
{
    std::vector<QelDiskArchiveProblem> problems;
    // The second argument lists the directory indexes whose data or place in the directory is
    // given up. Problems that leave an entry readable pass none.
    auto add = [&problems](std::string text, std::vector<uint32_t> lost = {}) {
        problems.push_back({std::move(text), std::move(lost)});
    };
    const uint64_t fileSize = layout.m_FileSize;
    if (!layout.m_HeaderRead) {
        add(TavFormat("the file is %llu bytes long, shorter than the %u-byte archive header",
                      static_cast<unsigned long long>(fileSize), QEL_DISKARCHIVE_HEADER_SIZE));
        return problems;
    }
    const QelDiskArchiveHeader& h = layout.m_Header;
    // The checks further down rely on the header's offsets and counts, so a header that fails here
    // ends the search with this single problem.
    switch (QelCheckDiskArchiveHeader(h)) {
    case QelDiskArchiveHeaderCheck::NotAnArchive:
        add(TavFormat("the file is not a disk archive (it begins with '%s')", MagicText(h.m_Magic).c_str()));
        return problems;
    case QelDiskArchiveHeaderCheck::WrongVersion:
        add(TavFormat("the archive has version %u; only version %u is read", unsigned(h.m_Version),
                      unsigned(QEL_DISKARCHIVE_HEADER_VERSION)));
        return problems;
    case QelDiskArchiveHeaderCheck::BadCheckSum:
        add(TavFormat("the header's directory checksum is %u instead of 0", h.m_DirCheckSum));
        return problems;
    case QelDiskArchiveHeaderCheck::Sound:
        break;
    }
    const uint64_t total = h.m_TotalSize;
    const Span header{0, QEL_DISKARCHIVE_HEADER_SIZE};

    // The directory and the free-block list: the part in use and the spare slots.
    const std::vector<QelDiskArchiveDirEntry>& dir = layout.m_Directory;
    // This range covers only the records that were really read, while the next one covers the
    // slots the header claims. Both are widened before multiplying: 400,000,000 slots of 12 bytes
    // are 4.8 billion, more than 32 bits hold.
    const Span dirUsed{h.m_DirOffset, h.m_DirOffset + uint64_t(dir.size()) * QEL_DISKARCHIVE_DIRENTRY_SIZE};
    const Span dirSlots{h.m_DirOffset, h.m_DirOffset + uint64_t(h.m_DirSlots) * QEL_DISKARCHIVE_DIRENTRY_SIZE};
    if (h.m_DirSlots < h.m_DirEntryCount)
        add(TavFormat("the directory counts %u entries in %u slots", h.m_DirEntryCount, h.m_DirSlots));
    if (h.m_DirEntryCount > 0 && h.m_DirOffset == 0)
        add(TavFormat("the directory of %u entries has no offset", h.m_DirEntryCount));
    else if (dir.size() < h.m_DirEntryCount)
        add(TavFormat("the directory (%u entries at %u) runs past the end of the file (%llu bytes): %u entries are "
                      "missing",
                      h.m_DirEntryCount, h.m_DirOffset, static_cast<unsigned long long>(fileSize),
                      unsigned(h.m_DirEntryCount - dir.size())));
    if (h.m_DirOffset != 0 && h.m_DirSlots != 0) {
        if (dirSlots.Overlaps(header))
            add(TavFormat("the directory at %u overlaps the header", h.m_DirOffset));
        if (dirSlots.end > total)
            add(TavFormat("the directory's %u slots at %u run past the archive's total size (%llu): the next block "
                          "appended would overwrite them",
                          h.m_DirSlots, h.m_DirOffset, static_cast<unsigned long long>(total)));
    }
    const std::vector<QelDiskArchiveFreeBlock>& freeList = layout.m_FreeBlocks;
    const Span freeUsed{h.m_FreeBlockOffset,
                        h.m_FreeBlockOffset + uint64_t(freeList.size()) * QEL_DISKARCHIVE_FREEBLOCK_SIZE};
    const Span freeSlots{h.m_FreeBlockOffset,
                         h.m_FreeBlockOffset + uint64_t(h.m_FreeBlockSlots) * QEL_DISKARCHIVE_FREEBLOCK_SIZE};
    if (h.m_FreeBlockSlots < h.m_FreeBlockCount)
        add(TavFormat("the free-block list counts %u blocks in %u slots", h.m_FreeBlockCount, h.m_FreeBlockSlots));
    // Reserved slots alone already require an offset here, whereas the directory is only faulted
    // for a missing offset when it counts entries.
    if ((h.m_FreeBlockCount > 0 || h.m_FreeBlockSlots > 0) && h.m_FreeBlockOffset == 0)
        add(TavFormat("the free-block list of %u blocks has no offset", h.m_FreeBlockCount));
    else if (freeList.size() < h.m_FreeBlockCount)
        add(TavFormat("the free-block list (%u blocks at %u) runs past the end of the file (%llu bytes)",
                      h.m_FreeBlockCount, h.m_FreeBlockOffset, static_cast<unsigned long long>(fileSize)));
    if (h.m_FreeBlockOffset != 0 && h.m_FreeBlockSlots != 0) {
        if (freeSlots.Overlaps(header))
            add(TavFormat("the free-block list at %u overlaps the header", h.m_FreeBlockOffset));
        if (freeSlots.end > total)
            add(TavFormat("the free-block list's %u slots at %u run past the archive's total size (%llu): the next "
                          "block appended would overwrite them",
                          h.m_FreeBlockSlots, h.m_FreeBlockOffset, static_cast<unsigned long long>(total)));
        // Without an offset the directory's range would start at 0, and a comparison with it would
        // mean nothing.
        if (h.m_DirOffset != 0 && freeSlots.Overlaps(dirSlots))
            add(TavFormat("the free-block list (%u slots at %u) and the directory (%u slots at %u) share bytes",
                          h.m_FreeBlockSlots, h.m_FreeBlockOffset, h.m_DirSlots, h.m_DirOffset));
    }

    // The entries. Slots of zeros at the end are unused slots the count took
    // in (the directory ends at the first empty entry); an empty entry amid
    // entries hides those behind it.
    size_t count = dir.size();
    // Only the run of zeros at the end is dropped: five entries whose last two are zero leave a
    // count of 3, and a zero entry at index 1 stays in to be reported below.
    while (count > 0 && dir[count - 1].m_ID == 0 && dir[count - 1].m_Offset == 0 && dir[count - 1].m_Length == 0)
        --count;
    // Ranges start out empty and are filled in only for entries that pass the basic checks. The
    // entries skipped by a continue stay empty, so the overlap search and the free-block check
    // ignore them while the indexes still match the directory.
    std::vector<Span> blocks(count);
    for (uint32_t i = 0; i < count; ++i) {
        const QelDiskArchiveDirEntry& e = dir[i];
        if (e.m_Offset == 0 && e.m_Length == 0) {
            add(TavFormat("entry %u (ID %u) is empty: the directory ends there for the engine, %u entries before its "
                          "end",
                          i, e.m_ID, unsigned(count - i - 1)),
                {i});
            continue;
        }
        // The sum must be 64 bits wide: offset 4294967290 plus length 20 would wrap to 14 in 32
        // bits and pass for a range inside the file.
        const Span block{e.m_Offset, uint64_t(e.m_Offset) + e.m_Length};
        if (e.m_ID == 0) {
            add(DescribeEntry(dir, i) + " has ID 0, which no resource has", {i});
            continue;
        }
        if (e.m_Length == 0) {
            add(DescribeEntry(dir, i) + " has no data", {i});
            continue;
        }
        if (block.Overlaps(header)) {
            add(DescribeEntry(dir, i) + " overlaps the header", {i});
            continue;
        }
        // The real file length decides whether the data exists. The header's total size is tested
        // separately below, since an entry past it may still be fully readable and is then not
        // counted as lost.
        if (block.end > fileSize) {
            add(DescribeEntry(dir, i) + TavFormat(" lies beyond the end of the file (%llu bytes)",
                                                  static_cast<unsigned long long>(fileSize)),
                {i});
            continue;
        }
        blocks[i] = block;
        if (block.end > total)
            add(DescribeEntry(dir, i) + TavFormat(" runs past the archive's total size (%llu): the next block "
                                                  "appended would overwrite it",
                                                  static_cast<unsigned long long>(total)));
        // Touching directory records in use costs the entry, as the same bytes cannot be both.
        // Lying in the spare slots only endangers it later, so that case names no lost entry.
        if (block.Overlaps(dirUsed))
            add(DescribeEntry(dir, i) + " overlaps the directory", {i});
        else if (block.Overlaps(dirSlots))
            add(DescribeEntry(dir, i) + " lies in the directory's spare slots: a growing directory would overwrite it");
        if (block.Overlaps(freeUsed))
            add(DescribeEntry(dir, i) + " overlaps the free-block list", {i});
        else if (block.Overlaps(freeSlots))
            add(DescribeEntry(dir, i) +
                " lies in the free-block list's spare slots: a growing list would overwrite it");
    }
    const std::vector<uint32_t> byStart = ByStart(blocks);
    // Nothing tells which of the two owns the shared bytes, so both are listed as lost. The pair
    // is ordered by index, so the text names the later entry first.
    for (const auto& [a, b] : FindOverlaps(blocks, byStart))
        add(DescribeEntry(dir, b) + " shares bytes with " + DescribeEntry(dir, a), {a, b});

    // IDs: strictly ascending for the engine's binary search; an ID held
    // twice keeps its first entry.
    std::vector<uint32_t> byID;
    bool ascending = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (dir[i].m_ID == 0)
            continue;
        // Each ID is compared with the previous non-zero one, not with the highest so far: for 5,
        // 9, 7, 8 only the 7 is reported. Equal IDs pass here and are caught as repeats below.
        if (!byID.empty() && dir[i].m_ID < dir[byID.back()].m_ID) {
            add(DescribeEntry(dir, i) +
                TavFormat(" is out of order behind ID %u: look-ups may not find it", dir[byID.back()].m_ID));
            ascending = false;
        }
        byID.push_back(i);
    }
    // In the order of the directory already, unless some were out of order.
    if (!ascending)
        std::stable_sort(byID.begin(), byID.end(),
                         [&dir](uint32_t a, uint32_t b) { return dir[a].m_ID < dir[b].m_ID; });
    for (size_t k = 1; k < byID.size(); ++k)
        if (dir[byID[k]].m_ID == dir[byID[k - 1]].m_ID)
            add(DescribeEntry(dir, byID[k]) + TavFormat(" repeats the ID of entry %u", byID[k - 1]), {byID[k]});

    // The free blocks: never over anything in use, never the same space twice.
    std::vector<uint32_t> widestSoFar(byStart.size());  // of byStart[0..k], the entry of the largest end
    for (size_t k = 0; k < byStart.size(); ++k)
        widestSoFar[k] =
            k == 0 || blocks[byStart[k]].end > blocks[widestSoFar[k - 1]].end ? byStart[k] : widestSoFar[k - 1];
    std::vector<Span> freeSpans(freeList.size());
    for (uint32_t k = 0; k < freeList.size(); ++k) {
        const Span block{freeList[k].m_Offset, uint64_t(freeList[k].m_Offset) + freeList[k].m_ByteSize};
        // Stored before empty blocks are skipped, so that indexes into this list match the
        // free-block list. The overlap search drops empty ranges by itself.
        freeSpans[k] = block;
        if (block.begin >= block.end)
            continue;
        if (block.Overlaps(header))
            add(DescribeFree(freeList, k) + " overlaps the header");
        if (block.end > total)
            add(DescribeFree(freeList, k) +
                TavFormat(" runs past the archive's total size (%llu)", static_cast<unsigned long long>(total)));
        if (h.m_DirOffset != 0 && block.Overlaps(dirSlots))
            add(DescribeFree(freeList, k) + " overlaps the directory");
        if (block.Overlaps(freeSlots))
            add(DescribeFree(freeList, k) + " overlaps the free-block list itself");
        // The entries that begin before the free block ends: the one of them
        // that ends last overlaps it if any does.
        const size_t before =
            size_t(std::lower_bound(byStart.begin(), byStart.end(), block.end,
                                    [&blocks](uint32_t i, uint64_t end) { return blocks[i].begin < end; }) -
                   byStart.begin());
        if (before > 0 && blocks[widestSoFar[before - 1]].end > block.begin)
            add(DescribeFree(freeList, k) + " covers " + DescribeEntry(dir, widestSoFar[before - 1]) +
                ": the space would be handed out while in use");
    }
    for (const auto& [a, b] : FindOverlaps(freeSpans, ByStart(freeSpans)))
        add(DescribeFree(freeList, b) + " shares bytes with " + DescribeFree(freeList, a) +
            ": the space would be handed out twice");
    return problems;
}

std::vector<QelDiskArchiveProblem> QelCheckDiskArchiveFile(const std::string& path, QelDiskArchiveLayout* layout)
{
    QelDiskArchiveLayout local;
    QelDiskArchiveLayout& l = layout != nullptr ? *layout : local;
    // The caller's layout is cleared first, so a file that cannot be opened leaves no result of an
    // earlier check in it.
    l = QelDiskArchiveLayout();
    // With O_NONBLOCK, opening a named pipe that has no writer returns at once instead of hanging;
    // the test for a regular file then rejects it. The size is taken from the open descriptor, so
    // it belongs to the same file that is read, even if the path is replaced meanwhile.
    CTavFd fd(::open(qeldiskarch::SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = !fd || errno != 0 ? errno : EISDIR;
        return {{TavFormat("the file cannot be read: %s", std::strerror(code != 0 ? code : EISDIR)), {}}};
    }
    const int raw = fd.Get();
    QelReadDiskArchiveLayout([raw](void* data, uint64_t length,
                                   uint64_t offset) { return qeldiskarch::PreadAll(raw, data, length, offset); },
                             uint64_t(st.st_size), &l);
    return QelFindDiskArchiveProblems(l);
}

std::vector<uint32_t> QelLostDiskArchiveEntries(const std::vector<QelDiskArchiveProblem>& problems)
{
    std::vector<uint32_t> lost;
    for (const QelDiskArchiveProblem& p : problems)
        lost.insert(lost.end(), p.m_LostEntries.begin(), p.m_LostEntries.end());
    // One entry can be lost for several reasons, and unique removes only neighbouring duplicates,
    // hence the sort: lists {4} and {2, 4} give 2, 4.
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    return lost;
}
