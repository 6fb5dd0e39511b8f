/*
 * Starts the game as a child process, relays what it writes, and tells a start that ends at once
 * from one that goes on running. LaunchGame finds the program, makes a pipe and lets Spawn put its
 * write end on the child's output and error. Until the grace time is over it alternates between
 * asking whether the child has ended and reading the pipe through ReadFor into a CRelayOut. After
 * that, a forked process or a detached thread takes over the read end. The attached functions use
 * the same Spawn without a pipe, and split starting from waiting where the caller wants that.
 */
#include "Extprog/LaunchGame.h"

#include "Extprog/LaunchProgram.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The exit status, or 128 + the signal.
int StatusOf(int wait)
{
    // Exit status 3 gives 3, and a kill by signal 9 gives 137. The waits here ask for no stopped
    // children, so a status that is not an exit is a signal.
    return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
}

// A write may take less than it was given, so the rest is sent again from where it stopped. On an
// error the remaining bytes are dropped without a report.
void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Sends what the game wrote where it belongs, and keeps its last line.
class CRelayOut {
public:
    explicit CRelayOut(CGameRelay relay) : m_Relay(relay) {}
    void Take(const char* data, size_t size)
    {
        if (m_Relay == CGameRelay::Terminal)
            WriteAll(STDERR_FILENO, data, size);
        else
            TavAsyncMessage(std::string(data, size));
        // Chunks end anywhere, so an unfinished line waits in m_Line for the next call. Blank
        // lines do not replace m_Last, carriage returns are left out, and the kept text of a line
        // stops at 4096 characters, while the relay above passes on everything.
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                if (!m_Line.empty())
                    m_Last = m_Line;
                m_Line.clear();
            } else if (data[i] != '\r' && m_Line.size() < 4096) {
                m_Line.push_back(data[i]);
            }
        }
    }
    // An unfinished line counts as the last one: after "a\nb" this is "b", after "a\n\n" it is
    // "a".
    std::string Last() const { return m_Line.empty() ? m_Last : m_Line; }

private:
    CGameRelay m_Relay;
    std::string m_Line, m_Last;
};

// Reads what is there within `milliseconds`; false at the end of the output.
bool ReadFor(int fd, int milliseconds, CRelayOut& out)
{
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, milliseconds);
    // A timeout or an interrupted wait is not the end of the output, so the caller may try again.
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        out.Take(buffer, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

// Fills *pid and returns true when the child was started; otherwise *error holds an errno value,
// with EINVAL for a setup step that failed. A negative outputFd leaves output and error as the
// tool has them. The argv pointers lead into the strings of `args`, which must stay unchanged
// until posix_spawn returns.
bool Spawn(const std::string& path, std::vector<std::string>& args, const std::string& directory, int outputFd,
           pid_t* pid, int* error)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, and LaunchGame ignores SIGPIPE in the tool, so the
    // child is given the default back.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&mask);
    // The child carries the actions out in the order added: the duplicates onto 1 and 2 must come
    // before everything from 3 up is closed, because that closes outputFd too. The signal sets
    // take effect only through the two flags set last.
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              (outputFd < 0 || (posix_spawn_file_actions_adddup2(&actions, outputFd, 1) == 0 &&
                                posix_spawn_file_actions_adddup2(&actions, outputFd, 2) == 0)) &&
              posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
              (directory.empty() || posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0) &&
              posix_spawnattr_setsigdefault(&attr, &defaults) == 0 && posix_spawnattr_setsigmask(&attr, &mask) == 0 &&
              posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    *error = ok ? posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ) : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return *error == 0;
}

// Blocks until the child has ended and returns the raw wait status, which StatusOf turns into a
// number; -1 means that the wait failed.
int Reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return -1;
    return status;
}

std::string StartFailure(const std::string& program, int error)
{
    return error == ENOENT ? TavFormat("Cannot launch %s: file not found.\n", program.c_str())
                           : TavFormat("Cannot launch %s: %s\n", program.c_str(), std::strerror(error));
}

}  // namespace

enumOK LaunchGame(std::vector<std::string> args, const std::string& directory, CGameRelay relay, CGameStart* start,
                  int graceMilliseconds)
{
    *start = CGameStart();
    if (args.empty())
        return TAV_FAILURE;
    const std::string program = args[0];
    const std::string path = FindProgram(program);
    if (path.empty()) {
        TavMessageBox(StartFailure(program, ENOENT), TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    // Writing to a terminal or pipe that has gone then fails with an error, at which WriteAll
    // gives up, instead of ending the tool.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TavMessageBox(StartFailure(program, errno), TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    // Above the standard three, so that the child's dup2 makes fresh ones.
    for (int& fd : fds)
        if (fd <= 2) {
            // Example: with the tool's standard input closed, a pipe end can get number 0, which
            // the child's opening of /dev/null would replace. A failed move leaves -1 here, and
            // the check before Spawn catches it.
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
        }
    pid_t pid = -1;
    int error = 0;
    const bool spawned = fds[0] >= 0 && fds[1] >= 0 && Spawn(path, args, directory, fds[1], &pid, &error);
    // The tool must not keep a write end, or reading would never come to the end of the output.
    // This also has to happen before the fork below.
    if (fds[1] >= 0)
        close(fds[1]);
    if (!spawned) {
        if (fds[0] >= 0)
            close(fds[0]);
        // `error` is still 0 when Spawn was not reached because a pipe end could not be moved;
        // EMFILE is reported then.
        TavMessageBox(StartFailure(program, error != 0 ? error : EMFILE), TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    start->m_Started = true;
    const int readFd = fds[0];
    CRelayOut out(relay);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    bool open = true;
    for (;;) {
        int status = 0;
        // A match also reaps the child, so its pid must not be waited for again; this branch
        // returns.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What it wrote last is still in the pipe (unless a child of its
            // own keeps the pipe open: then only a moment is given).
            for (int rounds = 0; open && rounds < 1000; ++rounds)
                open = ReadFor(readFd, 20, out);
            close(readFd);
            start->m_EndedAtOnce = true;
            start->m_Status = StatusOf(status);
            start->m_LastMessage = out.Last();
            return TAV_SUCCESS;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The wait is at most 20 ms, so that the child's end is noticed soon even when it writes
        // nothing: with 1000 ms left it is 20, with 7 left it is 7. Once the output has ended,
        // poll would return at once, hence the sleep instead.
        if (open)
            open = ReadFor(readFd, static_cast<int>(std::min<long long>(left.count(), 20)), out);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // It runs: its output goes on being relayed, and it is reaped when it ends.
    if (relay == CGameRelay::Terminal) {
        pid_t relayPid = fork();
        if (relayPid == 0) {
            // Only read, write and _exit here: the tool may have threads.
            char buffer[4096];
            for (;;) {
                ssize_t n = read(readFd, buffer, sizeof buffer);
                if (n > 0)
                    WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    _exit(0);
            }
        }
        // The relay process has its own copy of the read end, so the pipe stays open for the game.
        close(readFd);
        return TAV_SUCCESS;
    }
    try {
        // The descriptor and the pid are captured by value, since LaunchGame has returned long
        // before the thread ends. From here on the thread owns both: it reads to the end of the
        // output, closes the pipe and then reaps the game.
        std::thread([readFd, pid] {
            CRelayOut rest(CGameRelay::MessageView);
            while (ReadFor(readFd, 1000, rest)) {
            }
            close(readFd);
            int status = Reap(pid);
            if (status != -1 && StatusOf(status) != 0)
                TavAsyncMessage(TavFormat("The game ended with status %d.\n", StatusOf(status)));
        }).detach();
    } catch (const std::system_error&) {
        close(readFd);
    }
    return TAV_SUCCESS;
}

int RunGameAttached(std::vector<std::string> args, const std::string& directory, std::string* error)
{
    if (args.empty())
        return -1;
    const std::string path = FindProgram(args[0]);
    if (path.empty()) {
        *error = StartFailure(args[0], ENOENT);
        return -1;
    }
    pid_t pid = -1;
    int spawnError = 0;
    if (!Spawn(path, args, directory, -1, &pid, &spawnError)) {
        *error = StartFailure(args[0], spawnError);
        return -1;
    }
    // -1 is no wait status and must not reach StatusOf. Real results are never negative, so the
    // caller can tell the two apart.
    int status = Reap(pid);
    return status == -1 ? -1 : StatusOf(status);
}

int StartGameAttached(std::vector<std::string> args, const std::string& directory, std::string* error)
{
    if (args.empty())
        return -1;
    const std::string path = FindProgram(args[0]);
    if (path.empty()) {
        *error = StartFailure(args[0], ENOENT);
        return -1;
    }
    pid_t pid = -1;
    int spawnError = 0;
    if (!Spawn(path, args, directory, -1, &pid, &spawnError)) {
        *error = StartFailure(args[0], spawnError);
        return -1;
    }
    // The caller now owns the child: it stays a zombie after its end until WaitGameAttached is
    // called with this number, once.
    return int(pid);
}

int WaitGameAttached(int pid)
{
    int status = Reap(pid_t(pid));
    return status == -1 ? -1 : StatusOf(status);
}
