// The threads compile jobs run on. They are kept for the life of the
// process: a build of thousands of quick compiles (most of them taken from the
// compile cache) starts a thread only when every kept one is busy.
#pragma once

#include <memory>

class CCompileJob;

using CompileWorkFn = void (*)(std::unique_ptr<CCompileJob> job);

// Runs `work(job)` on a kept thread that is idle, or on a new one. Throws
// std::system_error when no thread is idle and none can be started; the job
// is then gone, as with a thread that could not be started.
void RunOnCompileWorker(CompileWorkFn work, std::unique_ptr<CCompileJob> job);
