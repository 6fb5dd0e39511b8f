// rizuzida watch: builds the project again whenever a file it is built from
// changes, and with --play keeps the player showing the latest archives.
#include "Extprog/LaunchGame.h"
#include "ProjView/DObRoot.h"
#include "RzProject.h"
#include "Tavdoc/ProjectDoc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int RunWatch(RzContext& context, std::vector<std::string>& args);

const RzCommand kWatch = {
    "watch", "build again on every change, optionally into the running player",
    "Usage: rizuzida watch PROJECT.pro [--play [PLAYER OPTIONS]]\n\n"
    "Builds the project (as build does), then watches the files it is built from:\n"
    "the project file and every file in its folder and in its source and header\n"
    "directories, leaving out the target, build and central directories. When\n"
    "files change it waits for 100 ms without changes (an editor's save and\n"
    "rename is one change) and builds again. A failed build prints its errors\n"
    "and changes nothing else. A change made while a build runs brings another.\n"
    "  --play   run the player (qelplay) on the archives as play does, with the\n"
    "           options after --play; after each successful build it reloads\n"
    "           them and starts the startup script again in the same window. A\n"
    "           player that ended starts again after the next successful build.\n"
    "Ctrl+C ends the watch and the player.\n",
    &RunWatch};
const RzCommandRegistrar watch(kWatch);

constexpr int kQuietMilliseconds = 100;
constexpr size_t kMostDirectories = 4096;

// The folders whose files the build reads, and those it writes.
struct WatchPlan {
    std::vector<std::string> roots;
    std::vector<std::string> outputs;
    std::vector<std::string> archives;
    std::string folder;
};

std::string Normal(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool IsWithin(const std::string& path, const std::string& dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

WatchPlan PlanOf(RzSession& session)
{
    WatchPlan plan;
    CDObRoot& root = *session.Root();
    plan.folder = session.Doc()->GetProjectFolder();
    plan.roots.push_back(Normal(plan.folder));
    for (const std::string& dir : root.m_SourceDir)
        if (!dir.empty())
            plan.roots.push_back(Normal(dir));
    if (!root.m_HeaderDir.empty())
        plan.roots.push_back(Normal(root.m_HeaderDir));
    for (const std::string* dir : {&root.m_TargetDir, &root.m_BuildDir, &root.m_CentralDir})
        if (!dir->empty()) {
            const std::string out = Normal(*dir);
            // An output folder that is itself a source folder stays watched.
            bool isRoot = false;
            for (const std::string& r : plan.roots)
                isRoot = isRoot || r == out;
            if (!isRoot)
                plan.outputs.push_back(out);
        }
    plan.archives = root.GetArchivePaths(plan.folder);
    return plan;
}

// What tells whether a build wrote the archives: each one's place, size and time.
std::vector<std::string> ArchiveStamps(const WatchPlan& plan)
{
    std::vector<std::string> stamps;
    for (const std::string& archive : plan.archives) {
        struct stat st {};
        const std::string path = fs::path(plan.folder) / archive;
        if (stat(path.c_str(), &st) != 0)
            stamps.push_back("-");
        else
            stamps.push_back(std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return stamps;
}

// Names that editors and the tool write beside the real files.
bool IsScratchName(const std::string& name)
{
    return name.empty() || name[0] == '.' || name[0] == '#' || name.back() == '~' ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) ||
           (name.size() > 4 && name.compare(name.size() - 4, 4, ".swp") == 0);
}

class CWatcher {
public:
    CWatcher() : m_Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~CWatcher()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    CWatcher(const CWatcher&) = delete;
    CWatcher& operator=(const CWatcher&) = delete;
    bool IsOpen() const { return m_Fd >= 0; }

    // Watches every folder of the plan, the output folders left out.
    void Watch(const WatchPlan& plan)
    {
        std::set<std::string> seen;
        std::vector<std::string> pending(plan.roots.begin(), plan.roots.end());
        while (!pending.empty() && seen.size() < kMostDirectories) {
            const std::string dir = pending.back();
            pending.pop_back();
            bool output = false;
            for (const std::string& out : plan.outputs)
                output = output || IsWithin(dir, out);
            if (output || !seen.insert(dir).second)
                continue;
            const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;
            if (inotify_add_watch(m_Fd, dir.c_str(), mask) < 0)
                continue;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!IsScratchName(name) && it->is_directory(ec) && !it->is_symlink(ec))
                    pending.push_back(Normal(it->path().string()));
            }
        }
    }

    // Reads what is waiting; true when a file of the project changed (a
    // new folder is watched from then on).
    bool Drain(const WatchPlan& plan)
    {
        bool changed = false;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t got = read(m_Fd, buffer, sizeof buffer);
            if (got <= 0)
                return changed;
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                const std::string name = event->len > 0 ? event->name : "";
                if (IsScratchName(name))
                    continue;
                changed = true;
                if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0)
                    m_NewFolders = true;
            }
            if (m_NewFolders) {
                m_NewFolders = false;
                Watch(plan);
            }
        }
    }

    // Waits until a change has been followed by the quiet time; false on Ctrl+C.
    bool WaitForChange(const WatchPlan& plan)
    {
        bool changed = false;
        for (;;) {
            if (RzWasInterrupted())
                return false;
            pollfd fd = {m_Fd, POLLIN, 0};
            int ready = poll(&fd, 1, changed ? kQuietMilliseconds : 200);
            if (ready > 0) {
                changed = Drain(plan) || changed;
            } else if (ready == 0 && changed) {
                return true;
            } else if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

private:
    int m_Fd;
    bool m_NewFolders = false;
};

struct CPlayer {
    std::vector<std::string> options;
    int pid = -1;

    // False once it ended (it is reaped then).
    bool Running()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    // Starts it when it is not running; tells it to reload when it is.
    void Show(const WatchPlan& plan, bool quiet)
    {
        if (Running()) {
            kill(pid, SIGUSR1);
            if (!quiet)
                std::printf("watch: the player reloads the archives\n");
            return;
        }
        std::vector<std::string> argv = {"qelplay"};
        argv.insert(argv.end(), plan.archives.begin(), plan.archives.end());
        argv.insert(argv.end(), options.begin(), options.end());
        std::fflush(stdout);
        std::string error;
        pid = StartGameAttached(argv, plan.folder, &error);
        if (pid < 0)
            std::fprintf(stderr, "rizuzida: %s", error.c_str());
    }

    ~CPlayer()
    {
        if (pid <= 0)
            return;
        // Asked to end, it gets a second; then it is ended.
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && Running(); ++i)
            usleep(10000);
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitGameAttached(pid);
        }
    }
};

int RunWatch(RzContext& context, std::vector<std::string>& args)
{
    if (RzWantsHelp(kWatch, args))
        return RZ_EXIT_OK;
    if (args.empty() || (!args[0].empty() && args[0][0] == '-'))
        return RzUsageError(kWatch, "expected PROJECT.pro [--play [PLAYER OPTIONS]]");
    if (args.size() > 1 && args[1] != "--play")
        return RzUsageError(kWatch, "unknown option '" + args[1] + "'");
    const bool play = args.size() > 1;
    const std::string project = RzAbsolutePath(args[0]);
    CPlayer player;
    if (play)
        player.options.assign(args.begin() + 2, args.end());

    CWatcher watcher;
    if (!watcher.IsOpen())
        return RzFail(std::string("cannot watch the project's files: ") + std::strerror(errno));
    RzCatchInterrupt();
    WatchPlan plan;
    std::vector<std::string> shown;  // the archives the player was last given
    for (;;) {
        WatchPlan built;
        const int status = RzBuildProject(context, project, [&built](RzSession& session) { built = PlanOf(session); });
        if (RzWasInterrupted())
            break;
        if (!built.roots.empty()) {
            plan = built;
            watcher.Watch(plan);
        } else if (plan.roots.empty()) {
            // The project could not be opened at all: its own file is all there is to watch.
            plan.roots.push_back(Normal(fs::path(project).parent_path().string()));
            watcher.Watch(plan);
        }
        // Changes made while the build ran stay queued for the next one; a
        // header the build rewrote costs one build that finds nothing to do
        // (the headers are written only when their text changes).
        // The player reloads only archives the build changed: a file that
        // changed without changing them (a screenshot the game wrote) leaves
        // the game playing.
        std::vector<std::string> stamps = ArchiveStamps(plan);
        const bool archivesChanged = stamps != shown;
        if (status == RZ_EXIT_OK && play && !plan.archives.empty() && (archivesChanged || !player.Running())) {
            player.Show(plan, context.options.quiet);
            shown = stamps;
        }
        else if (status != RZ_EXIT_OK && !context.options.quiet)
            std::printf("watch: the build failed; %s\n",
                        player.Running() ? "the game plays on as it was" : "waiting for the next change");
        if (!context.options.quiet)
            std::printf("watch: waiting for changes (Ctrl+C ends)\n");
        std::fflush(stdout);
        if (!watcher.WaitForChange(plan))
            break;
    }
    return RZ_EXIT_OK;
}

}  // namespace
