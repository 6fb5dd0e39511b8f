/*
 * Keeps count of compile jobs so that a build can wait for them, and holds the build host in use.
 * A job is counted as started, recorded as failed if it was, and last counted as ended. Both waits
 * sleep on one condition variable, which each ended job notifies under the lock that also guards
 * the list of failures.
 */
#include "Extprog/BuildHost.h"

#include <algorithm>

#include <thread>

CCompileCounters::~CCompileCounters()
{
    WaitUntilDone();
}

void CCompileCounters::CompilationStarted()
{
    // Needs neither lock nor notification, since a higher pending count cannot satisfy a waiter.
    m_Started.fetch_add(1);
}

void CCompileCounters::CompilationEnded()
{
    // Under the lock, so that a waiter cannot see the balance and destroy the
    // counters before the notification is done.
    std::lock_guard guard(m_Lock);
    m_Ended.fetch_add(1);
    m_Balanced.notify_all();
}

void CCompileCounters::CompilationFailed(int resourceID, const std::string& resourceName)
{
    std::lock_guard guard(m_Lock);
    m_FailedJobs.push_back(CFailedJob{resourceID, resourceName});
    m_Failed.fetch_add(1);
}

std::vector<CFailedJob> CCompileCounters::TakeFailedJobs()
{
    std::lock_guard guard(m_Lock);
    std::vector<CFailedJob> taken;
    // The swap empties the list under the lock, so each failure is handed out once, while
    // GetFailed keeps the running total.
    taken.swap(m_FailedJobs);
    return taken;
}

int CCompileCounters::CompilationsPending() const
{
    return m_Started.load() - m_Ended.load();
}

int CCompileCounters::CompilationsDone() const
{
    return CompilationsPending() <= 0 ? 1 : 0;
}

void CCompileCounters::WaitUntilDone()
{
    std::unique_lock guard(m_Lock);
    m_Balanced.wait(guard, [this] { return CompilationsPending() <= 0; });
}

void CCompileCounters::WaitWhilePendingAtLeast(int count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_Lock);
    m_Balanced.wait_for(guard, limit, [this, count] { return CompilationsPending() < count; });
}

unsigned CBuildHost::GetProcessorCount() const
{
    // Asked for every compile a build starts; the machine's count is read
    // once.
    static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

namespace {

class CNoProjectHost : public CBuildHost {
public:
    bool IsProjectOpen() const override { return false; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override { return false; }
    bool IsMultithreaded() const override { return false; }
    bool IsUserAdmin() const override { return false; }

private:
    CCompileCounters m_Counters;
};

CBuildHost* g_pBuildHost = nullptr;

}  // namespace

CBuildHost& GetBuildHost()
{
    if (g_pBuildHost == nullptr) {
        // Built on first use and kept until the program exits; its counters start balanced, so
        // waiting on them returns at once.
        static CNoProjectHost none;
        return none;
    }
    return *g_pBuildHost;
}

void SetBuildHost(CBuildHost* host)
{
    g_pBuildHost = host;
}
