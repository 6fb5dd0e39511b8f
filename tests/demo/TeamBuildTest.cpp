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
int RunProgram(std::vector<std::string> args, const fs::path& dir, std::string& output)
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

int RunRizuzida(const std::vector<std::string>& arguments, const fs::path& dir, std::string& output)
{
    std::vector<std::string> args = {RZ_BIN_DIR "/rizuzida"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return RunProgram(args, dir, output);
}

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
