#include "Extprog/CompileResource.h"

#include "Extprog/BuildHost.h"
#include "Extprog/CommandLine.h"
#include "Extprog/CompileCache.h"
#include "Extprog/CompileCacheHitRecord.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/CompileRecording.h"
#include "Extprog/CompileWorkers.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/stat.h>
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

CCompileJob::~CCompileJob()
{
    FillReport(std::string());
}

void CCompileJob::FillReport(const std::string& report)
{
    if (m_ReportPlace < 0)
        return;
    TavFillAsyncPlace(m_ReportPlace, report);
    m_ReportPlace = -1;
}

namespace {

// The compiler's output as message lines: four blanks in front, a line of
// more than 78 characters split, an unended last line ended; control
// characters other than the tab show as '?', carriage returns are dropped.
std::string IndentedOutput(const CProgramOutcome& outcome)
{
    std::string text;
    if (outcome.m_OutputBytes > outcome.m_Output.size())
        text += TavFormat("    (%zu bytes of earlier output left out)\n", outcome.m_OutputBytes - outcome.m_Output.size());
    std::string line;
    for (char c : outcome.m_Output) {
        if (c == '\r')
            continue;
        if (c == '\n' || line.size() >= 78) {
            text += "    " + line + "\n";
            line.clear();
            if (c == '\n')
                continue;
        }
        line.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c);
    }
    if (!line.empty())
        text += "    " + line + "\n";
    return text;
}

// Why a compiler that ran did not give a binary; "" when it did. `output` is
// the file it was to write; when it is a temporary file made for it
// beforehand, an empty one counts as not written.
std::string CompilerVerdict(const CCompileJob& job, const CProgramOutcome& outcome, const std::string& output,
                            bool emptyIsMissing)
{
    // Named as it was run: "lexbake", not the "lexbake.exe" of the settings.
    const std::string& compiler = outcome.m_Program.empty() ? job.m_Compiler : outcome.m_Program;
    if (outcome.m_Exited && outcome.m_ExitStatus != 0)
        return TavFormat("  Error: %s exited with status %d\n", compiler.c_str(), outcome.m_ExitStatus);
    if (!outcome.m_Exited && outcome.m_Signal != 0) {
        const char* name = strsignal(outcome.m_Signal);
        return TavFormat("  Error: %s was killed by signal %d (%s)\n", compiler.c_str(), outcome.m_Signal,
                         name != nullptr ? name : "unknown");
    }
    if (!outcome.m_Exited)
        return TavFormat("  Error: %s could not be waited for\n", compiler.c_str());
    struct stat st;
    if (stat(output.c_str(), &st) != 0 || (emptyIsMissing && st.st_size == 0))
        return TavFormat("  Error: %s wrote no binary '%s'\n", compiler.c_str(), job.m_Target.c_str());
    return std::string();
}

std::string FailedLine(const std::string& resourceName)
{
    return TavFormat("  %s: compilation failed\n", resourceName.c_str());
}

}  // namespace

enumOK CCompileJob::Run(std::string& report)
{
    enumOK result = TAV_FAILURE;
    try {
        CTavMessageCapture capture(report);
        result = RunCaptured(report);
    } catch (...) {
        // Out of memory inside the job: it ends like any failed job.
        result = TAV_FAILURE;
    }
    if (result != TAV_SUCCESS)
        report += FailedLine(m_ResourceName);
    return result;
}

enumOK CCompileJob::RunCaptured(std::string& report)
{
    std::string target = ExtprogDiskPath(m_Target);
    std::string dir = ExtprogDirectoryPart(target);
    if (!dir.empty())
        ExtprogCreateDirectory(dir, TavAsyncMessage);
    // What compiles that were killed left here goes first.
    ExtprogSweepDeadTemporaries(dir);
    if (unlink(target.c_str()) != 0 && errno != ENOENT) {
        TavAsyncMessage(TavFormat("  Could not delete '%s': %s\n", m_Target.c_str(), std::strerror(errno)));
        return TAV_FAILURE;
    }
    // The stamp of the binary just deleted goes with it: a compile taken from
    // the cache writes none while the build log holds its record, and a stamp
    // left from before must not speak for a binary it did not see made.
    unlink((target + ".cmd").c_str());
    // The compiler writes a temporary file beside the target in its place;
    // the stamped binary is renamed onto the target, so a kill leaves the
    // binary complete or absent. A command line that does not name the
    // target leaves the compiler writing the target itself.
    std::vector<std::string> args = SplitCommandLine(m_CommandLine);
    if (args.empty())
        args.push_back(m_Compiler);
    // A compile made before, here or elsewhere, comes from the cache; its
    // messages show as the compiler's would.
    CCachedCompile cached(m_Compiler, args, target, m_ResourceID, m_ResourceName);
    {
        CProgramOutcome restored;
        if (cached.Restore(restored.m_Output)) {
            restored.m_OutputBytes = restored.m_Output.size();
            if (m_LaunchContext.m_Verbose || restored.m_Output.find(": warning: ") != std::string::npos)
                report += IndentedOutput(restored);
            RecordCacheHit(target, cached.RestoredStatus(), cached.RestoredDepfile(),
                           CompileSettings(m_ResourceID, m_ResourceName, m_CommandLine), m_ProjectFolder);
            return TAV_SUCCESS;
        }
    }
    std::string temporary = ExtprogCreateCompileTemporary(target);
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
    CProgramOutcome outcome;
    enumOK result =
        LaunchProgramArgs(m_Compiler, std::move(args), m_CommandLine, 0, 1, m_LaunchContext, &outcome);
    // What the compiler says about the file it writes names the target, not
    // the temporary file in its place.
    if (named) {
        const size_t kept = outcome.m_Output.size();
        for (size_t at = 0; (at = outcome.m_Output.find(temporary, at)) != std::string::npos; at += m_Target.size())
            outcome.m_Output.replace(at, temporary.size(), m_Target);
        outcome.m_OutputBytes = outcome.m_OutputBytes - kept + outcome.m_Output.size();
    }
    if (result != TAV_SUCCESS) {
        if (outcome.m_Started)
            report += IndentedOutput(outcome);
    } else {
        // A compiler that failed may have written a part of its output:
        // nothing of it is stamped, so the next build compiles it again.
        std::string verdict = CompilerVerdict(*this, outcome, named ? temporary : target, named);
        // A compiler's warnings stand under the resource's line also when it succeeded.
        if (!verdict.empty() || m_LaunchContext.m_Verbose || outcome.m_Output.find(": warning: ") != std::string::npos)
            report += IndentedOutput(outcome);
        if (!verdict.empty()) {
            report += verdict;
            result = TAV_FAILURE;
        } else {
            result = named ? ExtprogWriteStamped(temporary, target, target, m_ResourceID, m_ResourceName, true)
                           : PrependWithLinkHeader(m_Target, m_ResourceID, m_ResourceName);
            if (result != TAV_SUCCESS)
                TavAsyncMessage(TavFormat("    Could not add link-header to '%s'\n", m_Target.c_str()));
        }
    }
    if (result != TAV_SUCCESS) {
        unlink(target.c_str());
        unlink((target + ".cmd").c_str());
    }
    bool wroteDepfile = false;
    if (named) {
        unlink(temporary.c_str());
        struct stat st;
        wroteDepfile = stat((temporary + ".d").c_str(), &st) == 0;
        AdoptCompilerDepfile(temporary, target, result == TAV_SUCCESS);
    }
    // Once the binary and its depfile are in place: the record lists the
    // files the depfile names.
    if (result == TAV_SUCCESS)
        RecordCompileDone(target, CompileSettings(m_ResourceID, m_ResourceName, m_CommandLine), m_ProjectFolder);
    if (result == TAV_SUCCESS)
        cached.Store(outcome.m_Output, wroteDepfile ? target + ".d" : std::string());
    return result;
}

namespace {

void RunOnWorker(std::unique_ptr<CCompileJob> job)
{
    CCompileCounters* counters = job->m_pCounters;
    const std::string target = job->m_Target;
    std::string report;
    if (job->Run(report) != TAV_SUCCESS)
        counters->CompilationFailed(job->m_ResourceID, job->m_ResourceName);
    job->FillReport(report);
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
    std::string report;
    enumOK result = job->Run(report);
    job->FillReport(report);
    job.reset();
    for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(target))
        StartHeldCompileJob(std::move(next));
    return result;
}

}  // namespace

void StartHeldCompileJob(std::unique_ptr<CCompileJob> job)
{
    CCompileCounters* counters = job->m_pCounters;
    const int id = job->m_ResourceID;
    const std::string name = job->m_ResourceName;
    if (job->m_OnWorker == 0) {
        if (RunInline(std::move(job)) != TAV_SUCCESS && counters != nullptr)
            counters->CompilationFailed(id, name);
        return;
    }
    counters->CompilationStarted();
    try {
        RunOnCompileWorker(RunOnWorker, std::move(job));
    } catch (const std::system_error&) {
        counters->CompilationFailed(id, name);
        // The job went with the start that failed and left its place empty.
        TavAsyncMessage("  Error: cannot launch compile thread\n" + FailedLine(name));
        counters->CompilationEnded();
    }
}

enumOK CompileResource(const std::string& compiler, const std::string& commandLine, const std::string& errorFile,
                       const std::string& target, int resourceID, const std::string& resourceName,
                       const std::string& projectFolder)
{
    TavProcessMessages();
    for (const std::string* name : {&compiler, &target, &errorFile}) {
        if (name->find('"') != std::string::npos) {
            TavAppendMessage(QuotedNameRefusal(*name) + FailedLine(resourceName));
            return TAV_FAILURE;
        }
    }
    if (RecordCompile({compiler, commandLine, std::string(), target, resourceID, resourceName}))
        return TAV_SUCCESS;
    CBuildHost& host = GetBuildHost();
    auto job = std::make_unique<CCompileJob>(compiler, commandLine, errorFile, target, resourceID, resourceName);
    job->m_LaunchContext = CurrentLaunchContext();
    job->m_ProjectFolder = projectFolder;
    if (!host.IsMultithreaded()) {
        if (host.IsProjectOpen())
            job->m_pCounters = &host.GetCompileCounters();
        // Its report stands here, also when it is held back and runs later.
        job->m_ReportPlace = TavReserveAsyncPlace();
        // A held job runs when what it reads is made; it counts its failure.
        job = CompileOrderSubmit(std::move(job));
        return job == nullptr ? TAV_SUCCESS : RunInline(std::move(job));
    }

    const int processors = static_cast<int>(std::max(1u, host.GetProcessorCount()));
    if (!host.IsProjectOpen()) {
        TavAppendMessage(FailedLine(resourceName));
        return TAV_FAILURE;
    }
    CCompileCounters& counters = host.GetCompileCounters();
    job->m_OnWorker = 1;
    job->m_pCounters = &counters;
    job->m_ReportPlace = TavReserveAsyncPlace();
    // A held job waits outside the limit below: it must never keep the walk
    // from reaching the resource whose product it reads.
    job = CompileOrderSubmit(std::move(job));
    if (job == nullptr)
        return TAV_SUCCESS;
    // The wait is shown on the status line, not in the message view: the
    // view reads the same whether jobs run one by one or side by side.
    bool announced = false;
    while (counters.CompilationsPending() >= 6 * processors) {
        if (!announced) {
            TavGetUserInterface().SetStatusText(".");
            announced = true;
        }
        counters.WaitWhilePendingAtLeast(6 * processors, std::chrono::milliseconds(50));
    }
    counters.CompilationStarted();
    try {
        RunOnCompileWorker(RunOnWorker, std::move(job));
    } catch (const std::system_error&) {
        // The job went with the start that failed and left its place empty.
        TavAsyncMessage("  Error: cannot launch compile thread\n" + FailedLine(resourceName));
        for (std::unique_ptr<CCompileJob>& next : CompileOrderEnded(target))
            StartHeldCompileJob(std::move(next));
        counters.CompilationEnded();
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}
