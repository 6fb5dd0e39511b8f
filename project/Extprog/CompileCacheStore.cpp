/*
 * Keeps cache records as files in a directory that several builds may use at once, and measures
 * and trims that directory. Put writes a record under a temporary name in its final folder and
 * renames it, so a reader does not meet a half-written one. Get renews the time of a record it
 * reads when that time is old, and CacheDirClean removes the records with the oldest times first.
 * Only the kinds "ac" and "cas" are written, and only their folders are listed.
 */
#include "Extprog/CompileCacheStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How old a record's time may be before a read sets it anew.
constexpr time_t kTouchEvery = 10 * 60;
// No record is larger: a file planted in the folder must not fill the memory.
constexpr uint64_t kLargestRecord = uint64_t(512) << 20;

bool IsKind(const std::string& kind)
{
    return kind == "ac" || kind == "cas";
}

// The process ID and the random number set processes apart, also on different machines that share
// the folder; the counter sets apart the calls within one process. IsTemporaryName goes by the
// ".tmp" at the end.
std::string TemporarySuffix()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return "." + std::to_string(getpid()) + "." + std::to_string(seed) + "." + std::to_string(counter++) + ".tmp";
}

bool IsTemporaryName(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Several threads may use one store: after construction only m_Made changes, and m_MadeLock guards
// it.
class CDirectoryStore : public CCompileCacheStore {
public:
    explicit CDirectoryStore(std::string dir) : m_Dir(std::move(dir))
    {
        if (!m_Dir.empty() && m_Dir.back() != '/')
            m_Dir.push_back('/');
    }

    Got Get(const std::string& kind, const std::string& digest, std::string& bytes, std::string& fault) override
    {
        if (!IsKind(kind))
            return Got::absent;
        const std::string path = PathOf(kind, digest);
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
        // check of the file type below then refuses it.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return Got::absent;
            fault = "cannot read '" + path + "': " + std::strerror(errno);
            return Got::fault;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fault = "'" + path + "' is not a file";
            return Got::fault;
        }
        if (static_cast<uint64_t>(st.st_size) > kLargestRecord) {
            ::close(fd);
            fault = "'" + path + "' is too large for a record";
            return Got::fault;
        }
        // The size it has and one byte more in one read: a short read is the
        // end. A record that grew meanwhile is read on to its end.
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t have = 0;
        for (;;) {
            if (have == bytes.size())
                bytes.resize(bytes.size() * 2);
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                fault = "cannot read '" + path + "': " + std::strerror(errno);
                ::close(fd);
                return Got::fault;
            }
            have += static_cast<size_t>(got);
            // A record of 100 bytes has a buffer of 101: the read gives 100, which is short, and
            // the loop ends. Had all 101 been filled, the buffer would double to 202 and reading
            // go on. An empty record counts as found.
            if (got == 0 || have < bytes.size())
                break;
        }
        bytes.resize(have);
        // The touch the cleanup goes by, once in a while: a record used in
        // the last minutes needs none. A read-only folder keeps its times.
        if (st.st_mtim.tv_sec + kTouchEvery < time(nullptr))
            futimens(fd, nullptr);
        ::close(fd);
        return Got::found;
    }

    bool Put(const std::string& kind, const std::string& digest, const std::string& bytes,
             std::string& fault) override
    {
        if (!IsKind(kind)) {
            fault = "unknown record kind";
            return false;
        }
        const std::string path = PathOf(kind, digest);
        if (!MakeFolderOf(path, fault))
            return false;
        // Beside the record, since rename works only within one file system.
        const std::string temporary = path + TemporarySuffix();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        // A folder made before and removed since (the cache cleared while
        // this build ran) is made again.
        if (fd < 0 && errno == ENOENT) {
            {
                std::lock_guard<std::mutex> hold(m_MadeLock);
                // Without this MakeFolderOf would find the folder in m_Made and return without
                // making it.
                m_Made.erase(fs::path(path).parent_path().string());
            }
            if (!MakeFolderOf(path, fault))
                return false;
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        }
        if (fd < 0) {
            fault = "cannot write '" + temporary + "': " + std::strerror(errno);
            return false;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                fault = "cannot write '" + temporary + "': " + std::strerror(put < 0 ? errno : ENOSPC);
                ::close(fd);
                ::unlink(temporary.c_str());
                return false;
            }
            done += static_cast<size_t>(put);
        }
        // On a network file system, say, a write error can show up only here, and such a record
        // must not get its final name.
        if (::close(fd) != 0) {
            fault = "cannot write '" + temporary + "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        // A record already there is replaced in one step; a reader that has it open goes on with
        // the old bytes.
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            fault = "cannot rename onto '" + path + "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }

    std::string Describe() const override { return m_Dir; }

private:
    // The folder a record goes in, made once a build.
    bool MakeFolderOf(const std::string& path, std::string& fault)
    {
        const fs::path folder = fs::path(path).parent_path();
        {
            std::lock_guard<std::mutex> hold(m_MadeLock);
            if (m_Made.count(folder.string()) != 0)
                return true;
        }
        // Done outside the lock, so that a slow file system holds up no other thread. Two threads
        // may both get here: create_directories takes an existing folder as success.
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            fault = "cannot create '" + folder.string() + "': " + ec.message();
            return false;
        }
        std::lock_guard<std::mutex> hold(m_MadeLock);
        // Noted only once the folder exists, so after a failure the next Put tries again.
        m_Made.insert(folder.string());
        return true;
    }

    std::string PathOf(const std::string& kind, const std::string& digest) const
    {
        // A digest beginning with "3f" goes into "cas/3f/", which spreads the records over
        // subfolders instead of filling a single one.
        return m_Dir + kind + "/" + digest.substr(0, 2) + "/" + digest;
    }

    std::string m_Dir;
    std::mutex m_MadeLock;
    std::set<std::string> m_Made;
};

struct CRecordFile {
    fs::path m_Path;
    uint64_t m_Bytes;
    // The last write time, which Get renews and CacheDirClean sorts by.
    fs::file_time_type m_Used;
    bool m_Temporary;
};

// Lists finished records and temporaries alike; the callers choose. A kind whose folder is missing
// adds nothing, and an error while walking ends the walk of that kind with what was found so far.
std::vector<CRecordFile> ListRecords(const std::string& dir)
{
    std::vector<CRecordFile> records;
    for (const char* kind : {"ac", "cas"}) {
        std::error_code ec;
        fs::path root = fs::path(dir) / kind;
        if (!fs::is_directory(root, ec))
            continue;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            // Separate from `ec`, so that trouble with a single file does not end the walk.
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc))
                continue;
            uint64_t size = it->file_size(fileEc);
            fs::file_time_type used = it->last_write_time(fileEc);
            records.push_back({it->path(), size, used, IsTemporaryName(it->path().filename().string())});
        }
    }
    return records;
}

void Remove(const CRecordFile& record, CCacheDirUsage& removed)
{
    std::error_code ec;
    // False also when another process removed the file first, so only what this call removed is
    // counted.
    if (fs::remove(record.m_Path, ec)) {
        removed.m_Records += 1;
        removed.m_Bytes += record.m_Bytes;
    }
}

}  // namespace

std::unique_ptr<CCompileCacheStore> MakeDirectoryCacheStore(const std::string& dir)
{
    return std::make_unique<CDirectoryStore>(dir);
}

CCacheDirUsage CacheDirUsage(const std::string& dir)
{
    CCacheDirUsage usage;
    for (const CRecordFile& record : ListRecords(dir)) {
        if (record.m_Temporary)
            continue;
        usage.m_Records += 1;
        usage.m_Bytes += record.m_Bytes;
    }
    return usage;
}

// Trims the finished records to `maxBytes`, oldest time first. With records of 40, 30 and 50 bytes
// in that order and a limit of 60, the total goes from 120 to 80 to 50: the first two are removed
// and 70 bytes reported, plus those of stale temporaries.
CCacheDirUsage CacheDirClean(const std::string& dir, uint64_t maxBytes)
{
    CCacheDirUsage removed;
    std::vector<CRecordFile> records = ListRecords(dir);
    const auto staleBefore = fs::file_time_type::clock::now() - std::chrono::hours(1);
    uint64_t total = 0;
    std::vector<CRecordFile> kept;
    for (CRecordFile& record : records) {
        if (record.m_Temporary) {
            // A younger temporary may belong to a Put that is still writing it; removing it would
            // make that Put's rename fail.
            if (record.m_Used < staleBefore)
                Remove(record, removed);
            continue;
        }
        total += record.m_Bytes;
        kept.push_back(std::move(record));
    }
    std::sort(kept.begin(), kept.end(),
              [](const CRecordFile& a, const CRecordFile& b) { return a.m_Used < b.m_Used; });
    for (const CRecordFile& record : kept) {
        if (total <= maxBytes)
            break;
        total -= record.m_Bytes;
        Remove(record, removed);
    }
    return removed;
}

// Takes temporaries of any age too, so a Put under way may fail at its rename. The folders
// themselves stay.
CCacheDirUsage CacheDirClear(const std::string& dir)
{
    CCacheDirUsage removed;
    for (const CRecordFile& record : ListRecords(dir))
        Remove(record, removed);
    return removed;
}
