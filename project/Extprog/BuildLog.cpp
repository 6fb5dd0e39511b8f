#include "Extprog/BuildLog.h"

#include "Extprog/CompileOrder.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "TavFileHandle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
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

struct CLoadedLog {
    std::string m_Bytes;
    std::unordered_map<std::string_view, CBuildRecord> m_Records;
};

struct CInputStatus {
    int m_Result = 0;
    int m_Errno = 0;
    struct stat m_Status {};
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
    for (const auto& [name, record] : log.m_Records)
        records.push_back(&record);
    std::sort(records.begin(), records.end(),
              [](const CBuildRecord* a, const CBuildRecord* b) { return a->m_Output < b->m_Output; });
    std::string text(BuildLogFormat::MAGIC);
    for (const CBuildRecord* record : records)
        text += PackBuildRecord(*record);
    return text;
}

std::unique_ptr<CLoadedLog> LoadLog(const std::string& path)
{
    auto log = std::make_unique<CLoadedLog>();
    const bool read = ReadLog(path, &log->m_Bytes);
    size_t total = 0;
    const size_t sound = UnpackBuildLog(log->m_Bytes, [&](const CBuildRecord& record) {
        log->m_Records[record.m_Output] = record;
        ++total;
    });
    const size_t obsolete = total - log->m_Records.size();
    const bool damaged = read ? sound < log->m_Bytes.size() : ::access(path.c_str(), F_OK) == 0;
    if (damaged || (obsolete > MAX_OBSOLETE && obsolete > log->m_Records.size())) {
        std::lock_guard guard(g_WriteLock);
        ExtprogReplaceFile(path, CompactedLog(*log));
    }
    return log;
}

CBuildRecord MakeRecord(std::string_view name, const struct stat& status, uint64_t settingsHash,
                        bool hasDependencies, const std::vector<std::string>& dependencies)
{
    CBuildRecord record;
    record.m_Output = name;
    record.m_Binary = BuildFileStampOf(status);
    record.m_SettingsHash = settingsHash;
    record.m_HasDependencies = hasDependencies;
    record.m_Dependencies.assign(dependencies.begin(), dependencies.end());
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
    for (const auto& [path, records] : t_Walk->m_Queued)
        AppendRecords(path, records);
    delete t_Walk;
    t_Walk = nullptr;
}

bool InBuildLogScope()
{
    return t_Walk != nullptr;
}

const CBuildRecord* FindBuildRecord(const std::string& key)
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

int InputStatus(const std::string& path, struct stat* status)
{
    if (t_Walk == nullptr)
        return ExtprogStat(path, status);
    auto [it, added] = t_Walk->m_Inputs.try_emplace(path);
    CInputStatus& kept = it->second;
    if (added) {
        kept.m_Result = ExtprogStat(path, &kept.m_Status);
        kept.m_Errno = kept.m_Result != 0 ? errno : 0;
    }
    if (kept.m_Result != 0) {
        errno = kept.m_Errno;
        return kept.m_Result;
    }
    *status = kept.m_Status;
    return 0;
}

bool AppendBuildRecord(const std::string& key, const struct stat& status, uint64_t settingsHash,
                       bool hasDependencies, const std::vector<std::string>& dependencies)
{
    const std::string logPath = BuildLogPathOf(key);
    return AppendRecords(logPath, PackBuildRecord(MakeRecord(NameInLog(key, logPath), status, settingsHash,
                                                             hasDependencies, dependencies)));
}

void QueueBuildRecord(const std::string& key, const struct stat& status, uint64_t settingsHash,
                      bool hasDependencies, const std::vector<std::string>& dependencies)
{
    if (t_Walk == nullptr)
        return;
    const std::string logPath = BuildLogPathOf(key);
    t_Walk->m_Queued[logPath] +=
        PackBuildRecord(MakeRecord(NameInLog(key, logPath), status, settingsHash, hasDependencies, dependencies));
}
