// Order between the compile jobs of one compile walk.
//
// Every file a resource's compile writes lies in the build directory under
// the resource's target name with some extension: "NN/bmp01000.bin" and the
// palette "NN/bmp01000.pal" belong to resource 1000. A job whose command line
// names such a file of another resource reads that resource's product, so it
// must not start before that resource is settled:
// - settled are resources whose job has ended, resources the walk passed
//   without starting a job (up to date, or refused before compiling), and,
//   once the walk has ended, every resource it never reached;
// - a job that names a product of an unsettled resource is held back and
//   started as soon as the last of them is settled: by the job that ends
//   last (on its worker, before it counts itself ended) or at the end of the
//   walk. Held jobs do not count against the limit of running jobs, so they
//   can never keep the walk from reaching the resource they wait for.
// At the end of the walk, held jobs that wait for each other (a cycle) are
// reported and fail without running; their old targets are deleted, so the
// next build tries them again. Inline (single-threaded) builds hold jobs in
// the same way and run them at the end of the walk, so both modes compile
// every resource after the resources it reads.
#pragma once

#include "TavTypes.h"

#include <memory>
#include <string>
#include <vector>

class CCompileJob;

// The part of `path` that names a resource in the build directory: the path
// without its extension when it has the shape "BUILD/NN/<name>NNNNN.<ext>"
// below `buildDir` (which ends with '/'), otherwise "".
std::string CompileProductStem(const std::string& path, const std::string& buildDir);

// The build directory of a target "BUILD/NN/<name>NNNNN.bin" ("" when the
// target has another shape).
std::string CompileBuildDirOf(const std::string& target);

// The walk passed the resource whose target is `target` and decided not to
// start a job for it (or is about to call CompileResource for it). Called
// by the up-to-date check of every resource type.
void CompileOrderReached(const std::string& target);

// The file is a product of a resource whose job this walk has started or
// holds (so it is about to change).
bool CompileOrderIsMaking(const std::string& path);

// Called by CompileResource with a new job. Returns null when the job is
// held back (it is then owned here and started later), otherwise the job
// itself, which the caller runs or starts now.
std::unique_ptr<CCompileJob> CompileOrderSubmit(std::unique_ptr<CCompileJob> job);

// A started job has ended; returns the held jobs that may start now (the
// caller counts and starts them). Called on the job's own thread.
std::vector<std::unique_ptr<CCompileJob>> CompileOrderEnded(const std::string& target);

// The compile walk has ended: reports and fails the cycles, runs (inline)
// or starts (multithreaded) every held job that may go, and leaves the rest
// to the jobs they wait for. Called on the user-interface thread by every
// command that walks the tree for compiling.
void CompileOrderWalkEnded();
