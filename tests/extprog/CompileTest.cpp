#include "Extprog/CompileResource.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "ExtprogFixture.h"
#include "TavDepfile.h"

#include <chrono>
#include <set>
#include <sys/wait.h>

#include <functional>


namespace {

// The bytes a compiled binary must hold: header, then the compiler's output.
std::string Linked(uint32_t id, const std::string& name, const std::string& payload)
{
    CLinkHeader header(id, static_cast<int32_t>(payload.size()), name);
    uint8_t bytes[CLinkHeader::SIZE];
    header.Store(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + payload;
}

}  // namespace

using CompileTest = ExtprogTest;

// Whether a binary is made again, for each of the inputs that decide it: the
// source, the headers of its depfile and the stamp of the settings, which
// must hold exactly today's settings.
TEST_F(CompileTest, ABinaryIsCurrentOnlyWhileEveryInputIsOlderAndTheStampIsExact)
{
    const std::string target = Path("build/02/BMP01042.bin");
    const std::string source = Path("hero.bas");
    const std::string header = Path("resource.h");
    const std::string depfile = target + ".d";
    const std::string settings = CompileSettings(1042, "BAS_HERO", "lexbake hero.bas " + target);
    auto setTime = [](const std::string& path, int64_t seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };
    // A current binary: source and header an hour older, stamp exact.
    auto current = [&] {
        fs::create_directories(fs::path(target).parent_path());
        WriteAll(target, Linked(1042, "BAS_HERO", "BEGIN;END;"));
        WriteAll(source, "BEGIN;END;");
        WriteAll(header, "#define X 1\n");
        WriteAll(depfile, source + "\n" + header + "\r\n");
        WriteCompileStamp(target, settings);
        setTime(source, -3600);
        setTime(header, -3600);
    };
    struct {
        const char* label;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"nothing changed", [] {}, ""},
        {"source newer", [&] { setTime(source, 0), setTime(target, -10); }, "source newer"},
        {"source as old as the binary", [&] { fs::last_write_time(source, fs::last_write_time(target)); },
         "source newer"},
        {"header newer", [&] { setTime(header, 3600); }, "included header changed ('" + header + "')"},
        {"header gone", [&] { fs::remove(header); }, "included header changed ('" + header + "')"},
        {"depfile gone", [&] { fs::remove(depfile); }, ""},
        {"binary cut short", [&] { WriteAll(target, Linked(1042, "BAS_HERO", "BEGIN;END;").substr(0, 50)); },
         "binary incomplete"},
        {"binary gone", [&] { fs::remove(target); }, "no binary"},
        {"stamp gone", [&] { fs::remove(target + ".cmd"); }, "settings changed"},
        {"stamp with more bytes", [&] { WriteAll(target + ".cmd", settings + "x"); }, "settings changed"},
        {"stamp one byte short", [&] { WriteAll(target + ".cmd", settings.substr(0, settings.size() - 1)); },
         "settings changed"},
        {"stamp of other settings", [&] { WriteAll(target + ".cmd", CompileSettings(1042, "BAS_HERO", "lexbake -x"));
         }, "settings changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        current();
        c.change();
        EXPECT_EQ(CompileReason(0, target, source, depfile, {}, settings), c.reason);
        EXPECT_EQ(CompileReason(1, target, source, depfile, {}, settings), "rebuild asked");
    }
    // Without settings to compare, the stamp does not count.
    current();
    fs::remove(target + ".cmd");
    EXPECT_EQ(CompileReason(0, target, source, depfile), "");
}

// A stamp names the project folder it was made in. Read in another folder
// (the project moved with its sources), it holds the same settings there,
// and the depfile's files are looked at where they lie now; a stamp written
// before stamps named a folder holds its settings exactly, as it did.
TEST_F(CompileTest, AStampMadeInAnotherFolderHoldsTheSameSettingsThere)
{
    const std::string oldFolder = Path("old"), folder = Path("moved/new");
    auto in = [](const std::string& dir, const std::string& name) { return dir + "/" + name; };
    auto settingsIn = [&](const std::string& dir, const std::string& extra = "") {
        return CompileSettings(1042, "BAS_HERO", "lexbake -source \"" + in(dir, "hero.bas") + "\" -bin \"" +
                                                     in(dir, "build/a.bin") + "\" " + extra);
    };
    const std::string target = in(folder, "build/a.bin"), source = in(folder, "hero.bas");
    const std::string header = in(folder, "resource.h"), depfile = target + ".d";
    // The depfile lists the files as they lay where the compile ran.
    auto depfileIn = [&](const std::string& dir) {
        WriteAll(depfile, TavEscapeDepfilePath(in(dir, "hero.bas")) + "\n" +
                              TavEscapeDepfilePath(in(dir, "resource.h")) + "\n");
    };
    auto current = [&] {
        fs::create_directories(fs::path(target).parent_path());
        WriteAll(target, Linked(1042, "BAS_HERO", "BEGIN;END;"));
        WriteAll(source, "BEGIN;END;");
        WriteAll(header, "#define X 1\n");
        depfileIn(oldFolder);
        WriteCompileStamp(target, settingsIn(oldFolder), oldFolder);
        for (const std::string& file : {source, header})
            fs::last_write_time(file, fs::last_write_time(target) - std::chrono::seconds(3600));
    };
    struct {
        const char* label;
        std::function<void()> change;
        std::string settings;
        std::string reason;
    } cases[] = {
        {"moved, nothing changed", [] {}, settingsIn(folder), ""},
        {"moved, an option changed", [] {}, settingsIn(folder, "-quiet"), "settings changed"},
        {"moved, a header changed in the new place",
         [&] { fs::last_write_time(header, fs::last_write_time(target) + std::chrono::seconds(10)); },
         settingsIn(folder), "included header changed ('" + header + "')"},
        {"moved, the depfile read as made here", [&] { WriteCompileStamp(target, settingsIn(folder), folder); },
         settingsIn(folder), "included header changed ('" + in(oldFolder, "hero.bas") + "')"},
        {"stamp naming this folder",
         [&] { WriteCompileStamp(target, settingsIn(folder), folder), depfileIn(folder); }, settingsIn(folder), ""},
        {"stamp naming no folder", [&] { WriteCompileStamp(target, settingsIn(folder)), depfileIn(folder); },
         settingsIn(folder), ""},
        {"stamp naming no folder, made elsewhere",
         [&] { WriteCompileStamp(target, settingsIn(oldFolder)), depfileIn(folder); }, settingsIn(folder),
         "settings changed"},
        {"folder line cut short", [&] { WriteAll(target + ".cmd", "folder " + oldFolder), depfileIn(folder); },
         settingsIn(folder), "settings changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        current();
        c.change();
        EXPECT_EQ(CompileReason(0, target, source, depfile, {}, c.settings, folder), c.reason);
    }
    // The stamp's first line names the folder; a line feed in it is escaped.
    const std::string odd = Path("odd\nname");
    WriteCompileStamp(target, settingsIn(odd), odd);
    EXPECT_EQ(ReadAll(target + ".cmd"), "folder " + TavEscapeDepfilePath(odd) + "\n" + settingsIn(odd));
    EXPECT_EQ(CompileReason(0, target, source, std::string(), {}, settingsIn(folder), folder), "");
}

// Inline ("Multithreaded" off) the caller gets the job's own result. A job
// fails when the compiler cannot start, exits non-zero, is killed or leaves
// no target; then no target is left, and what the compiler wrote stands
// indented above the reason.
TEST_F(CompileTest, InlineJobReportsItsRealResult)
{
    struct Case {
        const char* name;
        bool compilerMissing;
        bool verbose;
        std::string options;
        enumOK result;
        std::string content;   // of the target afterwards; "" = absent
        std::string messages;  // %T stands for the target, %C for the compiler, %L for the command line
    };
    const std::string said = "%S";  // the stand-in's first line, naming the target
    const std::string failed = "  BMP_HERO: compilation failed\n";
    const Case cases[] = {
        // A success says nothing, unless the project is verbose.
        {"writes", false, false, "--text payload --say hello", TAV_SUCCESS, Linked(1042, "BMP_HERO", "payload"), ""},
        {"verbose", false, true, "--text payload --say hello", TAV_SUCCESS, Linked(1042, "BMP_HERO", "payload"),
         "  %L\n" + said + "    hello\n"},
        {"part", false, false, "--text payload --part --say \"main.bas:3: error: cannot open include file\"",
         TAV_FAILURE, "",
         said + "    main.bas:3: error: cannot open include file\n  Error: %C exited with status 1\n" + failed},
        {"killed", false, false, "--signal 9", TAV_FAILURE, "",
         said + "  Error: %C was killed by signal 9 (Killed)\n" + failed},
        {"nothing", false, false, "--nothing", TAV_FAILURE, "", said + "  Error: %C wrote no binary '%T'\n" + failed},
        {"missing", true, false, "", TAV_FAILURE, "", "Cannot launch %C: file not found.\n" + failed},
    };
    for (const Case& c : cases) {
        m_Ui.Clear();
        m_Host.m_Verbose = c.verbose;
        // Three levels of build directory that do not exist yet, and an old
        // binary where the job puts the new one.
        const std::string target = Path(std::string(c.name) + "/02/BMP01042.bin");
        fs::create_directories(fs::path(target).parent_path());
        WriteAll(target, "stale binary");
        const std::string compiler = c.compilerMissing ? Path("nowhere/pixbake.exe") : Compiler();
        const std::string line = compiler + " " + c.options + " " + target;
        EXPECT_EQ(CompileResource(compiler, line, Path("x.err"), target, 1042, "BMP_HERO"), c.result) << c.name;

        std::string expected = c.messages;
        for (auto [key, value] : {std::pair{"%S", AsShown("standin_compiler: compiling " + target)},
                                  std::pair{"%L", line}, std::pair{"%T", target}, std::pair{"%C", compiler}})
            for (size_t at; (at = expected.find(key)) != std::string::npos;)
                expected.replace(at, 2, value);
        EXPECT_EQ(Messages(), expected) << c.name;
        if (c.content.empty()) {
            EXPECT_FALSE(fs::exists(target)) << c.name;
        } else {
            EXPECT_EQ(ReadAll(target), c.content) << c.name;
        }
        // The compiler's temporary output never outlives the job; a binary
        // made has its stamp beside it, a failed one neither.
        const fs::path dir = fs::path(target).parent_path();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.content.empty() ? 0 : 2)
            << c.name;
        if (!c.content.empty()) {
            EXPECT_EQ(ReadAll(target + ".cmd"), "1042 BMP_HERO\n" + line + "\n") << c.name;
        }
    }
    EXPECT_EQ(m_Host.m_Counters.GetStarted(), 0);
}

// A compiler set as "NAME.exe" runs as NAME when only that is there (as the
// profile's defaults are): how it ended names what was run, by a path or
// found in the tool's directory.
TEST_F(CompileTest, AFailureNamesTheProgramThatRan)
{
    SetToolDirectory(RZ_BIN_DIR);
    struct Case {
        std::string compiler, shown, options, reason;
    } cases[] = {
        {Compiler() + ".exe", Compiler(), "--part", " exited with status 1\n"},
        {"standin_compiler.EXE", "standin_compiler", "--part", " exited with status 1\n"},
        {"standin_compiler.exe", "standin_compiler", "--signal 9", " was killed by signal 9 (Killed)\n"},
        {Compiler(), Compiler(), "--nothing", " wrote no binary '%T'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compiler + " " + c.options);
        m_Ui.Clear();
        const std::string target = Path("named.bin");
        EXPECT_EQ(CompileResource(c.compiler, c.compiler + " " + c.options + " " + target, "", target, 7, "N"),
                  TAV_FAILURE);
        std::string reason = c.reason;
        if (size_t at = reason.find("%T"); at != std::string::npos)
            reason.replace(at, 2, target);
        const std::string shown = Messages();
        EXPECT_NE(shown.find("  Error: " + c.shown + reason + "  N: compilation failed\n"), std::string::npos)
            << shown;
        EXPECT_FALSE(fs::exists(target));
    }
    SetToolDirectory("");
}

TEST_F(CompileTest, MissingBuildDirectoryIsCreatedAndAnUndeletableTargetStopsTheJob)
{
    const std::string target = Path("build/15/BMP01999.bin");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " " + target, "", target, 1999, "X"), TAV_SUCCESS);
    EXPECT_EQ(ReadAll(target), Linked(1999, "X", "compiled\n"));

    // A directory where the binary belongs cannot be deleted: the compiler
    // never runs.
    const std::string blocked = Path("build/15/BMP01015.bin");
    fs::create_directories(fs::path(blocked) / "inside");
    const std::string record = Path("record.txt");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " --record " + record + " " + blocked, "", blocked, 1015, "Y"),
              TAV_FAILURE);
    EXPECT_EQ(Messages(), "  Could not delete '" + blocked + "': Is a directory\n  Y: compilation failed\n");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(CompileTest, FileNamesWithQuotesAreRefused)
{
    const std::string record = Path("record.txt");
    const std::string names[] = {Path("say \"hi\".bin"), Compiler() + "\""};
    for (const std::string& name : names) {
        m_Ui.Clear();
        bool isCompiler = name.rfind(Compiler(), 0) == 0;
        std::string target = isCompiler ? Path("ok.bin") : name;
        std::string compiler = isCompiler ? name : Compiler();
        EXPECT_EQ(CompileResource(compiler, Compiler() + " --record " + record + " x", "", target, 1, "N"),
                  TAV_FAILURE);
        EXPECT_EQ(Messages(), "  Error: the file name '" + name +
                                  "' contains '\"' and cannot be passed to a program.\n  N: compilation failed\n");
        EXPECT_FALSE(fs::exists(record));
    }
}

// A flood of output is shown by its end only, a few tens of KiB, in lines of
// at most 78 characters behind the indent.
TEST_F(CompileTest, AFailingCompilersFloodShowsItsEnd)
{
    const std::string target = Path("flood.bin");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " --flood 1 --part " + target, "", target, 7, "F"),
              TAV_FAILURE);
    const std::string shown = Messages();
    EXPECT_EQ(shown.rfind("    (", 0), 0u) << shown.substr(0, 200);
    EXPECT_NE(shown.find(" bytes of earlier output left out)\n"), std::string::npos);
    EXPECT_LT(shown.size(), 40000u);
    EXPECT_GT(shown.size(), 32768u);
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("    ", 0) == 0) {  // the compiler's lines, not the job's own
            EXPECT_LE(line.size(), 4u + 78u) << line;
        }
    }
    EXPECT_NE(shown.find("  F: compilation failed\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
}

// The files a compile writes beside its binary replace whatever was planted
// in their place: a symbolic link is replaced, the file it names is never
// written.
TEST_F(CompileTest, StampsReplaceALinkPlantedInTheirPlace)
{
    const std::string target = Path("build/02/BMP01042.bin");
    fs::create_directories(fs::path(target).parent_path());
    const std::string victim = Path("victim.txt");
    WriteAll(victim, "precious\n");
    fs::create_symlink(victim, target + ".cmd");
    const std::string line = Compiler() + " " + target;
    ASSERT_EQ(CompileResource(Compiler(), line, "", target, 1042, "BMP_HERO"), TAV_SUCCESS) << Messages();
    EXPECT_EQ(ReadAll(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(target + ".cmd"));
    EXPECT_EQ(ReadAll(target + ".cmd"), "1042 BMP_HERO\n" + line + "\n");
    EXPECT_EQ(fs::status(target + ".cmd").permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// What killed compiles left in a build folder (the compiler's temporary
// output, its depfile, a stamp or a binary half written) goes with the next
// compile there, once its process is gone; the files of a running process
// and everything else stay.
TEST_F(CompileTest, TemporariesOfKilledCompilesAreSwept)
{
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string gone = std::to_string(dead), running = std::to_string(getppid());
    const fs::path dir = m_Dir / "build/03";
    fs::create_directories(dir);
    const std::vector<std::string> swept = {
        ".BMP01043." + gone + ".AbC123.bin",       ".BMP01043." + gone + ".AbC123.bin.d",
        ".BMP01043." + gone + ".AbC123.bin.d.x1Y2z3", ".BMP01043." + gone + ".AbC123.bin.Qw12Er",
        ".BMP01043.bin.cmd." + gone + ".XyZ789",   ".BMP01043.bin." + gone + ".Q1w2E3",
        ".BMP01043.pal." + gone + ".aB3dE6",       "..BMP01043." + gone + ".AbC123.bin." + gone + ".zz99ZZ",
    };
    const std::vector<std::string> kept = {
        ".BMP01044." + running + ".AbC123.bin", ".BMP01045.bin.cmd." + running + ".XyZ789",
        "BMP01046.bin", ".12345.abcdef", ".notes." + gone + ".txt", "old." + gone + ".AbC123.bin",
    };
    for (const std::string& name : swept)
        WriteAll((dir / name).string(), "left");
    for (const std::string& name : kept)
        WriteAll((dir / name).string(), "mine");
    const std::string target = (dir / "BMP01043.bin").string();
    ASSERT_EQ(CompileResource(Compiler(), Compiler() + " " + target, "", target, 1043, "B"), TAV_SUCCESS)
        << Messages();
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({"BMP01043.bin", "BMP01043.bin.cmd"});
    EXPECT_EQ(left, expected);
}

// A depfile lists any path, whatever it holds, and reads it back: the script
// of a project in a folder whose name holds a line feed still sees its
// header change.
TEST_F(CompileTest, DepfilesRoundTripAnyPath)
{
    const std::vector<std::string> paths = {
        "/plain/a.h", "/two\nlines/a.h", "/back\\slash\\n/a.h", "/cr\r/a.h", "/ends in\\",
        "/blank $dollar #hash :colon/a.h", "/\\\\/\\n\n\\r",
    };
    for (const std::string& path : paths) {
        const std::string line = TavEscapeDepfilePath(path);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << path;
        EXPECT_EQ(TavUnescapeDepfileLine(line), path) << line;
    }
    // A backslash before any other character is itself, as lists written
    // before the rule had it.
    EXPECT_EQ(TavUnescapeDepfileLine("U:\\game\\data\\values.h"), "U:\\game\\data\\values.h");

    const fs::path folder = m_Dir / "odd\nfolder $#:\\";
    fs::create_directories(folder);
    const std::string header = (folder / "values.h").string(), target = Path("SCR01000.bin");
    WriteAll(header, "#define X 1\n");
    WriteAll(Path("main.bas"), "source");
    WriteAll(target, Linked(1000, "S", "compiled"));
    fs::last_write_time(Path("main.bas"), fs::last_write_time(target) - std::chrono::seconds(10));
    fs::last_write_time(header, fs::last_write_time(target) - std::chrono::seconds(10));
    WriteAll(target + ".d", TavEscapeDepfilePath(Path("main.bas")) + "\n" + TavEscapeDepfilePath(header) + "\n");
    EXPECT_EQ(CompileReason(0, target, Path("main.bas"), target + ".d"), "");
    fs::last_write_time(header, fs::last_write_time(target) + std::chrono::seconds(10));
    EXPECT_EQ(CompileReason(0, target, Path("main.bas"), target + ".d"), "included header changed ('" + header + "')");
}
