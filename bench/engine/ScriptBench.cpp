// Statements per second of the script engine on loops of one kind of statement
// each (assignment, arithmetic, IF, GOTO, GOSUB, string joining, and a mix),
// and the same loops in lua5.4 in the same run; each pair counts the same
// statements per iteration. Besides the benchmarks:
//   bench_engine --script-growth   scripts of 1x, 10x and 100x the length:
//                                  preparation, first and second run, memory
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

// Heap accounting for the memory figures: bytes held now and the peak since
// the last reset, counted only while switched on.
namespace heap {
std::atomic<bool> counting{false};
std::atomic<long> held{0};
std::atomic<long> peak{0};

void Reset()
{
    held = 0;
    peak = 0;
}
}  // namespace heap

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (heap::counting.load(std::memory_order_relaxed)) {
        long now = heap::held += static_cast<long>(malloc_usable_size(p));
        long top = heap::peak.load(std::memory_order_relaxed);
        while (now > top && !heap::peak.compare_exchange_weak(top, now)) {
        }
    }
    return p;
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    if (p && heap::counting.load(std::memory_order_relaxed))
        heap::held -= static_cast<long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}

namespace {

// One loop: the script's body between "LOOP:" and the loop's end (i counts,
// n is the iteration count), the same statements for lua5.4 with locals, and
// the statements one iteration runs in both.
struct Loop {
    const char* name;
    const char* script;  // ends with "i += 1; IF i < n THEN GOTO LOOP; IFEND", added below
    const char* lua;     // ends with "i = i + 1 if i < n then goto loop end", added below
    const char* subroutines;
    double statements;  // per iteration, the three closing statements included
};

const Loop LOOPS[] = {
    {"assign", "a = i; b = a; c = 5; d = c;", "a = i b = a c = 5 d = c", "", 4 + 3},
    {"arith", "x = i * 3; y = x + i; z = y / 7; w = z - x; w *= 2;",
     "x = i * 3 y = x + i z = y // 7 w = z - x w = w * 2", "", 5 + 3},
    {"if", "IF i < 0 THEN a = 1; IFEND IF i == -1 THEN a = 2; IFELSE b = i; IFEND IF i >= 0 THEN c = i; IFEND",
     "if i < 0 then a = 1 end if i == -1 then a = 2 else b = i end if i >= 0 then c = i end", "", 5 + 3},
    {"goto", "GOTO A; A: GOTO B; B: GOTO C; C:", "goto a ::a:: goto b ::b:: goto c ::c::", "", 3 + 3},
    {"gosub", "GOSUB S; GOSUB S;", "s() s()", "S: x += 1; RETURN;", 6 + 3},
    {"string", "PRINT \"item\" name i;", "sink('\"item\" ' .. name .. i)", "", 1 + 3},
    {"mixed", "q = i / 3; q *= 3; m = i - q; IF m == 0 THEN c += 1; IFEND",
     "q = i // 3 q = q * 3 m = i - q if m == 0 then c = c + 1 end", "", 4 + 1.0 / 3 + 3},
};

std::string ScriptOf(const Loop& loop, long iterations)
{
    return std::string("BEGIN;\nSTART:\ni = 0; x = 0; name = \"word\";\nLOOP:\n") + loop.script +
           "\ni += 1;\nIF i < " + std::to_string(iterations) + " THEN GOTO LOOP; IFEND\nRETURN i;\n" +
           loop.subroutines + "\nEND;";
}

std::string LuaOf(const Loop& loop, long iterations)
{
    return std::string("local i, x, a, b, c, d, y, z, w, q, m = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"
                       "local name = 'word'\nlocal function s() x = x + 1 return end\n"
                       "local function sink(line) end\n::loop::\n") +
           loop.lua + "\ni = i + 1\nif i < " + std::to_string(iterations) + " then goto loop end\nassert(i == " +
           std::to_string(iterations) + ")\n";
}

void Discard(const char*, void*) {}

void BM_Script(benchmark::State& state, const Loop& loop)
{
    const long iterations = state.range(0);
    std::string text = ScriptOf(loop, iterations);
    for (auto _ : state) {
        QelVariableList list;
        QelScriptEngine engine;
        engine.CreateFromText(text);
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&Discard, nullptr);
        engine.SetStatementBudget(UINT64_MAX);
        engine.Gosub("START", true);
        int n = engine.NextCommand();
        if (n != 0 || engine.GetReturnValue() != iterations)
            state.SkipWithError("wrong result");
    }
    state.counters["statements/s"] = benchmark::Counter(
        loop.statements * static_cast<double>(iterations) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// lua5.4 running the same loop; the process start is part of the time (about
// a millisecond against a run of hundreds).
void BM_Lua(benchmark::State& state, const Loop& loop)
{
    const long iterations = state.range(0);
    std::string code = LuaOf(loop, iterations);
    for (auto _ : state) {
        const char* argv[] = {"lua5.4", "-e", code.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "lua5.4", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("lua5.4 not found");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("lua5.4 failed");
    }
    state.counters["statements/s"] = benchmark::Counter(
        loop.statements * static_cast<double>(iterations) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Straight-line scripts of 1,000, 10,000 and 100,000 blocks of four
// statements over 18 variables, run three times: the first run reads every
// statement, the others run them from memory. Best of five; heap in bytes.
int ScriptGrowth()
{
    std::printf("| blocks | statements | text (bytes) | prepare (ms) | first run (ns/statement) | "
                "second run (ns/statement) | third run (ns/statement) | heap after prepare | heap after runs | peak heap | "
                "heap per text byte |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int blocks : {1000, 10000, 100000}) {
        std::string text = "BEGIN;\nSTART:\n";
        for (int k = 0; k < blocks; ++k) {
            std::string v = "v" + std::to_string(k % 16);
            text += v + " = " + std::to_string(k) + "; s += " + v + "; IF s > 0 THEN t += 1; IFEND\n";
        }
        text += "RETURN s;\nEND;";
        const double statements = 4.0 * blocks;
        double prepare = 1e9, runs[3] = {1e9, 1e9, 1e9};
        long afterPrepare = 0, afterRuns = 0, peak = 0;
        for (int round = 0; round < 5; ++round) {
            heap::Reset();
            heap::counting = true;
            {
                QelVariableList list;
                QelScriptEngine engine;
                long base = heap::held;
                auto start = std::chrono::steady_clock::now();
                engine.CreateFromText(text);
                prepare = std::min(prepare, Seconds(start));
                afterPrepare = heap::held - base;
                engine.SetVariableList(&list, false);
                engine.SetStatementBudget(UINT64_MAX);
                for (double& best : runs) {
                    start = std::chrono::steady_clock::now();
                    engine.Gosub("START", true);
                    if (engine.NextCommand() != 0 || engine.HasFailed()) {
                        std::fprintf(stderr, "the growth script failed\n");
                        return 1;
                    }
                    best = std::min(best, Seconds(start));
                }
                afterRuns = heap::held - base;  // the engine's and the list's
                peak = heap::peak - base;
            }
            heap::counting = false;
        }
        std::printf("| %d | %.0f | %zu | %.2f | %.1f | %.1f | %.1f | %ld | %ld | %ld | %.1f |\n", blocks, statements,
                    text.size(), prepare * 1e3, runs[0] * 1e9 / statements, runs[1] * 1e9 / statements,
                    runs[2] * 1e9 / statements, afterPrepare,
                    afterRuns, peak, static_cast<double>(afterRuns) / static_cast<double>(text.size()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--script-growth") == 0)
        return ScriptGrowth();
    for (const Loop& loop : LOOPS) {
        benchmark::RegisterBenchmark((std::string("BM_Script/") + loop.name).c_str(), BM_Script, loop)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_Lua/") + loop.name).c_str(), BM_Lua, loop)
            ->Arg(10000000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
