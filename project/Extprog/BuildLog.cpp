#include "Extprog/BuildLog.h"

#include "Extprog/CompileOrder.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "TavFileHandle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// A log larger than this is not read (and is rewritten from the records of
// the walk's compiles); ten thousand resources need about a megabyte.
constexpr off_t MAX_LOG_BYTES = off_t(256) << 20;
// A log is rewritten once it holds more than this many obsolete records and
// more obsolete than current ones.
constexpr size_t MAX_OBSOLETE = 1000;

// Every write of a log of this process: appends and rewrites.
std::mutex g_WriteLock;

std::mutex g_SourcesLock;
std::unordered_map<std::string, std::string> g_CompileSources;

// Below this many records a log's files are asked for their status one by
// one, as the walk reaches them.
constexpr size_t PREFETCH_FROM = 256;
constexpr unsigned PREFETCH_THREADS = 4;

struct CInputStatus {
    int m_Result = 0;
    int m_Errno = 0;
    unsigned m_Generation = 0;
    struct stat m_Status {};
};

// Counts the compile jobs that ended; an input's status taken before the
// last one is asked for again.
std::atomic<unsigned> g_ProductsGeneration{0};

struct CLoadedLog {
    std::string m_Bytes;
    std::unordered_map<std::string_view, CWalkRecord> m_Records;
    std::unordered_map<std::string_view, CInputStatus> m_Sources;
};

struct CWalkLogs {
    std::unordered_map<std::string, std::unique_ptr<CLoadedLog>> m_Logs;
    std::unordered_map<std::string, CInputStatus> m_Inputs;
    std::map<std::string, std::string> m_Queued;  // log path -> records
};

thread_local CWalkLogs* t_Walk = nullptr;

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Appends whole records; a new (or empty) log gets its magic first, in the
// same write.
bool AppendRecords(const std::string& logPath, const std::string& records)
{
    if (records.empty())
        return false;
    std::lock_guard guard(g_WriteLock);
    // Never through a symbolic link planted in the log's place.
    CTavFd fd(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    struct stat status;
    if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (status.st_size == 0)
        return WriteAll(fd.Get(), std::string(BuildLogFormat::MAGIC) + records);
    return WriteAll(fd.Get(), records);
}

bool ReadLog(const std::string& path, std::string* bytes)
{
    CTavFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MAX_LOG_BYTES)
        return false;
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd.Get(), bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    return true;
}

// The current records of a log, in the order of their names, as a whole log.
std::string CompactedLog(const CLoadedLog& log)
{
    std::vector<const CBuildRecord*> records;
    records.reserve(log.m_Records.size());
    for (const auto& [name, walk] : log.m_Records)
        records.push_back(&walk.m_Record);
    std::sort(records.begin(), records.end(),
              [](const CBuildRecord* a, const CBuildRecord* b) { return a->m_Output < b->m_Output; });
    std::string text(BuildLogFormat::MAGIC);
    for (const CBuildRecord* record : records)
        text += PackBuildRecord(*record);
    return text;
}

// The status of every recorded binary and source, queried on a few threads
// at once (each query waits on the kernel alone; one by one they are most
// of a no-op build). Folder is the log's, ending in '/'.
void Prefetch(CLoadedLog& log, const std::string& folder)
{
    struct CQuery {
        std::string m_Path;
        struct stat* m_Status;
        int* m_Result;
        int* m_Errno;
    };
    std::vector<CQuery> queries;
    queries.reserve(2 * log.m_Records.size());
    static int ignored;
    for (auto& [name, walk] : log.m_Records) {
        queries.push_back({folder + std::string(name), &walk.m_Status, &walk.m_Result, &ignored});
        walk.m_Prefetched = true;
        // A source in the build folder may be another resource's product,
        // which a job of this walk may write: it is asked for when checked.
        const std::string_view source = walk.m_Record.m_Source;
        if (!source.empty() && source.compare(0, folder.size(), folder) != 0) {
            auto [it, added] = log.m_Sources.try_emplace(walk.m_Record.m_Source);
            if (added)
                queries.push_back({std::string(walk.m_Record.m_Source), &it->second.m_Status, &it->second.m_Result,
                                   &it->second.m_Errno});
        }
    }
    auto run = [&queries](size_t first, size_t step) {
        for (size_t i = first; i < queries.size(); i += step) {
            const CQuery& query = queries[i];
            *query.m_Result = ::stat(query.m_Path.c_str(), query.m_Status) == 0 ? 0 : -1;
            if (*query.m_Result != 0 && query.m_Errno != &ignored)
                *query.m_Errno = errno;
        }
    };
    const unsigned threads = std::max(1u, std::min(PREFETCH_THREADS, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(run, t, threads);
    } catch (const std::system_error&) {
        // The queries of helpers that could not start are made here.
        for (size_t t = helpers.size() + 1; t < threads; ++t)
            run(t, threads);
    }
    run(0, threads);
    for (std::thread& helper : helpers)
        helper.join();
}

std::unique_ptr<CLoadedLog> LoadLog(const std::string& path)
{
    auto log = std::make_unique<CLoadedLog>();
    const bool read = ReadLog(path, &log->m_Bytes);
    // A record takes some 60 bytes and more: room for all without growing.
    log->m_Records.reserve(log->m_Bytes.size() / 48);
    size_t total = 0;
    const size_t sound = UnpackBuildLog(log->m_Bytes, [&](const CBuildRecord& record) {
        log->m_Records[record.m_Output].m_Record = record;
        ++total;
    });
    const size_t obsolete = total - log->m_Records.size();
    const bool damaged = read ? sound < log->m_Bytes.size() : ::access(path.c_str(), F_OK) == 0;
    if (damaged || (obsolete > MAX_OBSOLETE && obsolete > log->m_Records.size())) {
        std::lock_guard guard(g_WriteLock);
        ExtprogReplaceFile(path, CompactedLog(*log));
    }
    if (log->m_Records.size() >= PREFETCH_FROM)
        Prefetch(*log, path.substr(0, path.size() - (sizeof BUILD_LOG_NAME - 1)));
    return log;
}

CBuildRecord MakeRecord(std::string_view name, const struct stat& status, const CCompileFacts& facts)
{
    CBuildRecord record;
    record.m_Output = name;
    record.m_Source = facts.m_Source;
    record.m_Folder = facts.m_Folder;
    record.m_Binary = BuildFileStampOf(status);
    record.m_SettingsHash = facts.m_SettingsHash;
    record.m_HasDependencies = facts.m_HasDependencies;
    record.m_Dependencies.assign(facts.m_Dependencies.begin(), facts.m_Dependencies.end());
    return record;
}

// The record's name in its log: the key below the log's folder.
std::string_view NameInLog(const std::string& key, const std::string& logPath)
{
    const size_t folder = logPath.size() - (sizeof BUILD_LOG_NAME - 1);
    return std::string_view(key).substr(std::min(folder, key.size()));
}

}  // namespace

std::string CompileRecordKey(const std::string& target)
{
    return ExtprogDiskPath(target);
}

std::string BuildLogPathOf(const std::string& key)
{
    std::string folder = CompileBuildDirOf(key);
    if (folder.empty())
        folder = ExtprogDirectoryPart(key);
    return folder + BUILD_LOG_NAME;
}

CBuildFileStamp BuildFileStampOf(const struct stat& status)
{
    CBuildFileStamp stamp;
    stamp.m_Seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    stamp.m_Nanoseconds = static_cast<uint32_t>(status.st_mtim.tv_nsec);
    stamp.m_Size = static_cast<uint64_t>(status.st_size);
    stamp.m_Inode = static_cast<uint64_t>(status.st_ino);
    return stamp;
}

CBuildLogScope::CBuildLogScope()
{
    if (t_Walk == nullptr) {
        t_Walk = new CWalkLogs;
        m_Owner = true;
    }
}

CBuildLogScope::~CBuildLogScope()
{
    if (!m_Owner)
        return;
    // Also when the walk ends by an exception: a record not written only
    // makes the next walk read the stamp again.
    try {
        for (const auto& [path, records] : t_Walk->m_Queued)
            AppendRecords(path, records);
    } catch (...) {
    }
    delete t_Walk;
    t_Walk = nullptr;
}

bool InBuildLogScope()
{
    return t_Walk != nullptr;
}

const CWalkRecord* FindBuildRecord(const std::string& key)
{
    if (t_Walk == nullptr)
        return nullptr;
    const std::string logPath = BuildLogPathOf(key);
    std::unique_ptr<CLoadedLog>& log = t_Walk->m_Logs[logPath];
    if (log == nullptr)
        log = LoadLog(logPath);
    auto found = log->m_Records.find(NameInLog(key, logPath));
    return found == log->m_Records.end() ? nullptr : &found->second;
}

void NoteBuildProductsChanged()
{
    g_ProductsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool PrefetchedStatus(const std::string& path, struct stat* status, bool* exists)
{
    if (t_Walk == nullptr)
        return false;
    for (const auto& [logPath, log] : t_Walk->m_Logs) {
        if (log == nullptr)
            continue;
        auto found = log->m_Sources.find(path);
        if (found != log->m_Sources.end()) {
            *exists = found->second.m_Result == 0;
            if (*exists)
                *status = found->second.m_Status;
            return true;
        }
    }
    return false;
}

int InputStatus(const std::string& path, struct stat* status)
{
    if (t_Walk == nullptr)
        return ExtprogStat(path, status);
    auto [it, added] = t_Walk->m_Inputs.try_emplace(path);
    CInputStatus& kept = it->second;
    const unsigned generation = g_ProductsGeneration.load(std::memory_order_acquire);
    if (added || kept.m_Generation != generation) {
        kept.m_Result = ExtprogStat(path, &kept.m_Status);
        kept.m_Errno = kept.m_Result != 0 ? errno : 0;
        kept.m_Generation = generation;
    }
    if (kept.m_Result != 0) {
        errno = kept.m_Errno;
        return kept.m_Result;
    }
    *status = kept.m_Status;
    return 0;
}

bool AppendBuildRecord(const std::string& key, const struct stat& status, const CCompileFacts& facts)
{
    const std::string logPath = BuildLogPathOf(key);
    return AppendRecords(logPath, PackBuildRecord(MakeRecord(NameInLog(key, logPath), status, facts)));
}

void NoteCompileSource(const std::string& key, const std::string& source)
{
    std::lock_guard guard(g_SourcesLock);
    g_CompileSources[key] = source;
}

std::string TakeCompileSource(const std::string& key)
{
    std::lock_guard guard(g_SourcesLock);
    auto found = g_CompileSources.find(key);
    if (found == g_CompileSources.end())
        return std::string();
    std::string source = std::move(found->second);
    g_CompileSources.erase(found);
    return source;
}

void QueueBuildRecord(const std::string& key, const struct stat& status, const CCompileFacts& facts)
{
    if (t_Walk == nullptr)
        return;
    const std::string logPath = BuildLogPathOf(key);
    t_Walk->m_Queued[logPath] += PackBuildRecord(MakeRecord(NameInLog(key, logPath), status, facts));
}
