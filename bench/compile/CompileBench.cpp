// Runs N compile jobs through CompileResource with "Multithreaded" on and
// waits until all of them have ended.
//
//   compile_bench COMPILER OUTDIR JOBS BURN_MS [PROCESSORS]
//
// Each job runs `COMPILER --burn BURN_MS OUTDIR/<i>.bin` and stamps the result
// with the link header. PROCESSORS (default: the machine's) sets the worker
// limit of six per processor.
#include "Extprog/BuildHost.h"
#include "Extprog/CompileResource.h"
#include "TavApi.h"
#include "TavFormat.h"
#include "TavScriptedUi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class CBenchHost : public CBuildHost {
public:
    bool IsProjectOpen() const override { return true; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override { return false; }
    bool IsMultithreaded() const override { return true; }
    bool IsUserAdmin() const override { return false; }
    unsigned GetProcessorCount() const override
    {
        return m_Processors ? m_Processors : CBuildHost::GetProcessorCount();
    }
    unsigned m_Processors = 0;
    CCompileCounters m_Counters;
};

}  // namespace

constexpr const char* kUsage =
    "usage: compile_bench COMPILER OUTDIR JOBS BURN_MS [PROCESSORS]\n"
    "Runs JOBS compiles of COMPILER --burn BURN_MS OUTDIR/N.bin through the multithreaded\n"
    "compile step and waits for all of them.\n";

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 5 || argc > 6 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string compiler = argv[1];
    const std::string outDir = argv[2];
    const int jobs = std::atoi(argv[3]);
    const int burn = std::atoi(argv[4]);
    CTavScriptedUi ui;  // the message view: kept, not shown
    CBenchHost host;
    if (argc > 5)
        host.m_Processors = static_cast<unsigned>(std::atoi(argv[5]));
    SetBuildHost(&host);
    int failed = 0;
    for (int i = 0; i < jobs; ++i) {
        std::string target = TavFormat("%s/%d.bin", outDir.c_str(), i);
        std::string line = TavFormat("%s --burn %d %s", compiler.c_str(), burn, target.c_str());
        if (CompileResource(compiler, line, "", target, 1000 + i, "BENCH") != TAV_SUCCESS)
            ++failed;
    }
    host.m_Counters.WaitUntilDone();
    TavProcessMessages();
    SetBuildHost(nullptr);
    if (failed != 0 || ui.Messages().find("Cannot") != std::string::npos) {
        std::fprintf(stderr, "compile_bench: %d jobs failed\n%s", failed, ui.Messages().c_str());
        return 1;
    }
    return 0;
}
