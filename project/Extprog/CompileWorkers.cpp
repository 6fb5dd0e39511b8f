#include "Extprog/CompileWorkers.h"

#include "Extprog/CompileResource.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct CWork {
    CompileWorkFn m_Fn;
    std::unique_ptr<CCompileJob> m_Job;
};

class CWorkers {
public:
    void Run(CompileWorkFn work, std::unique_ptr<CCompileJob> job)
    {
        const CCompileJob* given = job.get();
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Queue.push_back({work, std::move(job)});
        const bool waiting = m_Idle >= m_Queue.size();
        // Woken, or started, after the lock is let go: the walk that hands
        // jobs over must not hold up the threads that take them, nor wait
        // for a thread to start while they wait for the lock.
        hold.unlock();
        if (waiting) {
            m_Wake.notify_one();
            return;
        }
        try {
            std::thread([this] { Serve(); }).detach();
        } catch (const std::system_error&) {
            // A busy thread may have taken it meanwhile; otherwise it goes.
            hold.lock();
            auto it = std::find_if(m_Queue.begin(), m_Queue.end(),
                                   [given](const CWork& w) { return w.m_Job.get() == given; });
            if (it == m_Queue.end())
                return;
            CWork gone = std::move(*it);
            m_Queue.erase(it);
            hold.unlock();
            gone.m_Job.reset();
            throw;
        }
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        for (;;) {
            while (m_Queue.empty()) {
                ++m_Idle;
                m_Wake.wait(hold);
                --m_Idle;
            }
            CWork work = std::move(m_Queue.front());
            m_Queue.pop_front();
            hold.unlock();
            work.m_Fn(std::move(work.m_Job));
            hold.lock();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<CWork> m_Queue;
    size_t m_Idle = 0;
};

}  // namespace

void RunOnCompileWorker(CompileWorkFn work, std::unique_ptr<CCompileJob> job)
{
    // Never destroyed: its threads wait on it until the process ends.
    static CWorkers* workers = new CWorkers;
    workers->Run(work, std::move(job));
}
