/*
 * Decides when a compile job may start, by tracking resources as running or settled and holding
 * back jobs whose command line names a product of an unsettled one. The walk reports through
 * CompileOrderReached and CompileOrderSubmit, finished jobs through CompileOrderEnded, and
 * CompileOrderWalkEnded closes the walk and breaks cycles. All of them share one CCompileOrder
 * under one mutex, keyed by stem: a target's disk path without its extension. Its methods hand
 * back the jobs that may go, and the callers start them once the lock is released.
 */
#include "Extprog/CompileOrder.h"

#include "Extprog/BuildHost.h"
#include "Extprog/BuildLog.h"
#include "Extprog/CommandLine.h"
#include "Extprog/CompileResource.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

namespace {

bool AllDigits(std::string_view text, size_t from, size_t count)
{
    if (from + count > text.size())
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// "NN/<name>NNNNN" without extension, or npos for the dot of the extension
// when `name` (the part after the build directory) has another shape.
bool HasProductShape(std::string_view name, size_t* dot)
{
    if (name.size() < 3 || !AllDigits(name, 0, 2) || name[2] != '/')
        return false;
    size_t last = name.rfind('.');
    // The dot must stand at 8 or later, so that the five digits before it begin after the slash at
    // 2 and `last - 5` cannot wrap. In "01/bmp01000.bin" the dot is at 11 and the digits are 6 to
    // 10.
    if (last == std::string_view::npos || last < 3 + 5 || name.find('/', 3) != std::string_view::npos)
        return false;
    if (!AllDigits(name, last - 5, 5))
        return false;
    *dot = last;
    return true;
}

// A held job's resource counts as running too: its products are still to change, so their readers
// must wait as well.
enum class State { running, settled };

struct HeldJob {
    std::unique_ptr<CCompileJob> job;
    std::set<std::string> waitsFor;  // stems of unsettled resources
};

// One walk's order. Stems not in m_States are unknown: not reached yet.
class CCompileOrder {
public:
    void Reached(const std::string& stem);
    std::unique_ptr<CCompileJob> Submit(std::unique_ptr<CCompileJob> job);
    std::vector<std::unique_ptr<CCompileJob>> Ended(const std::string& stem);
    bool IsRunning(const std::string& stem);
    std::vector<std::unique_ptr<CCompileJob>> WalkEnded(std::vector<std::unique_ptr<CCompileJob>>* cycle,
                                                        std::vector<std::string>* cycleText);

private:
    bool IsSettled(const std::string& stem) const;
    std::vector<std::unique_ptr<CCompileJob>> TakeReady();

    std::mutex m_Lock;
    // While false, a stem missing from m_States may still be reached and has to be waited for;
    // once true, it counts as settled.
    bool m_WalkEnded = false;
    std::unordered_map<std::string, State> m_States;
    std::vector<HeldJob> m_Held;
};

std::string StemOfTarget(const std::string& target)
{
    std::string path = ExtprogDiskPath(target);
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory name and is left alone.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.resize(dot);
    return path;
}

// The caller holds m_Lock; the mutex is not recursive, so taking it again here would deadlock.
bool CCompileOrder::IsSettled(const std::string& stem) const
{
    auto found = m_States.find(stem);
    if (found == m_States.end())
        return m_WalkEnded;
    if (found->second == State::settled)
        return true;
    // Running, or held: a held job's resource is not settled either.
    return false;
}

void CCompileOrder::Reached(const std::string& stem)
{
    std::lock_guard guard(m_Lock);
    if (m_WalkEnded && m_Held.empty()) {
        // A new walk: nothing of the last one is held any more.
        m_WalkEnded = false;
        // Running entries stay: a worker of the last walk may still be writing those products, and
        // its Ended is yet to come.
        for (auto it = m_States.begin(); it != m_States.end();)
            it = it->second == State::settled ? m_States.erase(it) : std::next(it);
    }
    auto found = m_States.find(stem);
    // An entry already there is kept, so passing a resource whose job is still running does not
    // settle it early.
    if (found == m_States.end())
        m_States.emplace(stem, State::settled);
}

std::unique_ptr<CCompileJob> CCompileOrder::Submit(std::unique_ptr<CCompileJob> job)
{
    const std::string own = StemOfTarget(job->m_Target);
    const std::string buildDir = CompileBuildDirOf(job->m_Target);
    std::set<std::string> waitsFor;
    std::lock_guard guard(m_Lock);
    if (m_WalkEnded && m_Held.empty()) {
        m_WalkEnded = false;
        for (auto it = m_States.begin(); it != m_States.end();)
            it = it->second == State::settled ? m_States.erase(it) : std::next(it);
    }
    if (!buildDir.empty()) {
        std::vector<std::string> args = SplitCommandLine(job->m_CommandLine);
        // The program itself, args[0], is skipped. The job's own stem is left out below, since a
        // command line normally names its own target and a job waiting for itself would never
        // start.
        for (size_t i = 1; i < args.size(); ++i) {
            std::string stem = CompileProductStem(args[i], buildDir);
            if (!stem.empty() && stem != own && !IsSettled(stem))
                waitsFor.insert(stem);
        }
    }
    // Set for a held job as well, and over the "settled" that Reached may have just noted for this
    // resource.
    m_States[own] = State::running;
    if (waitsFor.empty())
        return job;
    m_Held.push_back({std::move(job), std::move(waitsFor)});
    return nullptr;
}

// Called with m_Lock held. A job leaves m_Held as it is handed out, so just one caller gets to
// start it. Its stem stays running until its own Ended: when C reads B and B reads A, the end of A
// releases B alone, and C follows at the end of B.
std::vector<std::unique_ptr<CCompileJob>> CCompileOrder::TakeReady()
{
    std::vector<std::unique_ptr<CCompileJob>> ready;
    for (auto it = m_Held.begin(); it != m_Held.end();) {
        for (auto wait = it->waitsFor.begin(); wait != it->waitsFor.end();)
            wait = IsSettled(*wait) ? it->waitsFor.erase(wait) : std::next(wait);
        if (it->waitsFor.empty()) {
            ready.push_back(std::move(it->job));
            it = m_Held.erase(it);
        } else {
            ++it;
        }
    }
    return ready;
}

bool CCompileOrder::IsRunning(const std::string& stem)
{
    std::lock_guard guard(m_Lock);
    auto found = m_States.find(stem);
    return found != m_States.end() && found->second == State::running;
}

std::vector<std::unique_ptr<CCompileJob>> CCompileOrder::Ended(const std::string& stem)
{
    std::lock_guard guard(m_Lock);
    // The job's result plays no part here: a failed job settles its stem too, otherwise its
    // readers would stay held.
    m_States[stem] = State::settled;
    return TakeReady();
}

std::vector<std::unique_ptr<CCompileJob>> CCompileOrder::WalkEnded(std::vector<std::unique_ptr<CCompileJob>>* cycle,
                                                                   std::vector<std::string>* cycleText)
{
    std::lock_guard guard(m_Lock);
    // Set before TakeReady below, so that waits for resources the walk never reached fall away
    // there.
    m_WalkEnded = true;
    // A held job waits for a running job (which releases it when it ends) or
    // for another held job. Following the held jobs from one to the next
    // either reaches a running job or comes back to one already on the way:
    // the jobs from there on wait for each other and none of them can start.
    std::map<std::string, size_t> heldByStem;
    for (size_t i = 0; i < m_Held.size(); ++i)
        heldByStem[StemOfTarget(m_Held[i].job->m_Target)] = i;
    std::vector<int> mark(m_Held.size(), 0);  // 0 new, 1 on the path, 2 done
    std::set<size_t> inCycle;
    for (size_t start = 0; start < m_Held.size(); ++start) {
        if (mark[start] != 0)
            continue;
        // Depth-first with an explicit stack of (job, next wait to follow).
        std::vector<std::pair<size_t, std::set<std::string>::const_iterator>> path;
        path.emplace_back(start, m_Held[start].waitsFor.begin());
        mark[start] = 1;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            if (next == m_Held[node].waitsFor.end()) {
                mark[node] = 2;
                path.pop_back();
                continue;
            }
            auto target = heldByStem.find(*next);
            // Advanced before the push below, which may move the elements of `path` and leave
            // `node` and `next` dangling; it also lets the search resume at the following wait.
            ++next;
            if (target == heldByStem.end())
                continue;
            size_t to = target->second;
            // `to` is on the current path, so the search below finds it. With path X, A, B and B
            // waiting for A, the text is "A -> B -> A"; X merely reads the cycle and is not failed
            // with it.
            if (mark[to] == 1) {
                std::string text;
                size_t from = 0;
                while (path[from].first != to)
                    ++from;
                for (size_t k = from; k < path.size(); ++k) {
                    inCycle.insert(path[k].first);
                    text += m_Held[path[k].first].job->m_ResourceName + " -> ";
                }
                text += m_Held[to].job->m_ResourceName;
                cycleText->push_back(text);
            } else if (mark[to] == 0) {
                mark[to] = 1;
                path.emplace_back(to, m_Held[to].waitsFor.begin());
            }
        }
    }
    // Highest index first, so that erasing one job does not shift the indices still to be visited.
    for (auto it = inCycle.rbegin(); it != inCycle.rend(); ++it) {
        m_States[StemOfTarget(m_Held[*it].job->m_Target)] = State::settled;
        cycle->push_back(std::move(m_Held[*it].job));
        m_Held.erase(m_Held.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // The cycle's stems are settled by now, so a job outside it that waited for them alone is
    // released here.
    return TakeReady();
}

// One order for the whole process, since workers and the walk must see the same states.
CCompileOrder& Order()
{
    static CCompileOrder order;
    return order;
}

}  // namespace

std::string CompileBuildDirOf(const std::string& target)
{
    std::string path = ExtprogDiskPath(target);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < 3)
        return std::string();
    // For "out/01/bmp01000.bin" the last slash is at 6, so the directory is the first 4
    // characters, "out/", and the rest is checked for the product shape.
    const size_t dirSize = slash - 2;
    size_t dot = 0;
    if (dirSize == 0 || path[dirSize - 1] != '/' || !HasProductShape(std::string_view(path).substr(dirSize), &dot))
        return std::string();
    path.resize(dirSize);
    return path;
}

std::string CompileProductStem(const std::string& given, const std::string& buildDir)
{
    std::string path = ExtprogDiskPath(given);
    if (buildDir.empty() || path.size() <= buildDir.size() || path.compare(0, buildDir.size(), buildDir) != 0)
        return std::string();
    size_t dot = 0;
    if (!HasProductShape(std::string_view(path).substr(buildDir.size()), &dot))
        return std::string();
    return path.substr(0, buildDir.size() + dot);
}

void CompileOrderReached(const std::string& target)
{
    Order().Reached(StemOfTarget(target));
}

bool CompileOrderIsMaking(const std::string& path)
{
    std::string disk = ExtprogDiskPath(path);
    size_t slash = disk.rfind('/');
    if (slash == std::string::npos || slash < 3)
        return false;
    // The build directory is taken from the path itself, by cutting the two digits before the last
    // slash; a file of another shape gives an empty stem and the answer false.
    std::string stem = CompileProductStem(disk, disk.substr(0, slash - 2));
    return !stem.empty() && Order().IsRunning(stem);
}

std::unique_ptr<CCompileJob> CompileOrderSubmit(std::unique_ptr<CCompileJob> job)
{
    return Order().Submit(std::move(job));
}

std::vector<std::unique_ptr<CCompileJob>> CompileOrderEnded(const std::string& target)
{
    // What the job wrote (a palette, a deleted binary) is asked for again.
    NoteBuildProductsChanged();
    return Order().Ended(StemOfTarget(target));
}

void CompileOrderWalkEnded()
{
    ForgetSourceStatus();
    std::vector<std::unique_ptr<CCompileJob>> cycle;
    std::vector<std::string> cycleText;
    // The lock is free again after this call, which the loops below need: CompileOrderEnded takes
    // it, and an inline job started here calls that as it ends.
    std::vector<std::unique_ptr<CCompileJob>> ready = Order().WalkEnded(&cycle, &cycleText);
    for (const std::string& text : cycleText)
        TavAppendMessage(TavFormat("  Error: these resources read each other's output: %s\n", text.c_str()));
    for (std::unique_ptr<CCompileJob>& job : cycle) {
        // Where its compile was asked for, as any job's report.
        job->FillReport(TavFormat("  %s: not compiled (dependency cycle)\n", job->m_ResourceName.c_str()));
        std::string target = ExtprogDiskPath(job->m_Target);
        unlink(target.c_str());
        // Null in an inline build without an open project. The job was never counted as started,
        // so no CompilationEnded is due.
        if (job->m_pCounters != nullptr)
            job->m_pCounters->CompilationFailed(job->m_ResourceID, job->m_ResourceName);
        // Their dependents may go now, like those of any failed job.
        for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(job->m_Target))
            ready.push_back(std::move(next));
    }
    // Started after the loop above has deleted the cycle's old targets, so that no released reader
    // picks up a stale one.
    for (std::unique_ptr<CCompileJob>& job : ready)
        StartHeldCompileJob(std::move(job));
}
