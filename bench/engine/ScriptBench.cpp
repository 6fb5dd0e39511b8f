// Statements per second of the script engine on a loop-heavy script (a counter,
// an IF on a modulo, an addition), and the same loop in lua5.4 in the same run.
// Both count the same statements per iteration (7 1/3).
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr double STATEMENTS_PER_ITERATION = 7.0 + 1.0 / 3.0;

std::string ScriptLoop(long iterations)
{
    return "BEGIN;\nSTART:\ni = 0;\nc = 0;\nLOOP:\ni += 1;\nq = i / 3;\nq *= 3;\nm = i - q;\n"
           "IF m == 0 THEN\n  c += 1;\nIFEND\nIF i < " +
           std::to_string(iterations) + " THEN GOTO LOOP; IFEND\nRETURN c;\nEND;";
}

std::string LuaLoop(long iterations)
{
    return "local i, c, q, m = 0, 0, 0, 0\n::loop::\ni = i + 1\nq = i // 3\nq = q * 3\nm = i - q\n"
           "if m == 0 then c = c + 1 end\nif i < " +
           std::to_string(iterations) + " then goto loop end\nassert(c == " + std::to_string(iterations / 3) + ")\n";
}

void BM_ScriptLoop(benchmark::State& state)
{
    const long iterations = state.range(0);
    std::string text = ScriptLoop(iterations);
    for (auto _ : state) {
        QelVariableList list;
        QelScriptEngine engine;
        engine.CreateFromText(text);
        engine.SetVariableList(&list, false);
        engine.SetStatementBudget(UINT64_MAX);
        engine.Gosub("START", true);
        int n = engine.NextCommand();
        if (n != 0 || engine.GetReturnValue() != iterations / 3)
            state.SkipWithError("wrong result");
    }
    state.counters["statements/s"] =
        benchmark::Counter(STATEMENTS_PER_ITERATION * static_cast<double>(iterations) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLoop)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// lua5.4 running the equivalent loop; the process start is part of the time
// (about a millisecond against a run of hundreds).
void BM_LuaLoop(benchmark::State& state)
{
    const long iterations = state.range(0);
    std::string code = LuaLoop(iterations);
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
    state.counters["statements/s"] =
        benchmark::Counter(STATEMENTS_PER_ITERATION * static_cast<double>(iterations) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LuaLoop)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
