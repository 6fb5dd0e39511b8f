#include "Extprog/CompileCache.h"
#include "Extprog/CompileResource.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "ExtprogFixture.h"
#include "TavFormat.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace {

// Children of this process that have ended but were not reaped.
int ZombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

// Polls a condition that a separate process brings about; gives up after 20 s.
template <typename F>
bool Eventually(F condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

using ThreadedCompileTest = ExtprogTest;

TEST_F(ThreadedCompileTest, WorkerJobsReturnAtOnceAndTheCountersBalance)
{
    m_Host.m_Multithreaded = true;
    const std::string gate = Path("gate");
    const int jobs = 8;
    for (int i = 0; i < jobs; ++i) {
        const std::string target = Path("b/" + std::to_string(i) + "/t.bin");
        EXPECT_EQ(CompileResource(Compiler(), Compiler() + " --wait-for " + gate + " " + target, "", target, 1000 + i,
                                  "T"),
                  TAV_SUCCESS);
    }
    // Every job is still waiting for the gate: started, none ended.
    EXPECT_EQ(m_Host.m_Counters.CompilationsPending(), jobs);
    EXPECT_EQ(m_Host.m_Counters.CompilationsDone(), 0);
    WriteAll(gate, "");
    m_Host.m_Counters.WaitUntilDone();
    EXPECT_EQ(m_Host.m_Counters.GetStarted(), jobs);
    EXPECT_EQ(m_Host.m_Counters.GetEnded(), jobs);
    for (int i = 0; i < jobs; ++i) {
        CLinkedBinary binary;
        ASSERT_EQ(ReadLinkedBinary(Path("b/" + std::to_string(i) + "/t.bin"), &binary), LinkedBinaryStatus::ok);
        EXPECT_EQ(binary.m_Header.m_ResourceID, static_cast<uint32_t>(1000 + i));
    }

    // A failing worker job is counted as ended too, reports through the
    // queue and is kept for the driver; the caller had its success when the
    // job started.
    const std::string missing = Path("nowhere/cc");
    EXPECT_EQ(CompileResource(missing, missing, "", Path("m.bin"), 1, "M"), TAV_SUCCESS);
    m_Host.m_Counters.WaitUntilDone();
    EXPECT_EQ(m_Host.m_Counters.CompilationsDone(), 1);
    EXPECT_EQ(Messages(), "Cannot launch " + missing + ": file not found.\n  M: compilation failed\n");
    std::vector<CFailedJob> failed = m_Host.m_Counters.TakeFailedJobs();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].m_ResourceID, 1);
    EXPECT_EQ(failed[0].m_ResourceName, "M");
    EXPECT_TRUE(m_Host.m_Counters.TakeFailedJobs().empty());
}

// The message view reads the same with workers as inline: a job's report
// stands where its call stood, and what is appended after a job that is still
// running waits behind it, even when a later job ends first.
TEST_F(ThreadedCompileTest, ReportsKeepTheOrderOfTheCalls)
{
    const std::string gate = Path("gate");
    auto sequence = [&] {
        const std::string slow = Path("slow.bin"), quick = Path("quick.bin");
        m_Ui.Clear();
        TavAppendMessage("  slow (Script)\n");
        CompileResource(Compiler(), Compiler() + " --wait-for " + gate + " --say slow-says --part " + slow, "", slow,
                        1, "slow");
        TavAppendMessage("  quick (Script)\n");
        CompileResource(Compiler(), Compiler() + " --say quick-says --part " + quick, "", quick, 2, "quick");
        TavAppendMessage("  fine (Script)\n");
        CompileResource(Compiler(), Compiler() + " " + Path("fine.bin"), "", Path("fine.bin"), 3, "fine");
    };
    WriteAll(gate, "");
    sequence();
    const std::string inlineView = Messages();
    EXPECT_NE(inlineView.find("  slow (Script)\n" + AsShown("standin_compiler: compiling " + Path("slow.bin")) +
                              "    slow-says\n  Error: "),
              std::string::npos)
        << inlineView;

    fs::remove(gate);
    m_Host.m_Multithreaded = true;
    sequence();
    // The quick jobs end; everything after the slow one's call still waits.
    EXPECT_TRUE(Eventually([&] { return m_Host.m_Counters.GetEnded() == 2; }));
    EXPECT_EQ(Messages(), "  slow (Script)\n");
    WriteAll(gate, "");
    m_Host.m_Counters.WaitUntilDone();
    EXPECT_EQ(Messages(), inlineView);
    EXPECT_EQ(m_Host.m_Counters.GetFailed(), 2);
}

TEST_F(ThreadedCompileTest, NoJobWaitsForAnotherJobsChildren)
{
    // While the quick job's compiler runs (its pipe open), the other job's
    // compiler leaves a child that holds its own output until its gate opens.
    // The quick job still ends on its own: its pipe never reached that child.
    m_Host.m_Multithreaded = true;
    const std::string quick = Path("quick.bin");
    const std::string held = Path("held.bin");
    EXPECT_EQ(CompileResource(Compiler(),
                              Compiler() + " --record " + Path("quick.rec") + " --wait-for " + Path("gate.quick") +
                                  " " + quick,
                              "", quick, 1, "Q"),
              TAV_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Path("quick.rec")); }));
    EXPECT_EQ(CompileResource(Compiler(),
                              Compiler() + " --record " + Path("held.rec") + " --grandchild 0 --wait-for " +
                                  Path("gate.held") + " " + held,
                              "", held, 2, "H"),
              TAV_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return fs::exists(Path("held.rec")); }));
    // Started while the quick job's pipe was open, it got none of it.
    EXPECT_EQ(ReadRecord(Path("held.rec"))["others"], std::vector<std::string>{""});
    WriteAll(Path("gate.quick"), "");
    EXPECT_TRUE(Eventually([&] { return m_Host.m_Counters.GetEnded() == 1; }));
    EXPECT_TRUE(fs::exists(quick));
    EXPECT_FALSE(fs::exists(held));
    WriteAll(Path("gate.held"), "");
    m_Host.m_Counters.WaitUntilDone();
    EXPECT_TRUE(fs::exists(held));
}

// Opens the gate when the throttle announces its wait, so that the test
// depends on no timing.
class CGateOnDotUi : public CTavScriptedUi {
public:
    explicit CGateOnDotUi(std::string gate) : m_Gate(std::move(gate)) {}
    void SetStatusText(const std::string& text) override
    {
        if (text == ".") {
            ++m_Dots;
            m_EndedWhenWaiting = GetBuildHost().GetCompileCounters().GetEnded();
            std::ofstream(m_Gate) << "";
        }
        CTavScriptedUi::SetStatusText(text);
    }
    std::string m_Gate;
    int m_Dots = 0;
    int m_EndedWhenWaiting = -1;
};

TEST_F(ThreadedCompileTest, AtMostSixJobsPerProcessorRun)
{
    m_Host.m_Multithreaded = true;
    m_Host.m_Processors = 2;
    CGateOnDotUi ui(Path("gate"));
    auto compile = [&](int i) {
        const std::string target = Path(TavFormat("t%d.bin", i));
        return CompileResource(Compiler(), Compiler() + " --wait-for " + Path("gate") + " " + target, "", target, i,
                               "T");
    };
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(compile(i), TAV_SUCCESS);
    EXPECT_EQ(ui.m_Dots, 0);
    EXPECT_EQ(m_Host.m_Counters.CompilationsPending(), 12);

    // The 13th waits, announcing it once on the status line (the message
    // view reads the same as inline), until a job has ended.
    EXPECT_EQ(compile(13), TAV_SUCCESS);
    EXPECT_EQ(ui.m_Dots, 1);
    EXPECT_EQ(ui.m_EndedWhenWaiting, 0);
    EXPECT_GE(m_Host.m_Counters.GetEnded(), 1);
    EXPECT_EQ(ui.StatusLog(), std::vector<std::string>{"."});
    m_Host.m_Counters.WaitUntilDone();
    EXPECT_EQ(Messages(), "");
    m_Host.m_Counters.WaitUntilDone();
    for (int i = 1; i <= 13; ++i)
        EXPECT_TRUE(fs::exists(Path(TavFormat("t%d.bin", i)))) << i;
}

TEST_F(ThreadedCompileTest, NoWorkerStartsWithoutAProject)
{
    m_Host.m_Multithreaded = true;
    m_Host.m_ProjectOpen = false;
    const std::string target = Path("t.bin");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " " + target, "", target, 1, "T"), TAV_FAILURE);
    EXPECT_EQ(m_Host.m_Counters.GetStarted(), 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ThreadedCompileTest, CountersOutliveNoJob)
{
    // The counters' owner goes while a job still runs: its destruction waits
    // for the job's last act (the sanitizers see any use after the end).
    auto host = std::make_unique<CTestBuildHost>();
    host->m_Multithreaded = true;
    const std::string target = Path("late.bin");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " --delay 200 " + target, "", target, 7, "L"), TAV_SUCCESS);
    EXPECT_EQ(host->m_Counters.CompilationsPending(), 1);
    host.reset();
    SetBuildHost(&m_Host);
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(ThreadedCompileTest, ServerRunsWithoutWaitingOnDevNullAndIsReaped)
{
    const std::string log = Path("server.log");
    setenv("RZ_STANDIN_SERVER_LOG", log.c_str(), 1);
    const std::string line = "standin_server -ini \"" + Path("my server.ini") + "\" -port 7000";
    EXPECT_EQ(LaunchProgram("standin_server.exe", line, 1, 0), TAV_SUCCESS);
    unsetenv("RZ_STANDIN_SERVER_LOG");
    ASSERT_TRUE(Eventually([&] { return fs::exists(log); }));
    auto seen = ReadRecord(log);
    EXPECT_EQ(seen["arg"], (std::vector<std::string>{"standin_server", "-ini", Path("my server.ini"), "-port", "7000"}));
    for (const char* fd : {"fd0", "fd1", "fd2"})
        EXPECT_EQ(seen[fd], std::vector<std::string>{"/dev/null"}) << fd;
    EXPECT_EQ(seen["others"], std::vector<std::string>{""});
    EXPECT_TRUE(Eventually([] { return ZombieChildren() == 0; }));
    EXPECT_TRUE(m_Ui.Boxes().empty());
}

TEST(CompileCounters, AWaitForRoomEndsWithAJobNotWithItsLimit)
{
    CCompileCounters counters;
    counters.CompilationStarted();
    counters.CompilationStarted();
    // Nothing ends: the wait gives up after its limit.
    counters.WaitWhilePendingAtLeast(2, std::chrono::milliseconds(1));
    EXPECT_EQ(counters.CompilationsPending(), 2);
    // A job that ends wakes the waiter; the limit (an hour) would fail the run.
    std::thread worker([&] { counters.CompilationEnded(); });
    counters.WaitWhilePendingAtLeast(2, std::chrono::hours(1));
    EXPECT_EQ(counters.CompilationsPending(), 1);
    worker.join();
    counters.CompilationEnded();
    counters.WaitWhilePendingAtLeast(1, std::chrono::hours(1));
    EXPECT_EQ(counters.CompilationsDone(), 1);
}

// Jobs on workers look up and fill one compile cache side by side: the second
// round of the same compiles runs no compiler and gives the same binaries.
TEST_F(ThreadedCompileTest, WorkerJobsShareTheCompileCache)
{
    m_Host.m_Multithreaded = true;
    CCompileCacheSettings settings;
    settings.m_Location = Path("cache");
    settings.m_ProjectDirs = {m_Dir.string()};
    SetCompileCacheSettings(settings);
    const int jobs = 12;
    auto target = [&](int i) { return Path("b/" + std::to_string(i) + "/t.bin"); };
    for (int i = 0; i < jobs; ++i)
        WriteAll(Path("s" + std::to_string(i)), "source " + std::to_string(i));
    auto mark = [&](int i) { return Path("ran" + std::to_string(i)); };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < jobs; ++i) {
            std::remove(target(i).c_str());
            // The compiler leaves a mark of each run (taken away before the
            // next round, so that both rounds read the same files).
            std::remove(mark(i).c_str());
            const std::string line = Compiler() + " --record " + mark(i) + " --source " +
                                     Path("s" + std::to_string(i)) + " " + target(i);
            EXPECT_EQ(CompileResource(Compiler(), line, "", target(i), 1000 + i, "T"), TAV_SUCCESS);
        }
        m_Host.m_Counters.WaitUntilDone();
        for (int i = 0; i < jobs; ++i)
            EXPECT_EQ(std::filesystem::exists(mark(i)), round == 0) << i;
    }
    const CCompileCacheCounts counts = GetCompileCacheCounts();
    SetCompileCacheSettings(CCompileCacheSettings());
    EXPECT_EQ(counts.m_Stored, jobs);
    EXPECT_EQ(counts.m_FromCache, jobs);
    EXPECT_EQ(counts.m_Faults, 0);
    for (int i = 0; i < jobs; ++i) {
        CLinkedBinary binary;
        ASSERT_EQ(ReadLinkedBinary(target(i), &binary), LinkedBinaryStatus::ok);
        EXPECT_EQ(std::string(binary.m_Payload.begin(), binary.m_Payload.end()), "source " + std::to_string(i));
    }
}
