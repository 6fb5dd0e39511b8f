// The demo project: every resource compiles, every compiled resource is what
// its source says, and an incremental compile redoes only what changed. The
// second test builds the archives with the host program.
#include "Compress/QelCompressionCodec.h"
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/BuildHost.h"
#include "Extprog/BuildLogFormat.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "PictorTypes.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "qelbitmap/QelBitmap.h"
#include "RawdockTypes.h"
#include "ScrEngin/QelScriptEngine.h"
#include "ScribaTypes.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavApp/TavPluginHost.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavArchive.h"
#include "TavFileLock.h"
#include "TavScriptedUi.h"
#include "../cli/JsonCheck.h"

#include <algorithm>
#include <fcntl.h>
#include "TavFormat.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. RunProgram copies the list to build the
// environment of its children.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so tests for
// which the difference matters ask fs::exists as well.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a program from an argument vector in `dir`; its exit status, -1 when it
// could not start. Standard output goes to `output` when given.
int RunProgram(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& output = {},
               bool withErrors = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child and cut to zero length, so a log name used twice holds the
    // last run only. A relative name would be resolved in `dir`, because the child starts there.
    posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after the open above: file actions run in the order they were added, and
    // descriptor 2 has to copy the new descriptor 1, not the one inherited from the test.
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The spawn call wants writable char pointers, so the arguments are copied. The pointers in
    // raw point into these strings, which must not change until the call has returned.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    fs::path old = fs::current_path();
    // The child inherits the working directory, so the whole test process moves there for the
    // moment of the spawn and goes back straight after. Two threads must not be in this function
    // at once.
    fs::current_path(dir);
    // The programs get a profile of their own in the scratch directory.
    std::vector<std::string> env;
    // An inherited setting is dropped before the new one is added; with two entries of the same
    // name it would be open which one the child sees.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.push_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    std::vector<char*> rawEnv;
    // The pointers are taken only after the list is complete, since a later push_back could move
    // the strings they point to.
    for (std::string& e : env)
        rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), rawEnv.data());
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1 as well, so a crash can never pass for exit status 0 or
    // for an expected refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers the questions a compile asks of its host: a project is open, and the work is quiet, on
// one thread and without admin rights. The counters are handed out by reference, so the host must
// outlive the compile that uses them.
class CDemoBuildHost : public CBuildHost {
public:
    bool IsProjectOpen() const override { return true; }
    CCompileCounters& GetCompileCounters() override { return m_Counters; }
    bool IsVerbose() const override { return false; }
    bool IsMultithreaded() const override { return false; }
    bool IsUserAdmin() const override { return false; }
    CCompileCounters m_Counters;
};

// One resource of the demo as its project says.
struct Resource {
    unsigned id;
    std::string type;
    std::string name;
    fs::path source;
    // Name of the innermost folder around the file, empty when it lies directly in a group.
    // CheckPayload chooses its rules by it.
    std::string folder;
};

// Gives each test its own copy of the demo and makes it the working directory, so tests may edit,
// touch and break files and can name them relative to the project. The source tree is only read.
class DemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps test programs that run side by side apart. Tests of one process
        // share the name, so whatever an earlier one left is removed first.
        m_Dir = fs::temp_directory_path() / ("rz_demo_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        for (const char* part : {"pictures", "scripts", "data", "tools"})
            fs::copy(fs::path(RZ_SOURCE_DIR) / "examples/demo" / part, m_Dir / part, fs::copy_options::recursive);
        fs::copy_file(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro", m_Dir / "demo.pro");
        m_OldDir = fs::current_path();
        fs::current_path(m_Dir);
    }
    void TearDown() override
    {
        // The process must leave the scratch directory before it is deleted, otherwise the next
        // SetUp would ask for a current path that no longer exists.
        fs::current_path(m_OldDir);
        // With an error code remove_all reports a failure instead of throwing, so a file that
        // cannot be deleted does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }

    // The resources of a loaded project, with their sources.
    static void Collect(CDOb* node, const std::string& folder, std::vector<Resource>& out)
    {
        for (CDOb* child : node->GetChildList()) {
            // Files are the leaves of the tree. Any other node is walked into; a folder passes on
            // its own name, while a group passes on the name it was given.
            if (auto* file = dynamic_cast<CDObFile*>(child))
                out.push_back({file->GetID(), file->GetFileTypeName(), file->GetName(), file->GetAbsolutePath(),
                               folder});
            else
                Collect(child, child->IsFolder() ? child->GetName() : folder, out);
        }
    }

    // What the compiled payload of a resource must be. `palette` is the demo
    // palette (the palette picture's own).
    void CheckPayload(const Resource& r, const std::string& payload, const QelBitmap* palette)
    {
        SCOPED_TRACE(r.name);
        // The type picks the rule, and for Binary the folder refines it: "anim" holds frame
        // tables, "tables" holds text changed by a tool, and the rest must come through byte for
        // byte. Any type not handled before the last branch must be Bitmap.
        if (r.type == "BasicScript") {
            EXPECT_EQ(payload.rfind("BEGIN", 0), 0u) << payload;
            ASSERT_GE(payload.size(), 5u);
            EXPECT_EQ(payload.substr(payload.size() - 5), "END;\n");
            // Scripts name resources by their ID names in the source. None may be left after the
            // compile, which has to put numbers in their place.
            EXPECT_EQ(payload.find("ID_"), std::string::npos) << payload;
            QelScriptEngine engine;
            EXPECT_EQ(engine.CreateFromText(payload), TAV_SUCCESS);
        } else if (r.type == "Binary" && r.folder == "anim") {
            // A frame table: marker, version 4, one state, its own ID.
            ASSERT_GE(payload.size(), 32u);
            // Reads 32-bit word i in the machine's own byte order. memcpy is used because the
            // string's bytes need not be aligned for a uint32_t. The 32 bytes checked above cover
            // words 0 to 7, and 6 is the highest one read.
            auto word = [&](size_t i) {
                uint32_t w = 0;
                std::memcpy(&w, payload.data() + 4 * i, 4);
                return w;
            };
            EXPECT_EQ(payload.substr(0, 4), "FTBL");
            EXPECT_EQ(word(1), 4u);
            EXPECT_EQ(word(3), 1u);
            EXPECT_EQ(word(6), r.id);
        } else if (r.type == "Binary") {
            std::string source = ReadAll(r.source);
            if (r.folder == "tables") {
                // Taken as unsigned char because toupper is undefined for negative values, which a
                // plain char above 127 may have. The same change is made here as in the table
                // tool, with the marker put in front afterwards.
                std::transform(source.begin(), source.end(), source.begin(), [](unsigned char c) {
                    return char(std::toupper(c));
                });
                source = "TABL" + source;
            }
            EXPECT_EQ(payload, source);
        } else {
            ASSERT_EQ(r.type, "Bitmap");
            QelBitmap bitmap;
            bitmap.m_Data.assign(payload.begin(), payload.end());
            std::vector<uint8_t> pixels;
            ASSERT_TRUE(QelDecodeBitmap(bitmap, pixels));
            ASSERT_NE(palette, nullptr);
            // With all 256 entries there, any 8-bit pixel value can be looked up below.
            ASSERT_EQ(palette->NumColors(), 256);
            fs::path rgb = m_Dir / (r.name + ".rgb");
            // ImageMagick decodes the source independently of the project's own picture code. Its
            // "rgb:" output is three bytes per pixel without a header, hence the factor 3 in the
            // size check.
            ASSERT_EQ(RunProgram({"convert", r.source.string(), "-depth", "8", "rgb:" + rgb.string()}, m_Dir), 0);
            std::string source = ReadAll(rgb);
            ASSERT_EQ(source.size(), pixels.size() * 3) << bitmap.Width() << "x" << bitmap.Height();
            bool sprite = r.folder == "sprites";
            int keyPixels = 0, wrong = 0;
            // The engine's rows are bottom-up, the converted picture's top-down.
            const size_t width = static_cast<size_t>(bitmap.Width()), height = static_cast<size_t>(bitmap.Height());
            for (size_t i = 0; i < pixels.size(); ++i) {
                QelRgbEntry c = palette->Color(pixels[i]);
                // Turns a bottom-up index into a top-down one. In a picture 4 wide and 3 high, i =
                // 0 gives (3 - 1 - 0) * 4 + 0 = 8, the first pixel of the last source row.
                size_t s = (height - 1 - i / width) * width + i % width;
                auto at = [&](int k) { return static_cast<uint8_t>(source[s * 3 + k]); };
                bool magenta = at(0) == 255 && at(1) == 0 && at(2) == 255;
                // In sprites magenta marks the transparent pixels, and they must end up at index
                // 0. Black is accepted at index 0 too, but is not counted as a key pixel.
                if (sprite && pixels[i] == 0 && (magenta || (at(0) == 0 && at(1) == 0 && at(2) == 0))) {
                    keyPixels += magenta;
                    continue;
                }
                // Magenta in a sprite that reaches this line got an index other than 0, and is
                // wrong even if the palette holds that very colour. Differences are counted, so a
                // bad picture gives one failure and not one per pixel.
                wrong += c.red != at(0) || c.green != at(1) || c.blue != at(2) || (sprite && magenta);
            }
            EXPECT_EQ(wrong, 0);
            if (sprite) {
                // A sprite without a single transparent pixel would leave the key colour untested.
                EXPECT_GT(keyPixels, 0);
            }
        }
    }

    fs::path m_Dir;
    fs::path m_OldDir;
};

// The compile half of a build, with the plug-ins' classes and the real compilers.
TEST_F(DemoTest, EveryResourceCompilesToWhatItsSourceSays)
{
    CTavScriptedUi ui;
    CDemoBuildHost host;
    // The host, tool directory, link seam and type registry are global to the process. They are
    // set here and put back at the end, after the inner scope has destroyed the tree and the
    // plug-ins.
    SetBuildHost(&host);
    SetToolDirectory(RZ_BIN_DIR "/");
    std::vector<CDOb*> linked;
    // Records what the compile hands on to the link, so the test can count it without reading an
    // archive.
    SetRegisterLinkSeam([&](CDOb* object) { linked.push_back(object); });
    TavGetResTypeRegistry().Clear();
    {
        CTavPluginHost plugins;
        for (void (*fill)(TavPluginInfo*) : {&PictorFillPluginInfo, &RawdockFillPluginInfo, &ScribaFillPluginInfo}) {
            // A fresh zeroed record for each plug-in, so no field filled in by one is still there
            // for the next.
            TavPluginInfo record{};
            fill(&record);
            ASSERT_EQ(plugins.RegisterPlugin(&record, "demo"), 0);
        }
        std::string text = ReadAll("demo.pro");
        // The braces matter: with round brackets this line would declare a function. The archive
        // gets a view of text, so text is kept alive beside it.
        CTavArchive archive{std::string_view(text)};
        CArchiveBuffer ar(&archive);
        std::unique_ptr<CDObRoot> root(CDObRoot::LoadProjectFile(ar, nullptr));
        ASSERT_NE(root, nullptr);
        std::vector<Resource> resources;
        Collect(root.get(), "", resources);
        ASSERT_EQ(resources.size(), 21u);

        CCompileInfo rebuild;
        EXPECT_EQ(root->Compile(rebuild), TAV_SUCCESS);
        // Messages may still be queued when Compile returns. They are delivered here, before
        // anything is read from ui.
        TavDrainAsyncMessages();
        EXPECT_EQ(linked.size(), 21u) << ui.Messages();
        EXPECT_TRUE(fs::exists("scripts/resource.h"));

        std::map<unsigned, std::string> payloads;
        for (const Resource& r : resources) {
            auto* file = dynamic_cast<CDObFile*>(root->RetrieveResource(r.id)->m_pObject);
            std::string bytes = ReadAll(file->GetBinaryFilename());
            // A compiled file is a link header followed by the payload. The size is checked first
            // because Load reads the header from these bytes, and the length it names counts the
            // payload alone.
            ASSERT_GE(bytes.size(), CLinkHeader::SIZE) << r.name;
            CLinkHeader header;
            header.Load(reinterpret_cast<const uint8_t*>(bytes.data()));
            EXPECT_EQ(header.m_ResourceID, r.id);
            EXPECT_EQ(static_cast<size_t>(header.m_Length), bytes.size() - CLinkHeader::SIZE);
            payloads[r.id] = bytes.substr(CLinkHeader::SIZE);
        }
        QelBitmap palette;
        unsigned paletteID = root->RetrieveResourceID("ID_BMP_PALETTE");
        // The colours for all later comparisons come from the compiled palette picture, so every
        // payload has to be collected before the first one is checked.
        palette.m_Data.assign(payloads[paletteID].begin(), payloads[paletteID].end());
        auto* paletteFile = dynamic_cast<CDObFileBitmap*>(root->RetrieveResource(paletteID)->m_pObject);
        EXPECT_TRUE(fs::exists(paletteFile->GetPaletteFilename()));
        for (const Resource& r : resources)
            CheckPayload(r, payloads[r.id], &palette);

        // Touch one picture: only it compiles again.
        auto touched = fs::file_time_type::clock::now() + std::chrono::seconds(10);
        // The time lies ten seconds ahead, so the picture is newer than its binary even when both
        // were made within one tick of the file system's clock.
        fs::last_write_time("pictures/sprites/hero.bmp", touched);
        ui.Clear();
        // Emptied together with the messages, so the checks below see the second compile alone.
        linked.clear();
        CCompileInfo incremental;
        incremental.SetRebuild(0);
        EXPECT_EQ(root->Compile(incremental), TAV_SUCCESS);
        TavDrainAsyncMessages();
        // The count stays at 21: resources that are up to date skip the compiler but are still
        // handed to the link.
        EXPECT_EQ(linked.size(), 21u);
        std::string messages = ui.Messages();
        EXPECT_NE(messages.find("  hero (Bitmap) [compression: transparency RLE]\n"), std::string::npos) << messages;
        for (const Resource& r : resources)
            if (r.name != "hero") {
                // The two blanks in front and the bracket behind tie the search to the line a
                // compile prints, so a name that merely occurs in another message does not match.
                EXPECT_EQ(messages.find("  " + r.name + " ("), std::string::npos) << messages;
            }
        // Clears the global project root while the tree still lives; the unique_ptr frees the tree
        // at the end of this scope.
        TavSetProjectRoot(nullptr);
    }
    TavGetResTypeRegistry().Clear();
    SetRegisterLinkSeam(nullptr);
    SetToolDirectory("");
    SetBuildHost(nullptr);
}

// The whole build with the host program, its archives read back.
// Bytes of every archive of a built copy of the demo, by file name.
std::map<std::string, std::string> Archives(const fs::path& dir)
{
    // Keyed by file name without the directory, so maps from builds in different directories can
    // be compared as a whole.
    std::map<std::string, std::string> wads;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "target"))
        if (entry.path().extension() == ".wad")
            wads[entry.path().filename().string()] = ReadAll(entry.path());
    return wads;
}

TEST_F(DemoTest, MultithreadedBuildsMatchTheSingleThreadedOne)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto buildCopy = [&](const std::string& label, const char* threading,
                         const std::string& projectText = std::string()) {
        fs::path dir = m_Dir / label;
        fs::create_directories(dir);
        for (const char* part : {"pictures", "scripts", "data", "tools", "demo.pro"})
            fs::copy(m_Dir / part, dir / part, fs::copy_options::recursive);
        if (!projectText.empty())
            std::ofstream(dir / "demo.pro", std::ios::binary) << projectText;
        fs::path log = m_Dir / (label + ".log");
        EXPECT_EQ(RunProgram({rizuzida, threading, "build", "demo.pro"}, dir, log), 0) << ReadAll(log);
        EXPECT_EQ(ReadAll(log).find("Cannot open external palette"), std::string::npos) << ReadAll(log);
        return Archives(dir);
    };
    const std::map<std::string, std::string> single = buildCopy("single", "--single-threaded");
    ASSERT_EQ(single.size(), 2u);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(buildCopy("multi" + std::to_string(run), "--multithreaded") == single);
    }

    // The palette that the sprites and backgrounds are mapped onto moved
    // behind them in the tree: the pictures still wait for it, in both modes.
    std::string project = ReadAll(m_Dir / "demo.pro");
    const size_t from = project.find("    <@+3><File><Bitmap><palette>");
    const size_t to = project.find("<@-3>\n", from);
    const std::string after = "      [last] <@-14>\n";  // the end of the last folder of the group
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    ASSERT_NE(project.find(after), std::string::npos);
    const std::string palette = project.substr(from, to + 6 - from);
    project.erase(from, palette.size());
    project.insert(project.find(after) + after.size(), palette);
    for (const char* threading : {"--single-threaded", "--multithreaded"}) {
        SCOPED_TRACE(threading);
        EXPECT_TRUE(buildCopy(std::string("palette-last") + threading, threading, project) == single);
    }
}

TEST_F(DemoTest, NoOpBuildKeepsHeadersAndArchivesAndExplainsRecompiles)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    // Takes the arguments by value because the program's path is put in front of them. Exit status
    // 0 is expected here, and the log is returned for a closer look.
    auto run = [&](std::vector<std::string> args, const char* label) {
        fs::path log = m_Dir / (std::string(label) + ".log");
        args.insert(args.begin(), rizuzida);
        EXPECT_EQ(RunProgram(args, m_Dir, log), 0) << ReadAll(log);
        return ReadAll(log);
    };
    run({"--multithreaded", "build", "demo.pro"}, "first");
    // Times are kept, not contents: a header rewritten with the same text would still look newer
    // to the scripts that include it and make them compile again.
    std::map<fs::path, fs::file_time_type> headers;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_Dir))
        if (entry.path().extension() == ".h")
            headers[entry.path()] = entry.last_write_time();
    ASSERT_FALSE(headers.empty());
    const std::map<std::string, std::string> before = Archives(m_Dir);
    // Everything the build wrote beside the binaries: stamps, depfiles,
    // palettes (not the project's session log, which every run appends to).
    auto made = [&] {
        // Keeps the time along with the content, so comparing two of these maps finds files added,
        // removed, changed, and even written again with the same bytes.
        std::map<fs::path, std::pair<fs::file_time_type, std::string>> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_Dir / "build"))
            if (entry.is_regular_file() && entry.path().extension() != ".log")
                files[entry.path()] = {entry.last_write_time(), ReadAll(entry.path())};
        return files;
    };
    const auto built = made();
    // Makes sure there is something to compare: were the stamps or depfiles missing from the map,
    // the equality after the second build would hold without meaning anything.
    for (const char* kind : {".bin", ".cmd", ".d", ".pal"})
        EXPECT_TRUE(std::any_of(built.begin(), built.end(), [&](auto& f) { return f.first.extension() == kind; }))
            << kind;

    std::string explained = run({"--multithreaded", "build", "--explain", "demo.pro"}, "noop");
    EXPECT_EQ(explained.find("  explain "), std::string::npos) << explained;
    for (const auto& [path, time] : headers)
        EXPECT_EQ(fs::last_write_time(path), time) << path;
    EXPECT_TRUE(Archives(m_Dir) == before);
    EXPECT_TRUE(made() == built);

    // A setting that feeds the compiler changes (the sprites' compression):
    // the sprites that inherit it compile again, and only they (the gem has
    // a compression of its own).
    std::string project = ReadAll(m_Dir / "demo.pro");
    const std::string sprites = "<sprites> <1001>";
    const size_t folder = project.find(sprites);
    ASSERT_NE(folder, std::string::npos);
    // Searched from the folder's position onwards, so the setting found is the first one after the
    // folder's name and not one of an earlier object.
    const size_t setting = project.find("CompressionType = <2>", folder);
    ASSERT_NE(setting, std::string::npos);
    // The 21 characters are the length of "CompressionType = <2>": 15 for the key, 3 for the
    // equals sign with its blanks and 3 for the value.
    project.replace(setting, 21, "CompressionType = <1>");
    std::ofstream(m_Dir / "demo.pro", std::ios::binary) << project;
    explained = run({"build", "--explain", "demo.pro"}, "settings");
    std::string expected;
    for (const char* name : {"hero", "villain", "coin"})
        expected += TavFormat("  explain %s: settings changed\n", name);
    std::string said;
    // Collects the explain lines in the order printed, newlines included. Comparing the result
    // with the expected text therefore also catches an extra line, a missing one or a changed
    // order.
    for (size_t at = 0; (at = explained.find("  explain ", at)) != std::string::npos; at = explained.find('\n', at))
        said += explained.substr(at, explained.find('\n', at) + 1 - at);
    EXPECT_EQ(said, expected) << explained;
    // The .cmd file beside a binary holds the command line it was made with. It must carry the new
    // setting now, or the next build would find a difference again.
    EXPECT_NE(ReadAll(m_Dir / "build/10/bmp01002.bin.cmd").find(" -compress 1 "), std::string::npos);
    explained = run({"build", "--explain", "demo.pro"}, "settled");
    EXPECT_EQ(explained.find("  explain "), std::string::npos) << explained;

    // A header the scripts include changes: they compile again, and say why.
    fs::path resource = headers.begin()->first.parent_path() / "resource.h";
    ASSERT_TRUE(fs::exists(resource));
    // Only the time changes, not the text; that alone has to be enough for the scripts to compile
    // again.
    fs::last_write_time(resource, fs::file_time_type::clock::now() + std::chrono::seconds(10));
    explained = run({"build", "--explain", "demo.pro"}, "header");
    // The program prints the resolved path, so the expected one is made canonical too; the
    // temporary directory may be reached through a symbolic link.
    EXPECT_NE(explained.find("included header changed ('" + fs::canonical(resource).string() + "')"),
              std::string::npos)
        << explained;
    // Deleting one binary must bring back more than that one resource: compiling the palette
    // writes a new palette file, which is then newer than the pictures that use it.
    fs::remove(m_Dir / "build/08/bmp01000.bin");
    explained = run({"build", "--explain", "demo.pro"}, "nobinary");
    EXPECT_NE(explained.find("  explain palette: no binary"), std::string::npos) << explained;
    // The pictures mapped onto the new palette follow it.
    EXPECT_NE(explained.find("input newer ('"), std::string::npos) << explained;
}

// Each change compiles exactly the resources it must, whether the build
// folder's log answers for a binary or, once the log is damaged or gone (a
// folder built before there was one), its stamps do; the build after each
// compiles nothing.
// Without the compile cache: a compile taken from it is recorded in the log
// alone (TeamBuildTest.cpp), while every compile here must leave a stamp.
TEST_F(DemoTest, EachChangeCompilesExactlyWhatItMustWithOrWithoutTheBuildLog)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto explained = [&](const char* label) {
        fs::path log = m_Dir / (std::string(label) + ".log");
        EXPECT_EQ(RunProgram({rizuzida, "build", "--explain", "--cache", "off", "demo.pro"}, m_Dir, log), 0)
            << ReadAll(log);
        std::string said;
        std::istringstream lines(ReadAll(log));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  explain ", 0) == 0)
                said += line.substr(10, line.find(':') - 10) + ": " +
                        line.substr(line.find(':') + 2, line.find(" ('") - line.find(':') - 2) + "\n";
        return said;
    };
    ASSERT_EQ(RunProgram({rizuzida, "build", "--cache", "off", "demo.pro"}, m_Dir, m_Dir / "first.log"), 0);
    const fs::path buildLog = m_Dir / "build/.rizuzida_log";
    ASSERT_TRUE(fs::exists(buildLog));
    // A file "changed": as new as the newest binary (equal times count as
    // changed; the binary compiled again is newer).
    auto freshen = [&](const fs::path& path) {
        fs::file_time_type newest = fs::file_time_type::min();
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_Dir / "build"))
            if (entry.path().extension() == ".bin")
                newest = std::max(newest, entry.last_write_time());
        fs::last_write_time(path, newest);
    };
    auto lines = [](const char* reason, std::vector<const char*> names) {
        std::string text;
        for (const char* name : names)
            text += std::string(name) + ": " + reason + "\n";
        return text;
    };
    const std::vector<const char*> mapped = {"hero", "villain", "coin", "gem", "sky",
                                             "hills", "sea", "cave", "star", "heart"};
    const std::vector<const char*> scripts = {"intro", "shop", "quest", "credits"};
    struct {
        const char* label;
        std::function<void()> change;
        std::string compiled;
    } cases[] = {
        {"source", [&] { freshen(m_Dir / "data/levels/level2.dat"); }, lines("source newer", {"level2"})},
        {"palette", [&] { freshen(m_Dir / "build/08/bmp01000.pal"); }, lines("input newer", mapped)},
        {"included header", [&] { freshen(m_Dir / "scripts/resource.h"); },
         lines("included header changed", scripts)},
        {"binary deleted", [&] { fs::remove(m_Dir / "build/07/bas01015.bin"); }, lines("no binary", {"shop"})},
        {"binary replaced: same time, other size",
         [&] {
             const fs::path hero = m_Dir / "build/10/bmp01002.bin";
             const fs::file_time_type time = fs::last_write_time(hero);
             std::ofstream(hero, std::ios::binary | std::ios::app) << 'x';
             fs::last_write_time(hero, time);
         },
         lines("binary incomplete", {"hero"})},
        {"log cut in a record", [&] { fs::resize_file(buildLog, fs::file_size(buildLog) - 7); }, ""},
        {"log gone", [&] { fs::remove(buildLog); }, ""},
        {"log of other bytes", [&] { std::ofstream(buildLog, std::ios::binary) << std::string(300, '\x01'); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        EXPECT_EQ(explained("changed"), c.compiled);
        EXPECT_EQ(explained("settled"), "");
        // The build left a log that reads whole, with every binary in it.
        size_t records = 0;
        const std::string bytes = ReadAll(buildLog);
        const size_t sound = UnpackBuildLog(bytes, [&](const CBuildRecord&) { ++records; });
        EXPECT_EQ(sound, bytes.size());
        EXPECT_GE(records, 21u);
    }
}

// Everything a build wrote beside the binaries (binaries, stamps, depfiles,
// palettes; not the session log, which every run appends to), by its place
// below the build directory, with its time and bytes.
std::map<std::string, std::pair<fs::file_time_type, std::string>> BuildFiles(const fs::path& dir)
{
    std::map<std::string, std::pair<fs::file_time_type, std::string>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "build"))
        if (entry.is_regular_file() && entry.path().extension() != ".log" &&
            entry.path().lexically_relative(dir / "build").begin()->string() != "cache")
            files[entry.path().lexically_relative(dir).string()] = {entry.last_write_time(), ReadAll(entry.path())};
    return files;
}

// The "  explain NAME: REASON" lines of a build's output.
std::string Explained(const std::string& log)
{
    std::string said;
    for (size_t at = 0; (at = log.find("  explain ", at)) != std::string::npos; at = log.find('\n', at))
        said += log.substr(at, log.find('\n', at) + 1 - at);
    return said;
}

// The desktop builds through the project document in the project's folder,
// with the directories as the file stores them ("./", "build/"); the command
// line runs from any folder. Each takes the binaries the other made as they
// are, and both compose the same command lines.
TEST_F(DemoTest, DesktopAndCommandLineBuildsTakeEachOthersBinaries)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    const fs::path elsewhere = m_Dir / "elsewhere";
    fs::create_directories(elsewhere);
    auto commandLine = [&](std::vector<std::string> args, const char* label) {
        fs::path log = m_Dir / (std::string(label) + ".log");
        args.insert(args.begin(), rizuzida);
        args.insert(args.end(), {"--cache", "off", (m_Dir / "demo.pro").string()});
        EXPECT_EQ(RunProgram(args, elsewhere, log), 0) << ReadAll(log);
        return ReadAll(log);
    };
    const std::string oldConfig = getenv("XDG_CONFIG_HOME") != nullptr ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (m_Dir / "config").c_str(), 1);
    auto desktop = [&] {
        CTavScriptedUi ui;
        SetExplainCompiles(true);
        {
            CTavApp app;
            app.InitInstance();
            app.SetMultithreaded(0);
            std::string error;
            CProjectDoc* doc = app.OpenDocumentFile((m_Dir / "demo.pro").string(), &error, true);
            EXPECT_NE(doc, nullptr) << error;
            if (doc != nullptr) {
                EXPECT_EQ(doc->OnProjectBuild(), TAV_SUCCESS) << ui.Messages();
                doc->OnCloseDocument();
                delete doc;
            }
            TavDrainAsyncMessages();
        }
        SetExplainCompiles(false);
        return ui.Messages();
    };

    const std::string first = desktop();
    EXPECT_NE(first.find("  intro (BasicScript)\n"), std::string::npos) << first;
    // The command lines name the files by their whole paths, as the command line's do.
    EXPECT_NE(ReadAll(m_Dir / "build/06/bas01014.bin.cmd")
                  .find("-source \"" + (m_Dir / "scripts/intro.bas").string() + "\"  -bin \"" +
                        (m_Dir / "build/06/bas01014.bin").string() + "\""),
              std::string::npos)
        << ReadAll(m_Dir / "build/06/bas01014.bin.cmd");
    const auto desktopMade = BuildFiles(m_Dir);
    const auto desktopArchives = Archives(m_Dir);
    ASSERT_EQ(desktopArchives.size(), 2u);

    std::string log = commandLine({"build", "--explain"}, "after-desktop");
    EXPECT_EQ(Explained(log), "") << log;
    EXPECT_TRUE(BuildFiles(m_Dir) == desktopMade);
    EXPECT_TRUE(Archives(m_Dir) == desktopArchives);

    // The other way round: everything made again by the command line.
    log = commandLine({"rebuild"}, "rebuild");
    EXPECT_NE(log.find("  intro (BasicScript)\n"), std::string::npos) << log;
    const auto commandLineMade = BuildFiles(m_Dir);
    const auto commandLineArchives = Archives(m_Dir);
    const std::string second = desktop();
    EXPECT_EQ(Explained(second), "") << second;
    EXPECT_TRUE(BuildFiles(m_Dir) == commandLineMade);
    EXPECT_TRUE(Archives(m_Dir) == commandLineArchives);
    EXPECT_FALSE(fs::exists(elsewhere / "build"));
    if (oldConfig.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
}

// A built project with relative directories moved to another folder with its
// sources (the times of its files kept, as a move or "cp -a" keeps them)
// builds in place with nothing compiled and the same archives; a header
// changed in the new place compiles its scripts again.
TEST_F(DemoTest, AMovedProjectBuildsInPlaceWithNothingCompiled)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto build = [&](const fs::path& dir, const char* label) {
        fs::path log = m_Dir / (std::string(label) + ".log");
        EXPECT_EQ(RunProgram({rizuzida, "build", "--explain", "--cache", "off", "demo.pro"}, dir, log), 0)
            << ReadAll(log);
        return ReadAll(log);
    };
    const fs::path before = m_Dir / "before", after = m_Dir / "moved/after";
    fs::create_directories(before);
    for (const char* part : {"pictures", "scripts", "data", "tools", "demo.pro"})
        fs::copy(m_Dir / part, before / part, fs::copy_options::recursive);
    build(before, "first");
    const auto made = BuildFiles(before);
    const auto archives = Archives(before);
    ASSERT_EQ(archives.size(), 2u);

    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(before)) {
        const fs::path to = after / entry.path().lexically_relative(before);
        if (entry.is_directory()) {
            fs::create_directories(to);
        } else {
            fs::create_directories(to.parent_path());
            fs::copy_file(entry.path(), to);
            fs::last_write_time(to, entry.last_write_time());
        }
    }
    // Nothing of the old place is left to be found.
    fs::remove_all(before);

    std::string log = build(after, "moved");
    EXPECT_EQ(Explained(log), "") << log;
    EXPECT_NE(log.find("11 files (0 updated, 0 inserted, 11 skipped, 0 deleted)"), std::string::npos) << log;
    // The build folder's log records the binaries anew for the new folder;
    // everything else is as it was.
    auto withoutBuildLog = [](auto files) {
        files.erase("build/.rizuzida_log");
        return files;
    };
    EXPECT_TRUE(withoutBuildLog(BuildFiles(after)) == withoutBuildLog(made));
    EXPECT_TRUE(Archives(after) == archives);

    fs::last_write_time(after / "scripts/resource.h", fs::file_time_type::clock::now() + std::chrono::seconds(10));
    log = build(after, "header");
    std::string expected;
    for (const char* name : {"intro", "shop", "quest", "credits"})
        expected += TavFormat("  explain %s: included header changed ('%s')\n", name,
                              (after / "scripts/resource.h").c_str());
    EXPECT_EQ(Explained(log), expected) << log;
}

// Failing compiles with the real compilers: the compiler's own message stands
// under the resource's line, the build exits 1 naming the resource, no
// binary is left, and the next build compiles it again; mended, it compiles.
TEST_F(DemoTest, RealCompilersFailuresAreShownAndCompiledAgain)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto build = [&](const char* label, int* status) {
        const fs::path log = m_Dir / (std::string(label) + ".log");
        *status = RunProgram({rizuzida, "--single-threaded", "build", "demo.pro"}, m_Dir, log);
        return ReadAll(log);
    };
    int status = -1;
    std::string out = build("first", &status);
    ASSERT_EQ(status, 0) << out;
    // The gem is mapped onto a palette file of its own, first a good one.
    fs::copy_file(m_Dir / "build/08/bmp01000.pal", m_Dir / "pictures/gem.pal");
    std::string project = ReadAll(m_Dir / "demo.pro");
    const size_t gem = project.find("<gem> <1005>");
    ASSERT_NE(gem, std::string::npos);
    const size_t palette = project.find("MainPalette = <>", gem);
    ASSERT_NE(palette, std::string::npos);
    project.replace(palette, 16, "MainPalette = <$SOURCEDIR1/pictures/gem.pal>");
    std::ofstream(m_Dir / "demo.pro", std::ios::binary) << project;
    out = build("mapped", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("  gem (Bitmap)"), std::string::npos) << out;

    struct Case {
        const char* name;
        std::string line;    // the resource's line in the message view
        const char* binary;  // below build/
        const char* file;    // the file broken, put back to mend
        std::string broken;
        std::string said;    // the compiler's message, %D for the project's folder
        const char* reason;
    };
    const Case cases[] = {
        {"credits", "  credits (BasicScript)\n", "09/bas01017.bin", "scripts/credits.bas",
         "BEGIN ID_BAS_CREDITS Script;\n//\tthe end\n#include \"nothere.h\"\nSTART:\nEND;\n",
         "%D/scripts/credits.bas:3: error: cannot open include file 'nothere.h'",
         "  Error: lexbake exited with status 1\n"},
        {"villain", "  villain (Bitmap) [compression: transparency RLE]\n", "11/bmp01003.bin",
         "pictures/sprites/villain.gif", std::string("GIF88a\x10\x00\x10\x00", 10) + "garbage",
         "Unknown GIF file version number %D/pictures/sprites/villain.gif: neither 87a nor 89a",
         "  Error: pixbake exited with status 1\n"},
        {"gem", "  gem (Bitmap) [compression: full RLE]\n", "13/bmp01005.bin", "pictures/gem.pal", "not a palette",
         "Unable to read palette-colors of '%D/pictures/gem.pal': invalid number of colors",
         "  Error: pixbake exited with status 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path binary = m_Dir / "build" / c.binary;
        ASSERT_TRUE(fs::exists(binary));
        const std::string good = ReadAll(m_Dir / c.file);
        // Shown as the message view shows a compiler's line: four blanks in
        // front, split at 78 characters.
        std::string said = c.said, shown;
        said.replace(said.find("%D"), 2, m_Dir.string());
        for (size_t at = 0; at < said.size(); at += 78)
            shown += "    " + said.substr(at, 78) + "\n";
        std::ofstream(m_Dir / c.file, std::ios::binary) << c.broken;
        for (const char* label : {"broken", "again"}) {
            SCOPED_TRACE(label);
            out = build(label, &status);
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(c.line + shown + c.reason + "  " + c.name + ": compilation failed\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find(std::string("1 of 21 resources failed: ") + c.name + "\n"), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(binary));
            EXPECT_FALSE(fs::exists(binary.string() + ".cmd"));
        }
        std::ofstream(m_Dir / c.file, std::ios::binary) << good;
        out = build("mended", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(binary));
    }
}

TEST_F(DemoTest, BuildsIntoValidArchives)
{
    std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto build = [&](const char* label) {
        fs::path log = m_Dir / (std::string(label) + ".log");
        EXPECT_EQ(RunProgram({rizuzida, "--single-threaded", "build", "demo.pro"}, m_Dir, log), 0) << ReadAll(log);
        return ReadAll(log);
    };
    build("first");

    // From here on the project is also loaded inside the test, to learn the IDs, the sources and
    // the archive of each resource. The archives themselves were written by the separate program.
    CTavScriptedUi ui;
    TavGetResTypeRegistry().Clear();
    CTavPluginHost plugins;
    for (void (*fill)(TavPluginInfo*) : {&PictorFillPluginInfo, &RawdockFillPluginInfo, &ScribaFillPluginInfo}) {
        TavPluginInfo record{};
        fill(&record);
        plugins.RegisterPlugin(&record, "demo");
    }
    std::string text = ReadAll("demo.pro");
    CTavArchive archiveText{std::string_view(text)};
    CArchiveBuffer ar(&archiveText);
    std::unique_ptr<CDObRoot> root(CDObRoot::LoadProjectFile(ar, nullptr));
    ASSERT_NE(root, nullptr);
    std::vector<Resource> resources;
    Collect(root.get(), "", resources);
    // Holds the archive number in effect for each resource, whether set on the object itself or
    // taken from further up the tree.
    std::map<unsigned, int> archiveOf;
    for (const Resource& r : resources)
        archiveOf[r.id] = root->RetrieveResource(r.id)->m_pObject->GetInfo()->GetActiveArchiveIndex(
            root->RetrieveResource(r.id)->m_pObject);

    std::map<unsigned, std::string> payloads;
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        QelDiskArchive archive;
        uint32_t id = archive.Open((m_Dir / "target" / TavFormat("demo%d.wad", index)).string(), DISKARCHIVE_FLAG_READONLY);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(archive.IsValid(), 1);
        // The startup resource is looked for in the first archive only, the one that holds the
        // scripts.
        if (index == 1) {
            EXPECT_EQ(archive.GetStartupID(), root->RetrieveResourceID("ID_BAS_INTRO"));
        }
        for (const Resource& r : resources) {
            if (archiveOf[r.id] != index)
                continue;
            QelDiskArchiveHandle handle;
            ASSERT_EQ(archive.GetHandle(r.id, &handle), TAV_SUCCESS) << r.name;
            std::unique_ptr<uint8_t[]> block(archive.Load(&handle));
            ASSERT_NE(block, nullptr);
            // The length comes from the handle and is that of the stored block, which may still be
            // compressed.
            std::string data(reinterpret_cast<char*>(block.get()), handle.m_BlockSize);
            // Whether a block is compressed is told from its own bytes, not from the project's
            // settings, so both kinds take the same path from here.
            if (QelCompressionCodec::IsCompressed(block.get(), handle.m_BlockSize)) {
                QelCompressionCodec codec;
                std::unique_ptr<uint8_t[]> plain(codec.Decompress(block.get(), handle.m_BlockSize));
                ASSERT_NE(plain, nullptr);
                data.assign(reinterpret_cast<char*>(plain.get()), QelCompressionCodec::GetUncompressedSize(block.get()));
            }
            payloads[r.id] = data;
        }
        archive.Close();
    }
    // Fails when a resource belongs to neither of the two archives, since the loop above would
    // then have passed over it without a word.
    ASSERT_EQ(payloads.size(), resources.size());
    QelBitmap palette;
    const std::string& p = payloads[root->RetrieveResourceID("ID_BMP_PALETTE")];
    palette.m_Data.assign(p.begin(), p.end());
    for (const Resource& r : resources)
        CheckPayload(r, payloads[r.id], &palette);

    // Nothing touched: nothing compiled, nothing linked. One touched picture:
    // exactly that one.
    std::string quiet = build("unchanged");
    for (const Resource& r : resources)
        EXPECT_EQ(quiet.find("  " + r.name + " ("), std::string::npos) << quiet;
    // The two archives share out the 21 resources as 11 and 10. With nothing touched, all of them
    // must be counted as skipped.
    EXPECT_NE(quiet.find("[archive 1] 11 files (0 updated, 0 inserted, 11 skipped, 0 deleted)"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("[archive 2] 10 files (0 updated, 0 inserted, 10 skipped, 0 deleted)"), std::string::npos) << quiet;
    // Archives count from 1, and the unnamed ones are left out.
    EXPECT_EQ(quiet.find("[archive 0]"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("[archive 3]"), std::string::npos) << quiet;
    fs::last_write_time(m_Dir / "pictures/sprites/hero.bmp", fs::file_time_type::clock::now() + std::chrono::seconds(10));
    std::string again = build("touched");
    EXPECT_NE(again.find("  hero (Bitmap)"), std::string::npos) << again;
    // One updated and ten skipped make up the same 11 files; the second archive, which does not
    // hold the picture, stays as it was.
    EXPECT_NE(again.find("[archive 1] 11 files (1 updated, 0 inserted, 10 skipped, 0 deleted)"), std::string::npos) << again;
    EXPECT_NE(again.find("[archive 2] 10 files (0 updated, 0 inserted, 10 skipped, 0 deleted)"), std::string::npos) << again;
    for (const Resource& r : resources)
        if (r.name != "hero") {
            EXPECT_EQ(again.find("  " + r.name + " ("), std::string::npos) << again;
        }
    TavSetProjectRoot(nullptr);
    TavGetResTypeRegistry().Clear();
}

// Every entry of an archive file, ID to stored bytes.
std::map<uint32_t, std::string> ArchiveEntries(const fs::path& path)
{
    std::map<uint32_t, std::string> entries;
    QelDiskArchive archive;
    const uint32_t id = archive.Open(path.string(), DISKARCHIVE_FLAG_READONLY);
    const QelDiskArchiveDirEntry* directory = nullptr;
    uint32_t count = 0;
    // Returns an empty map when the archive cannot be opened or listed, so a failure shows up in
    // the callers' checks of the number of entries.
    if (id == 0 || archive.GetDirectory(id, &directory, &count) != TAV_SUCCESS)
        return entries;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<uint8_t[]> block(archive.Load(directory[i].m_ID));
        // The stored bytes are kept as they are, still compressed where they were. An entry that
        // cannot be loaded gets a marker text, so it still counts and stands out in a comparison.
        entries[directory[i].m_ID] =
            block ? std::string(reinterpret_cast<char*>(block.get()), directory[i].m_Length) : "<unreadable>";
    }
    archive.Close();
    return entries;
}

// A link and a relink without a compile give the archives the build gave:
// every entry with its bytes, and the very file a rebuild writes.
TEST_F(DemoTest, LinkAndRelinkGiveTheBuildsArchives)
{
    const std::string rizuzida = RZ_BIN_DIR "/rizuzida";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), rizuzida);
        const fs::path log = m_Dir / "run.log";
        EXPECT_EQ(RunProgram(args, m_Dir, log), 0) << ReadAll(log);
        return ReadAll(log);
    };
    const fs::path first = m_Dir / "target/demo1.wad", second = m_Dir / "target/demo2.wad";
    run({"--single-threaded", "build", "demo.pro"});
    // After the plain build the entries are recorded, after the rebuild the complete files.
    // Entries are what all ways of building must share; byte-equal files are demanded only between
    // rebuild, link and relink.
    const std::map<uint32_t, std::string> built1 = ArchiveEntries(first), built2 = ArchiveEntries(second);
    ASSERT_EQ(built1.size(), 11u);
    ASSERT_EQ(built2.size(), 10u);
    run({"--single-threaded", "rebuild", "demo.pro"});
    const std::string rebuilt1 = ReadAll(first), rebuilt2 = ReadAll(second);
    EXPECT_EQ(ArchiveEntries(first), built1);
    EXPECT_EQ(ArchiveEntries(second), built2);

    // relink is run with --yes, so it does not depend on an answer to a question that nobody is
    // there to give.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "demo.pro"}, std::vector<std::string>{"--yes", "relink", "demo.pro"}}) {
        SCOPED_TRACE(args[0]);
        const std::string log = run(args);
        // All 21 resources must be registered although nothing is compiled, so the link works from
        // the binaries that the rebuild left.
        EXPECT_NE(log.find("Registered 21 resources."), std::string::npos) << log;
        EXPECT_EQ(ArchiveEntries(first), built1);
        EXPECT_EQ(ArchiveEntries(second), built2);
        EXPECT_EQ(ReadAll(first), rebuilt1);
        EXPECT_EQ(ReadAll(second), rebuilt2);
    }
}

// The committed project file is what make-project.sh writes with the host
// program's commands.
TEST_F(DemoTest, MakeProjectScriptWritesTheCommittedProject)
{
    const fs::path made = m_Dir / "made.pro", log = m_Dir / "make.log";
    ASSERT_EQ(RunProgram({"sh", RZ_SOURCE_DIR "/examples/demo/make-project.sh", RZ_BIN_DIR, made.string()}, m_Dir, log),
              0)
        << ReadAll(log);
    // Compared byte for byte, so the committed project has to be made anew whenever the script
    // changes or the program writes its project files differently.
    EXPECT_EQ(ReadAll(made), ReadAll(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro"));
}

// A project like the demo's made with commands only: two archives, one
// compressed, bitmap settings on a folder, a startup resource. It is built,
// a resource is removed, another renamed into its ID name, a third moved into
// another archive, and built again.
class EditCommandTest : public DemoTest {
protected:
    struct Run {
        int status;
        std::string out;
    };
    Run Rz(std::vector<std::string> args)
    {
        args.insert(args.begin(), RZ_BIN_DIR "/rizuzida");
        const fs::path log = m_Dir / "rz.log";
        int status = RunProgram(args, m_Dir, log, true);
        return {status, ReadAll(log)};
    }
    void Ok(const std::vector<std::string>& args)
    {
        Run r = Rz(args);
        ASSERT_EQ(r.status, 0) << args[1] << ": " << r.out;
    }
    // A field of `get`, as printed after "KEY = ".
    std::string Get(const std::string& object, const std::string& key)
    {
        Run r = Rz({"get", "game.pro", object, key});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string prefix = key + " = ";
        size_t at = r.out.find(prefix);
        if (at == std::string::npos)
            return {};
        size_t end = r.out.find_first_of(" \n", at + prefix.size());
        return r.out.substr(at + prefix.size(), end - at - prefix.size());
    }
    void MakeGame()
    {
        Ok({"--quiet", "new", "game.pro", "--name", "Game", "--source", ".", "--build", "build", "--target", "target",
            "--header", "scripts", "--archive", "1=one.wad", "--archive", "2=two.wad"});
        Ok({"add", "game.pro", "Bitmap", "pictures/palette.bmp"});
        Ok({"set", "game.pro", "Bitmap", "archiveindex", "1"});
        Ok({"set", "game.pro", "Bitmap/palette.bmp", "GeneratePalette", "generate palette file"});
        Ok({"set", "game.pro", "ID_BMP_PALETTE", "IncludePalette", "1"});
        const std::string palette = Get("Bitmap/palette.bmp", "Target") + ".pal";
        Ok({"add", "game.pro", "Bitmap", "pictures/sprites"});
        for (auto [key, value] : {std::pair{"MainPalette", palette}, {"CompressionType", "transparency RLE"},
                                  {"TransparentColors", "185"}, {"KeyColor", "0"}})
            Ok({"set", "game.pro", "Bitmap/sprites", key, value});
        Ok({"add", "game.pro", "Bitmap", "pictures/backgrounds", "--archive", "2", "--compression", "1"});
        Ok({"set", "game.pro", "Bitmap/backgrounds", "MainPalette", palette});
        // This game has no icons and no binary data: its scripts name only
        // what it holds, so that they compile.
        const std::pair<const char*, const char*> scripts[] = {
            {"intro", "  SHOW ID_BMP_SKY 0 0;\n  SHOW ID_BMP_HERO 16 8;\n  GOSUB SHOP;\n  RETURN;\n"
                      "SHOP:\n  LOAD ID_BAS_SHOP;\n  RETURN;\n"},
            {"shop", "  SHOW ID_BMP_COIN 4 4;\n  SHOW ID_BMP_GEM 24 4;\n  RETURN;\n"},
            {"quest", "  SHOW ID_BMP_CAVE 0 0;\n  RETURN;\n"},
            {"credits", "  PRINT \"The end\";\n  SHOW ID_BMP_SEA 0 0;\n  RETURN;\n"},
        };
        for (const auto& [name, body] : scripts)
            std::ofstream(m_Dir / "scripts" / (std::string(name) + ".bas"), std::ios::binary)
                << "BEGIN " << name << ";\n#include \"resource.h\"\nSTART:\n" << body << "END;\n";
        Ok({"add", "game.pro", "BasicScript", "scripts"});
        Ok({"set", "game.pro", "BasicScript", "ArchiveIndex", "1"});
        Ok({"set", "game.pro", "BasicScript/scripts", "Compression", "compressed"});
        Ok({"startup", "game.pro", "ID_BAS_INTRO"});
    }
    unsigned ID(const std::string& object) { return static_cast<unsigned>(std::stoul(Get(object, "ID"))); }
};

TEST_F(EditCommandTest, MadeRenamedRemovedMovedAndBuiltAgain)
{
    MakeGame();
    EXPECT_EQ(Get("Bitmap/sprites/hero.bmp", "IDName"), "ID_BMP_HERO");
    Run inherited = Rz({"get", "game.pro", "Bitmap/sprites/hero.bmp", "CompressionType"});
    EXPECT_NE(inherited.out.find("CompressionType = -1 (use default)  (in effect: 2 (transparency RLE), from "
                                 "Game/Bitmap/sprites)\n"),
              std::string::npos)
        << inherited.out;
    const unsigned hero = ID("Bitmap/sprites/hero.bmp"), villain = ID("ID_BMP_VILLAIN");
    const unsigned sky = ID("Bitmap/backgrounds/sky.bmp"), intro = ID("ID_BAS_INTRO");
    Ok({"--single-threaded", "build", "game.pro"});
    const fs::path one = m_Dir / "target/one.wad", two = m_Dir / "target/two.wad";
    std::map<uint32_t, std::string> first = ArchiveEntries(one), second = ArchiveEntries(two);
    EXPECT_EQ(first.size(), 9u);   // palette, four sprites, four scripts
    EXPECT_EQ(second.size(), 4u);  // the backgrounds
    EXPECT_EQ(first.count(hero) + second.count(sky), 2u);
    {
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(one.string(), DISKARCHIVE_FLAG_READONLY), 0u);
        EXPECT_EQ(archive.GetStartupID(), intro);
        archive.Close();
    }
    Run info = Rz({"wad", "info", two.string()});
    int compressed = 0;
    for (size_t at = info.out.find("compressed,"); at != std::string::npos; at = info.out.find("compressed,", at + 1))
        ++compressed;
    EXPECT_EQ(compressed, 4) << info.out;

    // The villain takes the hero's place: the script that shows ID_BMP_HERO
    // now carries the villain's ID. Removing the hero alone is refused: the
    // intro names it.
    const std::string project = ReadAll(m_Dir / "game.pro");
    Run refused = Rz({"remove", "game.pro", "Bitmap/sprites/hero.bmp"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("scripts/intro.bas:5: ID_BMP_HERO\n"), std::string::npos) << refused.out;
    EXPECT_EQ(ReadAll(m_Dir / "game.pro"), project);
    Ok({"remove", "game.pro", "Bitmap/sprites/hero.bmp", "--force"});
    Ok({"rename", "game.pro", "Bitmap/sprites/villain.gif", "hero.gif", "--id-name", "id_bmp_hero"});
    Ok({"move", "game.pro", "ID_BMP_SKY", "Bitmap/sprites"});
    Run rebuilt = Rz({"--single-threaded", "build", "game.pro"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
    // The removed hero leaves the first archive, the moved sky the second.
    for (const fs::path& archive : {one, two})
        EXPECT_NE(rebuilt.out.find(" skipped, 1 deleted) ('" + fs::canonical(archive).string() + "')"),
                  std::string::npos)
            << rebuilt.out;
    first = ArchiveEntries(one);
    second = ArchiveEntries(two);
    EXPECT_EQ(first.count(hero), 0u);
    EXPECT_EQ(first.count(villain), 1u);
    EXPECT_EQ(first.count(sky), 1u);  // moved into the sprites' archive
    EXPECT_EQ(second.count(sky), 0u);
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(second.size(), 3u);

    const std::string script = ReadAll(m_Dir / (Get("ID_BAS_INTRO", "Target") + ".bin"));
    EXPECT_NE(script.find("SHOW " + std::to_string(villain) + " 16 8"), std::string::npos) << script;
    EXPECT_EQ(script.find(std::to_string(hero)), std::string::npos) << script;
    const std::string header = ReadAll(m_Dir / "scripts/bmp.h");
    EXPECT_NE(header.find("#define ID_BMP_HERO " + std::to_string(villain) + "\n"), std::string::npos) << header;
    EXPECT_EQ(header.find(" " + std::to_string(hero) + "\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("ID_BMP_VILLAIN"), std::string::npos) << header;

    // The same state through the JSON forms: each prints one object that
    // parses and carries what the text forms said.
    const std::string villainId = "\"id\":" + std::to_string(villain);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> holds;
    } forms[] = {
        {{"show", "--json", "game.pro"}, {"\"idName\":\"ID_BMP_HERO\"", villainId, "\"startupId\":" + std::to_string(intro)}},
        {{"get", "--json", "game.pro", "ID_BMP_HERO", "CompressionType"},
         {"\"key\":\"CompressionType\"", "\"effective\":\"2 (transparency RLE)\"", "\"from\":\"Game/Bitmap/sprites\""}},
        {{"check", "--json", "game.pro"}, {"\"doubles\":[]"}},
        {{"wad", "info", "--json", one.string()}, {villainId, "\"valid\":true"}},
        {{"wad", "list", "--json", one.string(), "--project", "game.pro"}, {"ID_BMP_HERO"}},
    };
    for (const auto& form : forms) {
        Run r = Rz(form.args);
        EXPECT_EQ(r.status, 0) << form.args[0] << ": " << r.out;
        EXPECT_TRUE(jsoncheck::IsJson(r.out)) << form.args[0] << ": " << r.out;
        for (const std::string& part : form.holds)
            EXPECT_NE(r.out.find(part), std::string::npos) << form.args[0] << " lacks " << part << ": " << r.out;
    }
}

// A script names a bitmap: check finds nothing; removing the bitmap or
// renaming its ID name is refused with the script's line; with --force it
// goes, check lists the line and the build fails there, not the game.
TEST_F(EditCommandTest, ScriptsKeepTheIDNamesTheyUse)
{
    MakeGame();
    Ok({"--single-threaded", "build", "game.pro"});
    Ok({"check", "game.pro"});
    const std::string line = (fs::canonical(m_Dir) / "scripts/credits.bas").string() + ":5: ID_BMP_SEA";
    const std::string project = ReadAll(m_Dir / "game.pro");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"remove", "game.pro", "ID_BMP_SEA"},
          std::vector<std::string>{"remove", "game.pro", "Bitmap/backgrounds"},
          std::vector<std::string>{"rename", "game.pro", "ID_BMP_SEA", "ocean.bmp", "--id-name", "ID_BMP_OCEAN"},
          std::vector<std::string>{"set", "game.pro", "ID_BMP_SEA", "IDName", "ID_BMP_OCEAN"}}) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        Run refused = Rz(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find(line + "\n"), std::string::npos) << refused.out;
        EXPECT_NE(refused.out.find("nothing was changed (--force does it anyway)"), std::string::npos) << refused.out;
        EXPECT_EQ(ReadAll(m_Dir / "game.pro"), project);
    }
    // Setting the ID name names the command's step; --force sets it, lists the
    // line and keeps the file's other text.
    Run refusedSet = Rz({"set", "game.pro", "Bitmap/backgrounds/sea.bmp", "IDName", "ID_BMP_OCEAN"});
    EXPECT_NE(refusedSet.out.find("rizuzida: setting the ID name ID_BMP_SEA of 'Game/Bitmap/backgrounds/sea.bmp' to "
                                  "ID_BMP_OCEAN: the script line above uses it; nothing was changed"),
              std::string::npos)
        << refusedSet.out;
    Run forcedSet = Rz({"set", "game.pro", "ID_BMP_SEA", "IDName", "ID_BMP_OCEAN", "--force"});
    ASSERT_EQ(forcedSet.status, 0) << forcedSet.out;
    EXPECT_NE(forcedSet.out.find(line + "\n"), std::string::npos) << forcedSet.out;
    EXPECT_NE(forcedSet.out.find("the build fails there until they are changed"), std::string::npos) << forcedSet.out;
    Run get = Rz({"get", "game.pro", "ID_BMP_OCEAN", "IDName"});
    EXPECT_EQ(get.status, 0) << get.out;
    EXPECT_NE(get.out.find("ID_BMP_OCEAN"), std::string::npos) << get.out;
    EXPECT_EQ(Rz({"get", "game.pro", "ID_BMP_SEA"}).status, 1);
    Ok({"set", "game.pro", "ID_BMP_OCEAN", "IDName", "ID_BMP_SEA"});
    EXPECT_EQ(ReadAll(m_Dir / "game.pro"), project);
    // A rename that keeps the ID name, and removing the script with its bitmap, are no question.
    Ok({"rename", "game.pro", "ID_BMP_SEA", "ocean.bmp"});
    Run forced = Rz({"remove", "game.pro", "ID_BMP_SEA", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.out;
    EXPECT_NE(forced.out.find(line + "\n"), std::string::npos) << forced.out;

    Run check = Rz({"check", "game.pro"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(line + ": no resource has this ID name\n"), std::string::npos) << check.out;
    EXPECT_EQ(Rz({"check", "--warn-only", "game.pro"}).status, 0);
    Run json = Rz({"check", "--json", "game.pro"});
    EXPECT_NE(json.out.find("\"unknownIdNames\":[{\"file\":\"" + (fs::canonical(m_Dir) / "scripts/credits.bas").string() +
                            "\",\"line\":5,\"idName\":\"ID_BMP_SEA\"}]"),
              std::string::npos)
        << json.out;

    Run build = Rz({"--single-threaded", "build", "game.pro"});
    EXPECT_EQ(build.status, 1);
    EXPECT_NE(build.out.find((fs::canonical(m_Dir) / "scripts/credits.bas").string() +
                             ":5: error: ID_BMP_SEA: no resource has"),
              std::string::npos)
        << build.out;
    EXPECT_NE(build.out.find("credits.bas: compilation failed"), std::string::npos) << build.out;
}

// A name that a header of the script's own defines is no unknown name to
// check, as it is none to the compiler: headers found beside the including
// file or beside the source, nested; the project's own headers (resource.h)
// are not taken for the user's.
TEST_F(EditCommandTest, CheckTakesTheNamesTheScriptsOwnHeadersDefine)
{
    MakeGame();
    fs::create_directories(m_Dir / "scripts/deeper");
    std::ofstream(m_Dir / "scripts/own.h", std::ios::binary)
        << "#ifndef OWN_H\n#define OWN_H\n#define ID_BMP_OWN 7  // mine\n#include \"deeper/more.h\"\n#endif\n";
    std::ofstream(m_Dir / "scripts/deeper/more.h", std::ios::binary)
        << "  #  define\tID_BMP_MORE 8\n#include<leaf.h>\n";
    std::ofstream(m_Dir / "scripts/leaf.h", std::ios::binary) << "#define ID_BIN_LEAF 9\n";
    const fs::path credits = m_Dir / "scripts/credits.bas";
    const std::string script = "BEGIN credits;\n#include \"resource.h\"\n#include \"own.h\"\nSTART:\n"
                               "  SHOW ID_BMP_OWN ID_BMP_MORE ID_BIN_LEAF;\n";
    std::ofstream(credits, std::ios::binary) << script << "  SHOW ID_BMP_NONE 0 0;\n  RETURN;\nEND;\n";
    Run check = Rz({"check", "game.pro"});
    EXPECT_EQ(check.status, 1);
    const std::string file = (fs::canonical(m_Dir) / "scripts/credits.bas").string();
    EXPECT_NE(check.out.find(file + ":6: ID_BMP_NONE: no resource has this ID name\n"), std::string::npos)
        << check.out;
    for (const char* known : {"ID_BMP_OWN", "ID_BMP_MORE", "ID_BIN_LEAF"})
        EXPECT_EQ(check.out.find(known), std::string::npos) << check.out;

    // The compiler agrees: without the unknown name the game builds.
    std::ofstream(credits, std::ios::binary) << script << "  RETURN;\nEND;\n";
    Ok({"check", "game.pro"});
    Ok({"--single-threaded", "build", "game.pro"});

    // A name that only the project's resource.h still defines (its resource
    // gone) stays unknown.
    Ok({"remove", "game.pro", "ID_BMP_SKY", "--force"});
    check = Rz({"check", "game.pro"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("/scripts/intro.bas:4: ID_BMP_SKY: no resource has this ID name\n"), std::string::npos)
        << check.out;
}

// Every editing command refuses what the tree would refuse, with the reason,
// and leaves the project file as it was.
TEST_F(EditCommandTest, RefusalsLeaveTheProjectAsItWas)
{
    MakeGame();
    Ok({"new-folder", "game.pro", "Bitmap/backgrounds", "far"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {{"set", "game.pro", "Bitmap/nothing", "ArchiveIndex", "1"}, 1, "no object at 'Bitmap/nothing'"},
        {{"set", "game.pro", "ID_BMP_NONE", "ArchiveIndex", "1"}, 1, "no object named 'ID_BMP_NONE'"},
        {{"set", "game.pro", "ID_BMP_HERO", "ArchiveIndex", "two"}, 1, "ArchiveIndex: Please enter an integer."},
        {{"set", "game.pro", "ID_BMP_HERO", "Compression", "2"}, 1,
         "Compression: Please choose one of: 0 (uncompressed), 1 (compressed), -1 (use default)."},
        {{"set", "game.pro", "ID_BMP_HERO", "CompressionType", "best"}, 1, "CompressionType: Please choose one of:"},
        {{"set", "game.pro", "Bitmap/sprites", "FolderIndex", "1x"}, 1, "FolderIndex: Please enter an integer."},
        {{"set", "game.pro", "ID_BMP_HERO", "ID", "5"}, 1, "ID is shown only"},
        {{"set", "game.pro", "ID_BMP_HERO", "CompilerExe", "x"}, 1, "has no setting 'CompilerExe'"},
        {{"set", "game.pro", "Binary", "ArchiveIndex", "1"}, 1, "an empty group is not kept"},
        {{"get", "game.pro", "ID_BMP_HERO", "NoSuchKey"}, 1, "has no setting 'NoSuchKey'"},
        {{"move", "game.pro", "ID_BMP_HERO", "BasicScript"}, 1, "takes BasicScript objects only"},
        {{"move", "game.pro", "Bitmap/backgrounds", "Bitmap/backgrounds/far"}, 1, "cannot go into itself"},
        {{"move", "game.pro", "Bitmap", "Bitmap/sprites"}, 1, "groups cannot be moved"},
        {{"move", "game.pro", "ID_BMP_HERO", "ID_BMP_COIN"}, 1, "is a file; only groups and folders take objects"},
        {{"move", "game.pro", "ID_BMP_HERO", "Game"}, 1, "only groups go directly below the project root"},
        {{"copy", "game.pro", "ID_BMP_HERO", "Bitmap/sprites"}, 1, "holds an object named 'hero.bmp' already"},
        {{"rename", "game.pro", "ID_BMP_HERO", "coin.gif"}, 1, "holds an object named 'coin.gif' already"},
        {{"rename", "game.pro", "ID_BMP_HERO", "a/b"}, 1, "cannot contain '/'"},
        {{"rename", "game.pro", "ID_BMP_HERO", "x", "--id-name", "ID_BMP_COIN"}, 1, "ID_BMP_COIN is used by"},
        {{"remove", "game.pro", "Bitmap"}, 1, "You cannot delete a node of this type"},
        {{"remove", "game.pro", "Game"}, 1, "You cannot delete the root node of a project tree"},
        {{"remove", "game.pro", "Bitmap/backgrounds/far"}, 1, "You are about to delete the folder 'far'. Are you sure?"},
        {{"remove", "game.pro", "ID_BMP_HERO", "Bitmap/sprites"}, 1,
         "scripts/intro.bas:5: ID_BMP_HERO\n"},
        {{"new-folder", "game.pro", "ID_BMP_HERO", "x"}, 1, "folders go into groups and folders only"},
        {{"new-folder", "game.pro", "Bitmap", "sprites"}, 1, "holds an object named 'sprites' already"},
        {{"startup", "game.pro", "Bitmap/sprites"}, 1, "only a file can be the startup resource"},
        {{"add", "game.pro", "Bitmap", "pictures/sprites/hero.bmp"}, 1, "in the project already as"},
        {{"add", "game.pro", "Bitmap", "tools"}, 1, "left out '" + (m_Dir / "tools/mktable.sh").string() +
                                                       "': Bitmap takes no .sh files"},
        {{"add", "game.pro", "Bitmap", "pictures", "--archive", "9"}, 2, "archive numbers are 1 to 8"},
        {{"move", "game.pro", "ID_BMP_HERO"}, 2, "expected PROJECT.pro OBJECT TARGET"},
        {{"remove", "game.pro", "--again", "ID_BMP_HERO"}, 2, "unknown option '--again'"},
    };
    const std::string before = ReadAll(m_Dir / "game.pro");
    for (const Case& c : cases) {
        Run r = Rz(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[2] << ": " << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(ReadAll(m_Dir / "game.pro"), before) << c.args[0] << " " << c.args[2];
    }
    {
        // A project another process holds (a build) is not edited.
        CTavFileLock held;
        std::string error;
        ASSERT_TRUE(held.Acquire((m_Dir / "game.pro").string(), "built", &error)) << error;
        Run locked = Rz({"set", "game.pro", "ID_BMP_HERO", "KeyColor", "3"});
        EXPECT_EQ(locked.status, 1);
        EXPECT_NE(locked.out.find("is being built by another process (pid " + std::to_string(getpid()) + ")"),
                  std::string::npos)
            << locked.out;
        EXPECT_EQ(ReadAll(m_Dir / "game.pro"), before);
    }

    // What the table refused is done when it may be: a copy gets a new ID and
    // keeps the ID name; a folder goes when the question is answered Yes.
    Ok({"copy", "game.pro", "ID_BMP_HERO", "Bitmap/backgrounds", "--name", "hero2.bmp"});
    EXPECT_NE(ID("Bitmap/backgrounds/hero2.bmp"), ID("Bitmap/sprites/hero.bmp"));
    EXPECT_EQ(Get("Bitmap/backgrounds/hero2.bmp", "IDName"), "ID_BMP_HERO");
    EXPECT_EQ(Get("Bitmap/backgrounds/hero2.bmp", "CompressionType"), "-1");
    Ok({"remove", "game.pro", "Bitmap/backgrounds/far", "--yes"});
    EXPECT_EQ(Rz({"get", "game.pro", "Bitmap/backgrounds/far"}).status, 1);

    // Every command says how it is used.
    for (const char* command :
         {"get", "set", "remove", "rename", "move", "copy", "new-folder", "new-file", "startup"}) {
        Run help = Rz({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("Usage: rizuzida ") + command + " ", 0), 0u) << help.out;
    }
}

}  // namespace

// A project in a folder whose name holds a line feed and the characters a
// dependency line could take for its own: an edited header its script
// includes compiles the script again, and the archive holds the new script.
// (A '\' in a folder setting is read as a separator, as on the original
// platform; the depfile's rule for it is tested with the up-to-date check.)
TEST_F(EditCommandTest, AnEditedHeaderRecompilesItsScriptWhateverTheFolderIsCalled)
{
    const fs::path dir = m_Dir / "odd\nfolder $x #y :z\r";
    fs::create_directories(dir / "scripts");
    const fs::path values = dir / "scripts/values.h";
    std::ofstream(values) << "#define SPEED 3\n";
    std::ofstream(dir / "scripts/hello.bas")
        << "BEGIN ID_BAS_HELLO Script;\n#include \"values.h\"\nSTART:\n\tPRINT SPEED;\n\tRETURN;\nEND;\n";
    const std::string pro = (dir / "game.pro").string();
    Ok({"--quiet", "new", pro, "--source", dir.string(), "--build", (dir / "build").string(), "--target",
        (dir / "target").string(), "--header", (dir / "scripts").string(), "--archive", "1=game.wad"});
    Ok({"add", pro, "BasicScript", (dir / "scripts").string()});
    Ok({"set", pro, "BasicScript", "ArchiveIndex", "1"});
    Ok({"build", pro});
    auto script = [&] {
        std::string all;
        for (const auto& [id, bytes] : ArchiveEntries(dir / "target/game.wad"))
            all += bytes;
        return all;
    };
    EXPECT_NE(script().find("PRINT 3;"), std::string::npos) << script();

    std::ofstream(values, std::ios::trunc) << "#define SPEED 4\n";
    fs::last_write_time(values, fs::file_time_type::clock::now() + std::chrono::seconds(10));
    Run built = Rz({"build", "--explain", pro});
    EXPECT_EQ(built.status, 0) << built.out;
    // (How the message view shows a line feed in a name is its own matter.)
    const size_t said = built.out.find("  explain hello.bas: included header changed ('");
    EXPECT_NE(said, std::string::npos) << built.out;
    EXPECT_NE(built.out.find("/scripts/values.h')\n", said), std::string::npos) << built.out;
    EXPECT_NE(script().find("PRINT 4;"), std::string::npos) << script();

    // A depfile and a stamp planted as links are replaced, not written through.
    const fs::path victim = m_Dir / "victim.txt";
    std::ofstream(victim) << "precious\n";
    std::vector<fs::path> planted;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "build"))
        if (entry.path().extension() == ".d" || entry.path().extension() == ".cmd")
            planted.push_back(entry.path());
    ASSERT_EQ(planted.size(), 2u);
    for (const fs::path& path : planted) {
        fs::remove(path);
        fs::create_symlink(victim, path);
    }
    Ok({"rebuild", pro});
    EXPECT_EQ(ReadAll(victim), "precious\n");
    for (const fs::path& path : planted)
        EXPECT_FALSE(fs::is_symlink(path)) << path;
    EXPECT_NE(ReadAll(planted[0].extension() == ".d" ? planted[0] : planted[1]).find("/scripts/values.h\n"),
              std::string::npos);
}
