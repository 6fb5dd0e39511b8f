#include "Extprog/CompileResource.h"

#include "Extprog/BuildHost.h"
#include "Extprog/CommandLine.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/LinkHeader.h"
#include "TavApi.h"
#include "TavFormat.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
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
    if (LaunchProgram(m_Compiler, m_CommandLine, 0, 1, m_LaunchContext) != TAV_SUCCESS)
        return TAV_FAILURE;
    if (PrependWithLinkHeader(m_Target, m_ResourceID, m_ResourceName) != TAV_SUCCESS) {
        TavAsyncMessage(TavFormat("    Could not add link-header to '%s'\n", m_Target.c_str()));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

namespace {

void RunOnWorker(std::unique_ptr<CCompileJob> job)
{
    CCompileCounters* counters = job->m_pCounters;
    try {
        if (job->Run() != TAV_SUCCESS)
            counters->CompilationFailed();
    } catch (...) {
        // Out of memory inside the job: it ends like any failed job, counted.
        counters->CompilationFailed();
    }
    job.reset();
    // The last touch of anything shared: after this the counters may balance
    // and their owner may go.
    counters->CompilationEnded();
}

}  // namespace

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
    if (!host.IsMultithreaded())
        return job->Run();

    const int processors = static_cast<int>(std::max(1u, host.GetProcessorCount()));
    if (!host.IsProjectOpen())
        return TAV_FAILURE;
    CCompileCounters& counters = host.GetCompileCounters();
    bool announced = false;
    while (counters.CompilationsPending() >= 6 * processors) {
        if (!announced) {
            TavAppendMessage(".");
            announced = true;
        }
        counters.WaitWhilePendingAtLeast(6 * processors, std::chrono::milliseconds(50));
    }
    counters.CompilationStarted();
    job->m_OnWorker = 1;
    job->m_pCounters = &counters;
    try {
        std::thread(RunOnWorker, std::move(job)).detach();
    } catch (const std::system_error&) {
        counters.CompilationEnded();
        TavAppendMessage("  Error: cannot launch compile thread\n");
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}
