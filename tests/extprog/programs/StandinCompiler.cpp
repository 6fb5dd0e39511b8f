// A stand-in compiler: writes its target like a real one, and by option
// misbehaves in the ways the build must survive.
//
//   standin_compiler [options] TARGET
//   --source FILE    copy FILE into the target (default: the text "compiled\n");
//                    a first line "#!standin OPTIONS" adds its blank-separated
//                    options, so that each source can misbehave its own way
//   --text TEXT      write TEXT into the target
//   --nothing        write no target at all
//   --part           write the first half of the output, then fail (exit 1)
//   --say TEXT       write TEXT and a line feed to standard error first
//   --echo           write the source's lines after its "#!standin" line to
//                    standard error first (a compiler's error message)
//   --signal N       after writing the target, end by signal N
//   --exit N         write no target and end with status N
//   --delay MS       sleep MS milliseconds first
//   --burn MS        use MS milliseconds of processor time first
//   --flood MB       write MB megabytes to standard output and to standard error
//   --wait-for FILE  wait until FILE exists before writing
//   --grandchild MS  leave everything after the record to a child that keeps
//                    the output open and sleeps MS milliseconds more; the
//                    compiler itself ends at once
//   --record FILE    record the arguments and descriptors (StandinRecord.h)
#include "StandinRecord.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <ctime>
#include <unistd.h>

namespace {

void SleepMs(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Processor time, not wall time: a busy machine makes the burn take longer
// instead of doing less work.
long CpuMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

void Burn(long ms)
{
    const long end = CpuMicroseconds() + ms * 1000;
    volatile unsigned long sink = 0;
    while (CpuMicroseconds() < end)
        for (int i = 0; i < 10000; ++i)
            sink = sink * 33 + static_cast<unsigned long>(i);
}

bool WriteFile(const std::string& path, const std::string& content)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::fwrite(content.data(), 1, content.size(), out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string target;
    std::string content = "compiled\n";
    std::string waitFor;
    std::string record;
    bool nothing = false;
    bool part = false;
    long delay = 0;
    long burn = 0;
    long flood = 0;
    long grandchild = -1;
    int signal = 0;
    int exitStatus = -1;
    std::string say;
    std::string echo;
    bool echoWanted = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "standin_compiler: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return args[++i];
        };
        if (arg == "--source") {
            std::ifstream in(next(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            content = s.str();
            const std::string mark = "#!standin ";
            if (content.compare(0, mark.size(), mark) == 0) {
                std::istringstream options(content.substr(mark.size(), content.find('\n') - mark.size()));
                std::vector<std::string> more;
                for (std::string option; options >> option;)
                    more.push_back(option);
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, more.begin(), more.end());
                size_t end = content.find('\n');
                echo = end == std::string::npos ? std::string() : content.substr(end + 1);
            }
        } else if (arg == "--text") {
            content = next();
        } else if (arg == "--nothing") {
            nothing = true;
        } else if (arg == "--part") {
            part = true;
        } else if (arg == "--delay") {
            delay = std::atol(next().c_str());
        } else if (arg == "--burn") {
            burn = std::atol(next().c_str());
        } else if (arg == "--flood") {
            flood = std::atol(next().c_str());
        } else if (arg == "--wait-for") {
            waitFor = next();
        } else if (arg == "--grandchild") {
            grandchild = std::atol(next().c_str());
        } else if (arg == "--echo") {
            echoWanted = true;
        } else if (arg == "--say") {
            say = next();
        } else if (arg == "--exit") {
            exitStatus = std::atoi(next().c_str());
        } else if (arg == "--signal") {
            signal = std::atoi(next().c_str());
        } else if (arg == "--record") {
            record = next();
        } else {
            target = arg;
        }
    }
    if (!record.empty() && !StandinWriteRecord(record, argc, argv))
        return 3;
    std::printf("standin_compiler: compiling %s\n", target.c_str());
    std::fflush(stdout);
    if (!say.empty())
        std::fprintf(stderr, "%s\n", say.c_str());
    if (echoWanted)
        std::fputs(echo.c_str(), stderr);
    if (grandchild >= 0) {
        pid_t pid = fork();
        if (pid < 0)
            return 4;
        if (pid > 0)
            return 0;  // the compiler ends; its child still holds the output
    }
    if (!waitFor.empty()) {
        struct stat st;
        while (stat(waitFor.c_str(), &st) != 0)
            SleepMs(5);
    }
    if (delay > 0)
        SleepMs(delay);
    if (grandchild > 0)
        SleepMs(grandchild);
    if (burn > 0)
        Burn(burn);
    if (flood > 0) {
        std::string block(65536, 'x');
        for (long i = 0; i < flood * 16; ++i) {
            std::fwrite(block.data(), 1, block.size(), stdout);
            std::fwrite(block.data(), 1, block.size(), stderr);
        }
        std::fflush(stdout);
    }
    if (exitStatus >= 0)
        return exitStatus;
    if (nothing || target.empty())
        return 0;
    if (part) {
        WriteFile(target, content.substr(0, content.size() / 2));
        return 1;
    }
    if (!WriteFile(target, content))
        return 5;
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return 0;
}
