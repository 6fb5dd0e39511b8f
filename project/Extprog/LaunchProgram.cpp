/*
 * Finds programs and runs them as child processes for the build, either waiting and collecting the
 * end of their output or letting them go. A launch by command line is split into arguments and
 * goes on to LaunchProgramArgs, which looks the file up with FindProgram, prepares descriptors and
 * signals in a CSpawnSetup and spawns. With waiting, it reads a pipe to its end and only then
 * reaps the child; without, a detached thread does the reaping. The tool's own directory, searched
 * before PATH, is shared by all threads under a lock.
 */
#include "Extprog/LaunchProgram.h"

#include "Extprog/BuildHost.h"
#include "Extprog/CommandLine.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavUserInterface.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::mutex g_ToolDirLock;
// Guarded by g_ToolDirLock. Empty means not yet determined; otherwise it ends with '/', so that a
// file name can be appended directly.
std::string g_ToolDir;

// Gives the directory with its trailing '/': "/opt/tool/build" becomes "/opt/tool/". Empty when
// the link cannot be read.
std::string DirectoryOfExecutable()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // readlink cuts a long path without saying so and adds no terminating zero. A result that
        // fills the buffer may therefore be cut, and is read again with twice the room.
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Directories usually have the execute permission too, so the test for a regular file is needed.
// stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A name with a '/' is taken as a path and looked for nowhere else. A plain name is tried in the
// tool's directory first, then along PATH in order; empty when nothing fits.
std::string Search(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    std::string toolDir = GetToolDirectory();
    if (!toolDir.empty() && IsExecutableFile(toolDir + name))
        return toolDir + name;
    const char* pathVariable = std::getenv("PATH");
    std::string path = pathVariable ? pathVariable : "";
    size_t begin = 0;
    for (;;) {
        size_t end = path.find(':', begin);
        std::string dir = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty element of PATH means the current directory: with "/usr/bin::/bin" and the name
        // "cc", the candidates are "/usr/bin/cc", "./cc" and "/bin/cc". An unset PATH acts as one
        // empty element.
        std::string candidate = (dir.empty() ? std::string("./") : dir + "/") + name;
        if (IsExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return std::string();
}

// The setting holds for the whole process and would be inherited through exec, which is why
// Prepare gives the child the default again.
void IgnoreSigpipeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The wait status, or -1 when the child could not be waited for.
int Reap(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

// Keeps the end of the output: appends, and drops the front once it is far
// beyond what is kept (not on every chunk, so a flood costs no quadratic copying).
void KeepTail(std::string& kept, const char* bytes, size_t count)
{
    kept.append(bytes, count);
    // With K for kKeptOutput, the text grows from K to more than 2K before the front goes, so each
    // move of K bytes is paid for by more than K new ones. Up to 2K may remain, so whoever reads
    // the result cuts it once more at the end.
    if (kept.size() > 2 * CProgramOutcome::kKeptOutput)
        kept.erase(0, kept.size() - CProgramOutcome::kKeptOutput);
}

// Moves a descriptor above the three standard ones (keeping it close-on-exec),
// so that the child's dup2 onto 1 and 2 always makes a fresh descriptor.
int AboveStandard(int fd)
{
    // Takes over `fd`: the caller goes on with the returned number, and the old one is closed even
    // when the move fails and -1 comes back.
    if (fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close may change errno, which should still tell why fcntl failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Holds the spawn actions and attributes for one launch and frees them on every way out. Prepare
// has to succeed before Actions and Attr are handed to posix_spawn, and the object must live until
// that call returns.
class CSpawnSetup {
public:
    CSpawnSetup()
    {
        // Each success is noted separately, so that the destructor destroys just what was
        // initialised and Prepare refuses a half-made setup.
        m_ActionsOk = posix_spawn_file_actions_init(&m_Actions) == 0;
        m_AttrOk = posix_spawnattr_init(&m_Attr) == 0;
    }
    ~CSpawnSetup()
    {
        if (m_ActionsOk)
            posix_spawn_file_actions_destroy(&m_Actions);
        if (m_AttrOk)
            posix_spawnattr_destroy(&m_Attr);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // Standard input from /dev/null; output and error to `outputFd`, or to
    // /dev/null when it is negative; nothing else. The child gets default signal handling
    // and an empty signal mask whatever the tool's threads have set.
    bool Prepare(int outputFd)
    {
        if (!m_ActionsOk || !m_AttrOk)
            return false;
        // The child performs these actions in the order they are added. Closing from 3 up has to
        // come last, since it also closes outputFd, which by then lives on as 1 and 2.
        if (posix_spawn_file_actions_addopen(&m_Actions, 0, "/dev/null", O_RDONLY, 0) != 0)
            return false;
        if (outputFd >= 0) {
            if (posix_spawn_file_actions_adddup2(&m_Actions, outputFd, 1) != 0 ||
                posix_spawn_file_actions_adddup2(&m_Actions, outputFd, 2) != 0)
                return false;
        } else {
            // 2 is made from 1, so 1 must be opened first.
            if (posix_spawn_file_actions_addopen(&m_Actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
                posix_spawn_file_actions_adddup2(&m_Actions, 1, 2) != 0)
                return false;
        }
        // Descriptors the tool opened without close-on-exec (or inherited)
        // never reach the child either.
        if (posix_spawn_file_actions_addclosefrom_np(&m_Actions, 3) != 0)
            return false;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        sigset_t mask;
        sigemptyset(&mask);
        // The two signal sets have no effect unless the flags name them.
        return posix_spawnattr_setsigdefault(&m_Attr, &defaults) == 0 &&
               posix_spawnattr_setsigmask(&m_Attr, &mask) == 0 &&
               posix_spawnattr_setflags(&m_Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }

    posix_spawn_file_actions_t* Actions() { return &m_Actions; }
    posix_spawnattr_t* Attr() { return &m_Attr; }

private:
    posix_spawn_file_actions_t m_Actions;
    posix_spawnattr_t m_Attr;
    bool m_ActionsOk = false;
    bool m_AttrOk = false;
};

// `error` is an errno value. Without the box, the same text goes to the message view.
void ReportStartFailure(const std::string& program, int error, int showErrorBox)
{
    std::string text = error == ENOENT ? TavFormat("Cannot launch %s: file not found.\n", program.c_str())
                                       : TavFormat("Cannot launch %s: error %d\n", program.c_str(), error);
    if (showErrorBox)
        TavMessageBox(text, TavButtons::Ok, TavIcon::Error);
    else
        TavAsyncMessage(text);
}

}  // namespace

// The directory is worked out at the first call and kept. If that fails it stays empty and the
// next call tries again. The result is a copy, so it can be used after the lock is released.
std::string GetToolDirectory()
{
    std::lock_guard guard(g_ToolDirLock);
    if (g_ToolDir.empty())
        g_ToolDir = DirectoryOfExecutable();
    return g_ToolDir;
}

// "/opt/tool" is stored as "/opt/tool/". An empty argument makes the next GetToolDirectory work
// out the executable's directory again.
void SetToolDirectory(const std::string& directory)
{
    std::lock_guard guard(g_ToolDirLock);
    g_ToolDir = directory;
    if (!g_ToolDir.empty() && g_ToolDir.back() != '/')
        g_ToolDir.push_back('/');
}

// Returns the path of the file to run, or an empty string. *asRun, when wanted, gets the name as
// the caller wrote it, less an ".exe" that had to be dropped to find the program.
std::string FindProgram(const std::string& program, std::string* asRun)
{
    std::string name = program;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (asRun != nullptr)
        *asRun = program;
    std::string found = Search(name);
    // The name as written has precedence. For "bin\cc.exe" the tries are "bin/cc.exe" and then
    // "bin/cc", and *asRun becomes "bin\cc". The length test keeps a bare ".exe" from turning into
    // an empty name.
    if (found.empty() && name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) {
        found = Search(name.substr(0, name.size() - 4));
        if (!found.empty() && asRun != nullptr)
            asRun->erase(asRun->size() - 4);
    }
    return found;
}

CLaunchContext CurrentLaunchContext()
{
    CBuildHost& host = GetBuildHost();
    CLaunchContext context;
    context.m_ProjectOpen = host.IsProjectOpen();
    // The host is asked about verbosity only while a project is open.
    context.m_Verbose = context.m_ProjectOpen && host.IsVerbose();
    return context;
}

enumOK LaunchProgram(const std::string& program, const std::string& commandLine, int showErrorBox, int wait)
{
    return LaunchProgram(program, commandLine, showErrorBox, wait, CurrentLaunchContext());
}

// The messages name the steps by fixed call names: "CreatePipe" is the pipe, "DuplicateHandle" the preparation of the
// child's descriptors, "ReadFile" and "CloseHandle" reading and closing.
enumOK LaunchProgram(const std::string& program, const std::string& commandLine, int showErrorBox, int wait,
                     const CLaunchContext& context, CProgramOutcome* outcome)
{
    // The first word of the command line is what the program sees as its own name; which file runs
    // is decided by `program`. An empty command line gets `program` as that first word.
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty())
        args.push_back(program);
    return LaunchProgramArgs(program, std::move(args), commandLine, showErrorBox, wait, context, outcome);
}

// TAV_SUCCESS tells that the program was started and, with `wait`, that its output was read
// without error. It does not tell that the program succeeded: its exit status or signal is found
// in *outcome. `commandLine` is just shown in verbose mode; the arguments come from `args`.
enumOK LaunchProgramArgs(const std::string& program, std::vector<std::string> args, const std::string& commandLine,
                         int showErrorBox, int wait, const CLaunchContext& context, CProgramOutcome* outcome)
{
    if (!context.m_ProjectOpen)
        return TAV_FAILURE;
    if (context.m_Verbose)
        TavAsyncMessage(TavFormat("  %s\n", commandLine.c_str()));
    IgnoreSigpipeOnce();

    std::string asRun;
    std::string path = FindProgram(program, &asRun);
    if (path.empty()) {
        ReportStartFailure(program, ENOENT, showErrorBox);
        return TAV_FAILURE;
    }
    if (outcome != nullptr)
        outcome->m_Program = asRun;
    if (args.empty())
        args.push_back(program);
    // The pointers lead into the strings of `args`, so `args` must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Without `wait` both stay -1, and Prepare then sends the program's output to /dev/null.
    int readFd = -1;
    int writeFd = -1;
    if (wait) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            TavAsyncMessage("  Error: CreatePipe() failed.\n");
            return TAV_FAILURE;
        }
        readFd = AboveStandard(fds[0]);
        writeFd = AboveStandard(fds[1]);
        // One move may have worked while the other failed, so each end is closed on its own
        // condition.
        if (readFd < 0 || writeFd < 0) {
            if (readFd >= 0)
                close(readFd);
            if (writeFd >= 0)
                close(writeFd);
            TavAsyncMessage("  Error: CreatePipe() failed.\n");
            return TAV_FAILURE;
        }
    }

    pid_t pid = -1;
    int spawnError;
    {
        CSpawnSetup setup;
        if (!setup.Prepare(writeFd)) {
            if (wait) {
                close(readFd);
                close(writeFd);
            }
            TavAsyncMessage("  Error: DuplicateHandle() failed.\n");
            return TAV_FAILURE;
        }
        // posix_spawn returns the error number instead of setting errno. It does no search of its
        // own, so `path` has to be the result of FindProgram.
        spawnError = posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attr(), argv.data(), environ);
    }
    if (spawnError != 0) {
        if (wait) {
            close(readFd);
            close(writeFd);
        }
        ReportStartFailure(program, spawnError, showErrorBox);
        return TAV_FAILURE;
    }
    if (outcome != nullptr)
        outcome->m_Started = true;

    if (!wait) {
        // Nobody waits for the server or the monitor; a thread of its own
        // reaps it so that no zombie is left.
        try {
            std::thread([pid] { Reap(pid); }).detach();
        } catch (const std::system_error&) {
            // Without a thread the child stays unreaped until the tool ends.
        }
        return TAV_SUCCESS;
    }

    enumOK result = TAV_SUCCESS;
    // As long as the tool held a write end itself, the loop below would never see the end of the
    // output. If closing fails, the loop is skipped, but the child is still reaped.
    if (close(writeFd) != 0) {
        TavAsyncMessage("  Error: CloseHandle() failed.\n");
        result = TAV_FAILURE;
    }
    // End of file comes only when every writer has closed the pipe: the
    // program and anything it handed its output to.
    std::vector<char> buffer(65536);
    while (result == TAV_SUCCESS) {
        ssize_t n = read(readFd, buffer.data(), buffer.size());
        if (n > 0) {
            // Output is read even when nobody wants it: a program writing into a full pipe would
            // otherwise stop and never end.
            if (outcome != nullptr) {
                KeepTail(outcome->m_Output, buffer.data(), static_cast<size_t>(n));
                outcome->m_OutputBytes += static_cast<size_t>(n);
            }
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        TavAsyncMessage("  Error: ReadFile() failed.\n");
        result = TAV_FAILURE;
    }
    // The result is tested so that an earlier error is not followed by a second message.
    if (close(readFd) != 0 && result == TAV_SUCCESS) {
        TavAsyncMessage("  Error: CloseHandle() failed.\n");
        result = TAV_FAILURE;
    }
    // Reaping comes after reading, because a program blocked on a full pipe would not end. The
    // read end is closed by now too, so a program still writing after a read error is not left
    // blocked.
    int status = Reap(pid);
    if (outcome != nullptr) {
        // KeepTail may leave up to twice the limit. An output of one and a half times the limit is
        // cut to the limit here, while m_OutputBytes still counts all of it.
        if (outcome->m_Output.size() > CProgramOutcome::kKeptOutput)
            outcome->m_Output.erase(0, outcome->m_Output.size() - CProgramOutcome::kKeptOutput);
        // An exit sets m_Exited and the status, a kill sets m_Signal. When the wait failed,
        // neither is touched.
        if (status != -1 && WIFEXITED(status)) {
            outcome->m_Exited = true;
            outcome->m_ExitStatus = WEXITSTATUS(status);
        } else if (status != -1 && WIFSIGNALED(status)) {
            outcome->m_Signal = WTERMSIG(status);
        }
    }
    return result;
}
