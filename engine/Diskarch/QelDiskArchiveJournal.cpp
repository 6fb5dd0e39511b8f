// The disk archive's rollback journal: before a write-back overwrites a range
// of the committed file in place, the range's old contents go to
// "<archive>.jnl" and are flushed; the journal is deleted once the archive's
// new state is flushed, and an archive opened with a journal beside it gets the
// old contents back first.
#include "Diskarch/QelDiskArchive.h"

#include "Diskarch/DiskarchInternal.h"
#include "TavEndian.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeldiskarch {

std::string JournalPathOf(const std::string& path)
{
    return SystemPath(path) + ".jnl";
}

}  // namespace qeldiskarch

using namespace qeldiskarch;

namespace {

// The rollback journal: a header, then records of the old contents of every
// range of the committed file about to be overwritten in place. Each record
// carries a checksum, so a record torn by a crash (whose in-place write never
// started: records are flushed first) is recognised and ignored.
constexpr char kJournalMagic[4] = {'R', 'Z', 'J', '1'};
constexpr char kRecordMagic[4] = {'R', 'Z', 'J', 'R'};
constexpr size_t kJournalHeaderSize = 4 + 8 + 8 + 8 + 4;  // magic, device, inode, size, checksum
constexpr size_t kRecordHeaderSize = 4 + 8 + 4;          // magic, offset, length

uint32_t Fnv1a(const uint8_t* data, size_t length, uint32_t hash = 2166136261u)
{
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

}  // namespace

bool QelDiskArchive::JournalRange(uint64_t offset, uint64_t length)
{
    if (offset >= m_CommittedSize || length == 0)
        return true;
    length = std::min(length, m_CommittedSize - offset);
    if (m_Journal < 0) {
        int fd = ::open(m_JournalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // Held while the journal lives, so that another process never rolls
        // back a change that is still running.
        ::flock(fd, LOCK_EX);
        struct stat st;
        if (::fstat(m_File, &st) != 0) {
            ::close(fd);
            return false;
        }
        uint8_t header[kJournalHeaderSize];
        std::memcpy(header, kJournalMagic, 4);
        TavPutLE64(header + 4, uint64_t(st.st_dev));
        TavPutLE64(header + 12, uint64_t(st.st_ino));
        TavPutLE64(header + 20, m_CommittedSize);
        TavPutLE32(header + 28, Fnv1a(header, 28));
        if (!PwriteAll(fd, header, sizeof header, 0)) {
            ::close(fd);
            ::unlink(m_JournalPath.c_str());
            return false;
        }
        m_Journal = fd;
    }
    std::vector<uint8_t> record(kRecordHeaderSize + size_t(length) + 4);
    std::memcpy(record.data(), kRecordMagic, 4);
    TavPutLE64(record.data() + 4, offset);
    TavPutLE32(record.data() + 12, uint32_t(length));
    if (!PreadAll(m_File, record.data() + kRecordHeaderSize, length, offset))
        return false;
    TavPutLE32(record.data() + kRecordHeaderSize + length, Fnv1a(record.data(), kRecordHeaderSize + size_t(length)));
    off_t end = ::lseek(m_Journal, 0, SEEK_END);
    return end >= 0 && PwriteAll(m_Journal, record.data(), record.size(), uint64_t(end));
}

void QelDiskArchive::CommitJournal()
{
    if (m_Journal >= 0) {
        ::unlink(m_JournalPath.c_str());
        ::close(m_Journal);
        m_Journal = -1;
    }
    m_CommittedSize = m_FileSize;
}

void QelDiskArchive::CloseJournal()
{
    if (m_Journal >= 0) {
        ::close(m_Journal);
        m_Journal = -1;
    }
}

bool QelDiskArchive::ReplayJournal(const std::string& path)
{
    const std::string journalPath = JournalPathOf(path);
    int jfd = ::open(journalPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (jfd < 0)
        return true;  // nothing to roll back
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closer{jfd};
    if (::flock(jfd, LOCK_EX | LOCK_NB) != 0) {
        Report(QelReportLevel::Warning, "archive '%s' is being changed by another process\n", path.c_str());
        m_JournalBusy = true;
        return true;
    }
    struct stat jst;
    if (::fstat(jfd, &jst) != 0 || jst.st_nlink == 0 || !S_ISREG(jst.st_mode))
        return true;  // committed and removed meanwhile, or no journal of ours
    std::vector<uint8_t> journal(size_t(jst.st_size));
    if (!journal.empty() && !PreadAll(jfd, journal.data(), journal.size(), 0))
        return true;
    const std::string systemPath = SystemPath(path);
    struct stat ast;
    const bool headerOk = journal.size() >= kJournalHeaderSize && std::memcmp(journal.data(), kJournalMagic, 4) == 0 &&
                          TavGetLE32(journal.data() + 28) == Fnv1a(journal.data(), 28);
    if (!headerOk || ::stat(systemPath.c_str(), &ast) != 0 || TavGetLE64(journal.data() + 4) != uint64_t(ast.st_dev) ||
        TavGetLE64(journal.data() + 12) != uint64_t(ast.st_ino)) {
        // Torn before any in-place write, or left by a file since replaced.
        ::unlink(journalPath.c_str());
        return true;
    }
    const uint64_t committedSize = TavGetLE64(journal.data() + 20);
    // The file only grows while a change runs; a journal that says otherwise
    // (or whose records lie outside the committed file) is not trusted.
    if (committedSize > uint64_t(ast.st_size)) {
        Report(QelReportLevel::Warning, "QelDiskArchive file %s: ignoring a damaged journal\n", path.c_str());
        ::unlink(journalPath.c_str());
        return true;
    }
    struct Record {
        uint64_t offset;
        size_t data;
        uint32_t length;
    };
    std::vector<Record> records;
    size_t at = kJournalHeaderSize;
    while (journal.size() - at >= kRecordHeaderSize + 4) {
        const uint8_t* p = journal.data() + at;
        if (std::memcmp(p, kRecordMagic, 4) != 0)
            break;
        const uint32_t length = TavGetLE32(p + 12);
        if (journal.size() - at - kRecordHeaderSize - 4 < length)
            break;
        if (TavGetLE32(p + kRecordHeaderSize + length) != Fnv1a(p, kRecordHeaderSize + length))
            break;
        if (TavGetLE64(p + 4) > committedSize || committedSize - TavGetLE64(p + 4) < length)
            break;
        records.push_back({TavGetLE64(p + 4), at + kRecordHeaderSize, length});
        at += kRecordHeaderSize + length + 4;
    }
    int fd = ::open(systemPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has an unfinished change that cannot be rolled back: %s\n",
               path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (auto r = records.rbegin(); r != records.rend() && ok; ++r)
        ok = PwriteAll(fd, journal.data() + r->data, r->length, r->offset);
    if (ok)
        ok = ::ftruncate(fd, off_t(committedSize)) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (!ok) {
        Report(QelReportLevel::Error, "QelDiskArchive file %s has an unfinished change that cannot be rolled back: %s\n",
               path.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    ::close(fd);
    ::unlink(journalPath.c_str());
    Report(QelReportLevel::Warning, "QelDiskArchive file %s: rolled back an unfinished change\n", path.c_str());
    return true;
}
