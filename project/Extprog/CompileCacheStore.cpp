#include "Extprog/CompileCacheStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool IsKind(const std::string& kind)
{
    return kind == "ac" || kind == "cas";
}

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
        bytes.clear();
        bytes.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                fault = "cannot read '" + path + "': " + std::strerror(errno);
                ::close(fd);
                return Got::fault;
            }
            if (got == 0)
                break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        // The touch the cleanup goes by; a read-only folder keeps its times.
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
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (ec) {
            fault = "cannot create '" + fs::path(path).parent_path().string() + "': " + ec.message();
            return false;
        }
        const std::string temporary = path + TemporarySuffix();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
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
        if (::close(fd) != 0) {
            fault = "cannot write '" + temporary + "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            fault = "cannot rename onto '" + path + "': " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }

    std::string Describe() const override { return m_Dir; }

private:
    std::string PathOf(const std::string& kind, const std::string& digest) const
    {
        return m_Dir + kind + "/" + digest.substr(0, 2) + "/" + digest;
    }

    std::string m_Dir;
};

struct CRecordFile {
    fs::path m_Path;
    uint64_t m_Bytes;
    fs::file_time_type m_Used;
    bool m_Temporary;
};

std::vector<CRecordFile> ListRecords(const std::string& dir)
{
    std::vector<CRecordFile> records;
    for (const char* kind : {"ac", "cas"}) {
        std::error_code ec;
        fs::path root = fs::path(dir) / kind;
        if (!fs::is_directory(root, ec))
            continue;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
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

CCacheDirUsage CacheDirClean(const std::string& dir, uint64_t maxBytes)
{
    CCacheDirUsage removed;
    std::vector<CRecordFile> records = ListRecords(dir);
    const auto staleBefore = fs::file_time_type::clock::now() - std::chrono::hours(1);
    uint64_t total = 0;
    std::vector<CRecordFile> kept;
    for (CRecordFile& record : records) {
        if (record.m_Temporary) {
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

CCacheDirUsage CacheDirClear(const std::string& dir)
{
    CCacheDirUsage removed;
    for (const CRecordFile& record : ListRecords(dir))
        Remove(record, removed);
    return removed;
}
