// The compile step: an outside compiler turns a resource's source into a
// binary, which is then stamped with the link header.
#pragma once

#include "Extprog/LaunchProgram.h"
#include "TavTypes.h"

#include <memory>
#include <string>

class CCompileCounters;

// One pending compilation. CompileResource creates it; it ends with its job.
class CCompileJob {
public:
    CCompileJob(const std::string& compiler, const std::string& commandLine, const std::string& errorFile,
                const std::string& target, int resourceID, const std::string& resourceName);

    // The job: create the target's directory chain, delete the old target,
    // run the compiler on a temporary file beside the target and wait for
    // it, write the link header and the output onto the target through a
    // rename (the binary appears complete or not at all). Everything it has
    // to say goes into `report`, which is shown where the job's
    // CompileResource call stood. Success only when the compiler ran, exited
    // with status 0 and wrote its output, and the binary was stamped; a
    // failed job leaves no target, shows what the compiler wrote and why the
    // job failed, and ends with "  NAME: compilation failed". With the
    // project's verbose switch the compiler's output is shown after a
    // success too. A binary made is stamped with what made it
    // (WriteCompileStamp with CompileSettings of its ID, name and command
    // line, and the project folder it was made in).
    enumOK Run(std::string& report);
    // Puts the report in the job's place (once); a job that ends without
    // one leaves its place empty, so the message view never waits for it.
    void FillReport(const std::string& report);
    ~CCompileJob();
    CCompileJob(const CCompileJob&) = delete;
    CCompileJob& operator=(const CCompileJob&) = delete;

    std::string m_Compiler;
    std::string m_CommandLine;
    std::string m_ErrorFile;  // carried, not read
    std::string m_Target;
    int m_ResourceID;
    std::string m_ResourceName;
    // The folder of the project file, which the stamp names ("": none).
    std::string m_ProjectFolder;
    int m_OnWorker = 0;

    // Taken on the user-interface thread when the job is created, so that a
    // worker never reads the project.
    CLaunchContext m_LaunchContext;
    // The counters a worker job counts itself ended on; they wait for it.
    CCompileCounters* m_pCounters = nullptr;
    // The place of the job's report in the message view's order
    // (TavReserveAsyncPlace), taken when CompileResource is called.
    int m_ReportPlace = -1;

private:
    enumOK RunCaptured(std::string& report);
};

// Runs the compiler inline (returning the job's result) or, with
// "Multithreaded" on, on a worker thread (CompileWorkers.h; returning success once
// the job is started; at most six jobs per processor run at once, further
// calls wait, and the first wait of a call shows "." on the status line).
// Either way the job's report appears in the message view where this call
// stood, and a job that fails after the call returned (on a worker, or held
// back) is counted with its counters (CCompileCounters::TakeFailedJobs). The
// compiler, the target and the error file must not contain '"'. The stamp
// of the binary names `projectFolder` (UpToDate.h).
enumOK CompileResource(const std::string& compiler, const std::string& commandLine, const std::string& errorFile,
                       const std::string& target, int resourceID, const std::string& resourceName,
                       const std::string& projectFolder = std::string());

// Runs (inline) or starts (on a worker) a job that was held back until the
// resources it reads were made; its failure counts in its counters.
void StartHeldCompileJob(std::unique_ptr<CCompileJob> job);
