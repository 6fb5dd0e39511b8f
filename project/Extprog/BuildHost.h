// What the external-program functions need of the application and of the open
// project: the project document's compile counters and verbose flag, the
// application's "Multithreaded" setting and the user profile's administrator
// flag. The application and the project document implement CBuildHost and
// install it; until then a host with no project open is in use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// A job on a worker that failed: the driver takes these at the join, counts
// them as failed resources and withdraws them from linking.
struct CFailedJob {
    int m_ResourceID;
    std::string m_ResourceName;
};

// The project document's count of compile jobs handed to worker threads and
// of those that have ended. Both are incremented atomically; workers increment
// the ended counter concurrently. The counters are never reset; they balance.
class CCompileCounters {
public:
    CCompileCounters() = default;
    // Waits for every running job first: a worker's last act is counting
    // itself as ended, so nothing may destroy the counters before that.
    ~CCompileCounters();

    CCompileCounters(const CCompileCounters&) = delete;
    CCompileCounters& operator=(const CCompileCounters&) = delete;

    void CompilationStarted();
    void CompilationEnded();
    int CompilationsPending() const;  // started minus ended
    int CompilationsDone() const;     // 1 when nothing is pending
    int GetStarted() const { return m_Started.load(); }
    int GetEnded() const { return m_Ended.load(); }
    // Worker jobs that ended without a stamped binary (counted before they
    // count themselves ended).
    void CompilationFailed(int resourceID, const std::string& resourceName);
    int GetFailed() const { return m_Failed.load(); }
    // The failed jobs not taken yet, in the order they failed.
    std::vector<CFailedJob> TakeFailedJobs();

    // Blocks until every started job has ended. Closing the project, leaving
    // the application and starting another compile call this, so that no
    // worker outlives what it uses.
    void WaitUntilDone();
    // Blocks while at least `count` jobs are pending, at most for `limit`:
    // 50 ms polls, woken early by a job that ends, so that jobs
    // shorter than a poll do not leave the processors idle until the next one.
    void WaitWhilePendingAtLeast(int count, std::chrono::milliseconds limit);

private:
    std::atomic<int> m_Started{0};
    std::atomic<int> m_Ended{0};
    std::atomic<int> m_Failed{0};
    std::mutex m_Lock;
    std::condition_variable m_Balanced;
    std::vector<CFailedJob> m_FailedJobs;  // under m_Lock
};

class CBuildHost {
public:
    virtual ~CBuildHost() = default;

    // A project document is open.
    virtual bool IsProjectOpen() const = 0;
    // The open project's compile counters; only called while one is open.
    virtual CCompileCounters& GetCompileCounters() = 0;
    // The open project root's verbose flag.
    virtual bool IsVerbose() const = 0;
    // The application's "Multithreaded" setting.
    virtual bool IsMultithreaded() const = 0;
    // The user profile's "assume administrator privileges".
    virtual bool IsUserAdmin() const = 0;
    // Processors of the machine (std::thread::hardware_concurrency, at least 1).
    virtual unsigned GetProcessorCount() const;
};

// The host in use. The installed object is not owned and must outlive its use;
// null restores the default host (no project open, single-threaded, no
// administrator rights).
CBuildHost& GetBuildHost();
void SetBuildHost(CBuildHost* host);
