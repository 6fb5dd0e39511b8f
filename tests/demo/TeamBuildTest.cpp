// Building as a team, on checkouts of the demo in different folders:
// - the shared compile cache: what one checkout compiled, another takes from
//   the cache without compiling; what changed is compiled; a damaged,
//   unwritable or read-only cache never fails a build nor changes its
//   archives;
// - the build graph written for ninja, which builds the archives
//   "rizuzida build" builds.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a program (found on the PATH) in `dir`, its standard output and
// errors in `output`, with a profile of its own; the exit status, -1 when it
// could not start.
int RunProgram(std::vector<std::string> args, const fs::path& dir, std::string& output,
               const std::vector<std::string>& extraEnv = {})
{
    const fs::path log = dir / "rizuzida.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> raw;
    for (std::string& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.push_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> rawEnv;
    for (std::string& e : env)
        rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    output = ReadAll(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunRizuzida(const std::vector<std::string>& arguments, const fs::path& dir, std::string& output,
                const std::vector<std::string>& extraEnv = {})
{
    std::vector<std::string> args = {RZ_BIN_DIR "/rizuzida"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return RunProgram(args, dir, output, extraEnv);
}

// A socket listening on a free loopback port; `port` gets the port.
int ListenOnLoopback(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool Answers(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// nginx taking PUT into a folder of its own on a loopback port, asking for a
// bearer token; stopped when it goes.
class CacheServer {
public:
    bool Start(const fs::path& dir, const std::string& token)
    {
        const char* candidates[] = {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"};
        std::string program;
        for (const char* candidate : candidates)
            if (access(candidate, X_OK) == 0)
                program = candidate;
        if (program.empty())
            return false;
        m_Dir = dir;
        fs::create_directories(dir / "root");
        fs::create_directories(dir / "tmp");
        // The workers may run as another user than the test.
        for (const fs::path& open : {dir / "root", dir / "tmp"})
            fs::permissions(open, fs::perms::all);
        int fd = ListenOnLoopback(m_Port);
        if (fd < 0)
            return false;
        close(fd);
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string() << ";\n"
            << "error_log " << (dir / "error.log").string() << ";\nevents { worker_connections 64; }\n"
            << "http {\n  access_log off;\n"
            << "  client_body_temp_path " << (dir / "tmp/body").string() << ";\n"
            << "  proxy_temp_path " << (dir / "tmp/proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (dir / "tmp/fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (dir / "tmp/uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (dir / "tmp/scgi").string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << m_Port << ";\n    root " << (dir / "root").string() << ";\n"
            << "    client_max_body_size 0;\n    location / {\n"
            << "      if ($http_authorization != \"Bearer " << token << "\") { return 401; }\n"
            << "      dav_methods PUT;\n      create_full_put_path on;\n    }\n  }\n}\n";
        std::vector<std::string> args = {program, "-p", dir.string(), "-c", (dir / "nginx.conf").string(),
                                         "-e", (dir / "error.log").string()};
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        if (posix_spawn(&m_Pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
            m_Pid = 0;
            return false;
        }
        for (int i = 0; i < 100 && !Answers(m_Port); ++i)
            usleep(50 * 1000);
        return Answers(m_Port);
    }
    void Stop()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            waitpid(m_Pid, &status, 0);
            m_Pid = 0;
        }
    }
    ~CacheServer() { Stop(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Port) + "/team"; }
    fs::path Root() const { return m_Dir / "root"; }
    std::string ErrorLog() const { return ReadAll(m_Dir / "error.log"); }

private:
    fs::path m_Dir;
    int m_Port = 0;
    pid_t m_Pid = 0;
};

struct CacheCounts {
    int fromCache = -1, stored = -1;
};

// The counts of the build's "Compile cache: N from cache, M stored" line.
CacheCounts CountsOf(const std::string& log)
{
    CacheCounts counts;
    std::smatch match;
    if (std::regex_search(log, match, std::regex("Compile cache: ([0-9]+) from cache, ([0-9]+) stored"))) {
        counts.fromCache = std::stoi(match[1]);
        counts.stored = std::stoi(match[2]);
    } else {
        counts.fromCache = counts.stored = 0;
    }
    return counts;
}

size_t FilesBelow(const fs::path& dir)
{
    size_t count = 0;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The stamps ("<binary>.cmd") below `dir`.
size_t StampsBelow(const fs::path& dir)
{
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        count += entry.path().extension() == ".cmd" ? 1 : 0;
    return count;
}

// The demo's 18 compiled resources (the other three are copied).
constexpr int kCompiled = 18;

class CompileCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() / ("rz_cache_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Cache = m_Dir / "shared" / "cache";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }

    // A checkout of the demo at `where` (below the test's folder).
    fs::path Checkout(const std::string& where)
    {
        const fs::path dir = m_Dir / where;
        fs::create_directories(dir);
        for (const char* part : {"pictures", "scripts", "data", "tools"})
            fs::copy(fs::path(RZ_SOURCE_DIR) / "examples/demo" / part, dir / part, fs::copy_options::recursive);
        fs::copy_file(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro", dir / "demo.pro");
        // Two of the scripts read a header of their own as well.
        for (const char* script : {"quest.bas", "shop.bas"}) {
            std::string text = ReadAll(dir / "scripts" / script);
            text.insert(text.find('\n') + 1, "#include \"story.h\"\n");
            std::ofstream(dir / "scripts" / script, std::ios::binary) << text;
        }
        std::ofstream(dir / "scripts/story.h", std::ios::binary) << "// the story so far\n";
        return dir;
    }

    // Builds the checkout with the cache options, expecting success.
    std::string Build(const fs::path& dir, std::vector<std::string> options)
    {
        std::vector<std::string> args = {"--multithreaded", "build"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("demo.pro");
        std::string log;
        EXPECT_EQ(RunRizuzida(args, dir, log), 0) << log;
        return log;
    }

    static void ExpectSameArchives(const fs::path& a, const fs::path& b)
    {
        for (const char* wad : {"target/demo1.wad", "target/demo2.wad"}) {
            ASSERT_TRUE(fs::exists(a / wad)) << a / wad;
            EXPECT_EQ(ReadAll(a / wad), ReadAll(b / wad)) << wad;
        }
    }

    fs::path m_Dir, m_Cache;
};

TEST_F(CompileCacheTest, AnotherCheckoutTakesEveryCompileFromTheCache)
{
    const fs::path first = Checkout("alice/demo");
    const std::string cold = Build(first, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(cold).fromCache, 0) << cold;
    EXPECT_EQ(CountsOf(cold).stored, kCompiled) << cold;

    const fs::path second = Checkout("build-server/work/checkout");
    const std::string warm = Build(second, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(warm).fromCache, kCompiled) << warm;
    EXPECT_EQ(CountsOf(warm).stored, 0) << warm;
    ExpectSameArchives(first, second);
    // What a compile leaves beside its binary came too, naming this
    // checkout's files: the scripts' depfiles, so an edit here is seen.
    bool sawDepfile = false;
    for (const auto& entry : fs::recursive_directory_iterator(second / "build")) {
        if (entry.path().extension() != ".d")
            continue;
        sawDepfile = true;
        const std::string text = ReadAll(entry.path());
        EXPECT_NE(text.find((second / "scripts").string()), std::string::npos) << text;
        EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    }
    EXPECT_TRUE(sawDepfile);
    // Nothing changed: the next build compiles nothing and takes nothing.
    const std::string again = Build(second, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(again).fromCache, 0) << again;
    EXPECT_EQ(CountsOf(again).stored, 0) << again;

    const size_t stamps = StampsBelow(first / "build");
    // A header changed: exactly the two scripts that read it compile.
    const fs::path third = Checkout("carol/demo");
    std::ofstream(third / "scripts/story.h", std::ios::binary) << "// the story, rewritten\n";
    const std::string edited = Build(third, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(edited).fromCache, kCompiled - 2) << edited;
    EXPECT_EQ(CountsOf(edited).stored, 2) << edited;
    // And the same edit in the first checkout now comes from the cache.
    std::ofstream(first / "scripts/story.h", std::ios::binary) << "// the story, rewritten\n";
    const std::string followed = Build(first, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(followed).fromCache, 2) << followed;
    ExpectSameArchives(first, third);
    // The two taken from the cache have their stamps as the compiled ones do.
    EXPECT_EQ(StampsBelow(first / "build"), stamps);
}

// A compile taken from the cache is recorded in the build log only, with no
// stamp beside its binary: without the log (damaged, or read by a tool that
// knows none) such a binary counts as not made, never as current, and comes
// from the cache again.
TEST_F(CompileCacheTest, AHitKeepsItsStampSoABuildWithoutTheLogHasNothingToDo)
{
    const fs::path first = Checkout("alice/demo");
    Build(first, {"--cache", m_Cache.string()});
    const fs::path second = Checkout("bob/demo");
    EXPECT_EQ(CountsOf(Build(second, {"--cache", m_Cache.string()})).fromCache, kCompiled);
    // Every binary has its stamp, the hits' as the copied resources'.
    EXPECT_EQ(StampsBelow(second / "build"), 21u);
    EXPECT_EQ(CountsOf(Build(second, {"--cache", m_Cache.string()})).fromCache, 0);

    // Without the log the stamps vouch for the hits: nothing is made again.
    fs::remove(second / "build/.rizuzida_log");
    const std::string again = Build(second, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(again).fromCache, 0) << again;
    EXPECT_EQ(again.find("  intro (BasicScript)"), std::string::npos) << again;
    ExpectSameArchives(first, second);
}

TEST_F(CompileCacheTest, DamagedOrUnwritableCachesNeverFailTheBuild)
{
    const fs::path reference = Checkout("reference");
    Build(reference, {"--cache", "off"});
    EXPECT_FALSE(fs::exists(reference / "build/cache"));

    // Every content record damaged: none is used, the build compiles, says
    // so once and stores good records again.
    const fs::path first = Checkout("first");
    Build(first, {"--cache", m_Cache.string()});
    for (const auto& entry : fs::recursive_directory_iterator(m_Cache / "cas")) {
        if (!entry.is_regular_file())
            continue;
        std::string bytes = ReadAll(entry.path());
        bytes[bytes.size() / 2] ^= 0x20;
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
    const fs::path second = Checkout("second");
    const std::string damaged = Build(second, {"--cache", m_Cache.string()});
    EXPECT_EQ(CountsOf(damaged).fromCache, 0) << damaged;
    EXPECT_NE(damaged.find("does not match its digest - left unused - compiling without it"), std::string::npos)
        << damaged;
    EXPECT_EQ(damaged.find("compiling without it"), damaged.rfind("compiling without it")) << damaged;
    EXPECT_NE(damaged.find(" faults"), std::string::npos) << damaged;
    ExpectSameArchives(reference, second);

    // A cache that cannot be written (a file stands where its folder would
    // be): the build compiles and says it once.
    const fs::path blocked = m_Dir / "blocked";
    std::ofstream(blocked) << "not a folder\n";
    const fs::path third = Checkout("third");
    const std::string unwritable = Build(third, {"--cache", (blocked / "cache").string()});
    EXPECT_EQ(CountsOf(unwritable).stored, 0) << unwritable;
    EXPECT_NE(unwritable.find(": Not a directory - compiles not kept"), std::string::npos) << unwritable;
    EXPECT_EQ(unwritable.find("compiles not kept"), unwritable.rfind("compiles not kept")) << unwritable;
    ExpectSameArchives(reference, third);
}

TEST_F(CompileCacheTest, ReadOnlyModeUsesTheCacheAndWritesNothing)
{
    const fs::path first = Checkout("first");
    Build(first, {"--cache", m_Cache.string(), "--cache-read-only"});
    EXPECT_EQ(FilesBelow(m_Cache), 0u);

    Build(Checkout("filler"), {"--cache", m_Cache.string()});
    const size_t records = FilesBelow(m_Cache);
    ASSERT_GT(records, 0u);
    const fs::path second = Checkout("second");
    std::ofstream(second / "scripts/story.h", std::ios::binary) << "// another story\n";
    const std::string log = Build(second, {"--cache", m_Cache.string(), "--cache-read-only"});
    EXPECT_EQ(CountsOf(log).fromCache, kCompiled - 2) << log;
    EXPECT_EQ(CountsOf(log).stored, 0) << log;
    EXPECT_EQ(FilesBelow(m_Cache), records);
}

TEST_F(CompileCacheTest, CacheCommandShowsCleansAndClears)
{
    const fs::path first = Checkout("first");
    // The project's default cache: cache/ in its central directory.
    Build(first, {});
    const fs::path cache = first / "build/cache";
    const size_t records = FilesBelow(cache);
    ASSERT_GT(records, 0u);
    std::string out;
    ASSERT_EQ(RunRizuzida({"cache", "stats", "demo.pro"}, first, out), 0) << out;
    EXPECT_NE(out.find(": " + std::to_string(records) + " records, "), std::string::npos) << out;

    // The records used least recently go first: after a warm build of half
    // the cache's age, the cleanup keeps what that build read.
    for (const auto& entry : fs::recursive_directory_iterator(cache))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(48));
    const fs::path second = Checkout("second");
    std::ofstream(second / "scripts/story.h", std::ios::binary) << "// another story\n";
    ASSERT_EQ(CountsOf(Build(second, {"--cache", cache.string(), "--cache-read-only"})).fromCache, kCompiled - 2);
    uint64_t usedBytes = 0;
    size_t used = 0;
    const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(cache))
        if (entry.is_regular_file() && entry.last_write_time() > recent) {
            usedBytes += entry.file_size();
            ++used;
        }
    ASSERT_GT(used, 0u);
    ASSERT_LT(used, records);
    ASSERT_EQ(RunRizuzida({"cache", "clean", "--max-size", std::to_string(usedBytes), "--cache", cache.string()},
                          first, out),
              0)
        << out;
    EXPECT_EQ(FilesBelow(cache), used) << out;
    // What is left still serves the second checkout completely.
    const std::string again = Build(Checkout("third"), {"--cache", cache.string()});
    EXPECT_EQ(CountsOf(again).fromCache, kCompiled - 2) << again;

    ASSERT_EQ(RunRizuzida({"cache", "clear", "demo.pro"}, first, out), 0) << out;
    EXPECT_EQ(FilesBelow(cache), 0u) << out;
    EXPECT_EQ(RunRizuzida({"cache", "clean", "demo.pro"}, first, out), 2) << out;
}

TEST_F(CompileCacheTest, TheProfileNamesTheCacheItsModeAndItsSize)
{
    auto profile = [](const fs::path& dir, const std::string& lines) {
        fs::create_directories(dir / "config/rizuzida");
        std::ofstream(dir / "config/rizuzida/rizuzida.ini") << "[Compile cache]\n" << lines;
    };
    auto bytesBelow = [](const fs::path& dir) {
        uint64_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        return bytes;
    };
    const fs::path first = Checkout("first");
    profile(first, "Location=" + m_Cache.string() + "\nMaxSize=4K\n");
    const std::string log = Build(first, {});
    EXPECT_EQ(CountsOf(log).stored, kCompiled) << log;
    EXPECT_FALSE(fs::exists(first / "build/cache"));
    // Trimmed after the build to what the limit holds.
    EXPECT_GT(FilesBelow(m_Cache), 0u);
    EXPECT_LE(bytesBelow(m_Cache), 4096u);

    const size_t records = FilesBelow(m_Cache);
    const fs::path second = Checkout("second");
    profile(second, "Location=" + m_Cache.string() + "\nMode=read-only\n");
    const std::string readOnly = Build(second, {});
    EXPECT_EQ(CountsOf(readOnly).stored, 0) << readOnly;
    EXPECT_EQ(FilesBelow(m_Cache), records);
    // The command line wins over the profile.
    const fs::path third = Checkout("third");
    profile(third, "Location=" + m_Cache.string() + "\n");
    const std::string off = Build(third, {"--cache", "off"});
    EXPECT_EQ(off.find("Compile cache"), std::string::npos) << off;
    EXPECT_EQ(FilesBelow(m_Cache), records);
}

TEST_F(CompileCacheTest, ACacheServerServesAnotherCheckoutAndItsFaultsNeverFailTheBuild)
{
    CacheServer server;
    if (!server.Start(m_Dir / "server", "team-secret"))
        GTEST_SKIP() << "nginx could not be started (Debian: nginx-full)";
    const std::vector<std::string> token = {"RZ_CACHE_TOKEN=team-secret"};
    auto build = [&](const fs::path& dir, std::vector<std::string> options, const std::vector<std::string>& env) {
        std::vector<std::string> args = {"--multithreaded", "build", "--cache", server.Url()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("demo.pro");
        std::string log;
        EXPECT_EQ(RunRizuzida(args, dir, log, env), 0) << log;
        return log;
    };

    // Read-only, and without the token the server refuses: nothing is written.
    const fs::path first = Checkout("first");
    const std::string readOnly =
        build(first, {"--cache-read-only", "--cache-token-env", "RZ_CACHE_TOKEN"}, token);
    EXPECT_EQ(CountsOf(readOnly).stored, 0) << readOnly;
    const std::string refused = build(Checkout("refused"), {}, {});
    EXPECT_NE(refused.find("answered 401 - compiling without it"), std::string::npos) << refused;
    EXPECT_EQ(FilesBelow(server.Root()), 0u) << server.ErrorLog();

    const std::string cold = build(Checkout("cold"), {"--cache-token-env", "RZ_CACHE_TOKEN"}, token);
    EXPECT_EQ(CountsOf(cold).stored, kCompiled) << cold << server.ErrorLog();
    EXPECT_GT(FilesBelow(server.Root() / "team/cas"), 0u);
    const fs::path warm = Checkout("warm");
    const std::string hit = build(warm, {"--cache-token-env", "RZ_CACHE_TOKEN"}, token);
    EXPECT_EQ(CountsOf(hit).fromCache, kCompiled) << hit;
    ExpectSameArchives(first, warm);

    // A server that accepts and never answers, and one that is gone: the
    // build compiles, says so once, and does not wait for it compile by
    // compile.
    int silentPort = 0;
    const int silent = ListenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    server.Stop();
    const std::pair<const char*, std::string> offline[] = {
        {"silent", "http://127.0.0.1:" + std::to_string(silentPort) + "/team"}, {"stopped", server.Url()}};
    for (const auto& [name, url] : offline) {
        SCOPED_TRACE(name);
        const fs::path dir = Checkout(name);
        const auto start = std::chrono::steady_clock::now();
        std::string log;
        EXPECT_EQ(RunRizuzida({"--multithreaded", "build", "--cache", url, "demo.pro"}, dir, log), 0) << log;
        // A bound against hanging, not a speed target.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << log;
        EXPECT_NE(log.find("compiling without it"), std::string::npos) << log;
        EXPECT_EQ(log.find("compiling without it"), log.rfind("compiling without it")) << log;
        ExpectSameArchives(first, dir);
    }
    close(silent);
}

TEST_F(CompileCacheTest, NinjaBuildsTheArchivesTheBuildCommandBuilds)
{
    std::string out;
    if (RunProgram({"ninja", "--version"}, m_Dir, out) != 0)
        GTEST_SKIP() << "ninja is not installed (Debian: ninja-build)";
    const fs::path reference = Checkout("reference");
    Build(reference, {"--cache", "off"});

    const fs::path exported = Checkout("exported with space");
    ASSERT_EQ(RunRizuzida({"ninja", "demo.pro", "-o", "graph/team.ninja"}, exported, out), 0) << out;
    const std::string graph = ReadAll(exported / "graph/team.ninja");
    // Writing the graph compiles nothing.
    EXPECT_FALSE(fs::exists(exported / "target")) << out;
    EXPECT_EQ(FilesBelow(exported / "build"), 0u) << out;
    EXPECT_NE(graph.find("depfile = "), std::string::npos) << graph;

    ASSERT_EQ(RunProgram({"ninja", "-f", "graph/team.ninja"}, exported, out), 0) << out << graph;
    ExpectSameArchives(reference, exported);
    ASSERT_EQ(RunProgram({"ninja", "-f", "graph/team.ninja", "-n"}, exported, out), 0) << out;
    EXPECT_NE(out.find("no work to do"), std::string::npos) << out;

    // The scripts' depfiles reached ninja: a changed header compiles exactly
    // the two scripts that read it, and the link.
    std::ofstream(exported / "scripts/story.h", std::ios::binary) << "// the story, rewritten\n";
    ASSERT_EQ(RunProgram({"ninja", "-f", "graph/team.ninja", "-n"}, exported, out), 0) << out;
    EXPECT_NE(out.find("[3/3]"), std::string::npos) << out;
    EXPECT_NE(out.find(" quest"), std::string::npos) << out;
    EXPECT_NE(out.find(" shop"), std::string::npos) << out;
}

}  // namespace
