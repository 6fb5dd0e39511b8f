#include "Extprog/CompileResource.h"

#include "Extprog/BuildHost.h"
#include "Extprog/CommandLine.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "TavApi.h"
#include "TavFormat.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

CCompileJob::CCompileJob(const std::string& compiler, const std::string& commandLine, const std::string& errorFile,
                         const std::string& target, int resourceID, const std::string& resourceName)
    : m_Compiler(compiler),
      m_CommandLine(commandLine),
      m_ErrorFile(errorFile),
      m_Target(target),
      m_ResourceID(resourceID),
      m_ResourceName(resourceName)
{
}

namespace {

// An empty file of a unique name beside the target, created exclusively
// (".NAME.XXXXXX.EXT", the target's extension kept for the compiler); ""
// when none can be made.
std::string CreateTemporaryBeside(const std::string& target)
{
    std::string dir = ExtprogDirectoryPart(target);
    std::string name = target.substr(dir.size());
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::string pattern = dir + "." + name.substr(0, name.size() - extension.size()) + ".XXXXXX" + extension;
    int fd = mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0)
        return std::string();
    close(fd);
    return pattern;
}

}  // namespace

enumOK CCompileJob::Run()
{
    std::string target = ExtprogDiskPath(m_Target);
    std::string dir = ExtprogDirectoryPart(target);
    if (!dir.empty())
        ExtprogCreateDirectory(dir, TavAsyncMessage);
    if (unlink(target.c_str()) != 0 && errno != ENOENT) {
        TavAsyncMessage(TavFormat("  Could not delete '%s': %s\n", m_Target.c_str(), std::strerror(errno)));
        return TAV_FAILURE;
    }
    // The compiler writes a temporary file beside the target in its place;
    // the stamped binary is renamed onto the target, so a kill leaves the
    // binary complete or absent. A command line that does not name the
    // target leaves the compiler writing the target itself.
    std::vector<std::string> args = SplitCommandLine(m_CommandLine);
    if (args.empty())
        args.push_back(m_Compiler);
    std::string temporary = CreateTemporaryBeside(target);
    bool named = false;
    for (size_t i = 1; i < args.size() && !temporary.empty(); ++i) {
        if (ExtprogDiskPath(args[i]) == target) {
            args[i] = temporary;
            named = true;
        }
    }
    if (!named && !temporary.empty()) {
        unlink(temporary.c_str());
        temporary.clear();
    }
    enumOK result = LaunchProgramArgs(m_Compiler, std::move(args), m_CommandLine, 0, 1, m_LaunchContext);
    if (result == TAV_SUCCESS) {
        result = named ? ExtprogWriteStamped(temporary, target, target, m_ResourceID, m_ResourceName, true)
                       : PrependWithLinkHeader(m_Target, m_ResourceID, m_ResourceName);
        if (result != TAV_SUCCESS)
            TavAsyncMessage(TavFormat("    Could not add link-header to '%s'\n", m_Target.c_str()));
    }
    if (named) {
        unlink(temporary.c_str());
        AdoptCompilerDepfile(temporary, target, result == TAV_SUCCESS);
    }
    return result;
}

namespace {

void RunOnWorker(std::unique_ptr<CCompileJob> job)
{
    CCompileCounters* counters = job->m_pCounters;
    const std::string target = job->m_Target;
    try {
        if (job->Run() != TAV_SUCCESS)
            counters->CompilationFailed();
    } catch (...) {
        // Out of memory inside the job: it ends like any failed job, counted.
        counters->CompilationFailed();
    }
    job.reset();
    // Jobs that read this one's products start before it counts itself
    // ended, so the counters never balance while one of them is left.
    for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(target))
        StartHeldCompileJob(std::move(next));
    // The last touch of anything shared: after this the counters may balance
    // and their owner may go.
    counters->CompilationEnded();
}

// Runs an inline job and then the held jobs it lets go.
enumOK RunInline(std::unique_ptr<CCompileJob> job)
{
    const std::string target = job->m_Target;
    enumOK result = job->Run();
    job.reset();
    for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(target))
        StartHeldCompileJob(std::move(next));
    return result;
}

}  // namespace

void StartHeldCompileJob(std::unique_ptr<CCompileJob> job)
{
    CCompileCounters* counters = job->m_pCounters;
    if (job->m_OnWorker == 0) {
        if (RunInline(std::move(job)) != TAV_SUCCESS && counters != nullptr)
            counters->CompilationFailed();
        return;
    }
    counters->CompilationStarted();
    try {
        std::thread(RunOnWorker, std::move(job)).detach();
    } catch (const std::system_error&) {
        counters->CompilationFailed();
        counters->CompilationEnded();
        TavAsyncMessage("  Error: cannot launch compile thread\n");
    }
}

enumOK CompileResource(const std::string& compiler, const std::string& commandLine, const std::string& errorFile,
                       const std::string& target, int resourceID, const std::string& resourceName)
{
    TavProcessMessages();
    for (const std::string* name : {&compiler, &target, &errorFile}) {
        if (name->find('"') != std::string::npos) {
            TavAppendMessage(QuotedNameRefusal(*name));
            return TAV_FAILURE;
        }
    }
    CBuildHost& host = GetBuildHost();
    auto job = std::make_unique<CCompileJob>(compiler, commandLine, errorFile, target, resourceID, resourceName);
    job->m_LaunchContext = CurrentLaunchContext();
    if (!host.IsMultithreaded()) {
        if (host.IsProjectOpen())
            job->m_pCounters = &host.GetCompileCounters();
        // A held job runs when what it reads is made; it counts its failure.
        job = CompileOrderSubmit(std::move(job));
        return job == nullptr ? TAV_SUCCESS : RunInline(std::move(job));
    }

    const int processors = static_cast<int>(std::max(1u, host.GetProcessorCount()));
    if (!host.IsProjectOpen())
        return TAV_FAILURE;
    CCompileCounters& counters = host.GetCompileCounters();
    job->m_OnWorker = 1;
    job->m_pCounters = &counters;
    // A held job waits outside the limit below: it must never keep the walk
    // from reaching the resource whose product it reads.
    job = CompileOrderSubmit(std::move(job));
    if (job == nullptr)
        return TAV_SUCCESS;
    bool announced = false;
    while (counters.CompilationsPending() >= 6 * processors) {
        if (!announced) {
            TavAppendMessage(".");
            announced = true;
        }
        counters.WaitWhilePendingAtLeast(6 * processors, std::chrono::milliseconds(50));
    }
    counters.CompilationStarted();
    try {
        std::thread(RunOnWorker, std::move(job)).detach();
    } catch (const std::system_error&) {
        for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(target))
            StartHeldCompileJob(std::move(next));
        counters.CompilationEnded();
        TavAppendMessage("  Error: cannot launch compile thread\n");
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}
