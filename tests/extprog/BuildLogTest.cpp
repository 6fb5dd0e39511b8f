#include "Extprog/BuildLog.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "ExtprogFixture.h"

#include <chrono>
#include <functional>
#include <sys/stat.h>

namespace {

std::string Linked(uint32_t id, const std::string& name, const std::string& payload)
{
    CLinkHeader header(id, static_cast<int32_t>(payload.size()), name);
    uint8_t bytes[CLinkHeader::SIZE];
    header.Store(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + payload;
}

std::vector<std::string> Outputs(std::string_view log, size_t* sound = nullptr)
{
    std::vector<std::string> names;
    const size_t read = UnpackBuildLog(log, [&](const CBuildRecord& record) { names.emplace_back(record.m_Output); });
    if (sound != nullptr)
        *sound = read;
    return names;
}

void SetTime(const std::string& path, int64_t seconds)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

}  // namespace

// Whatever damage a log has, the records before it read as they were
// written and nothing of or after the damaged record is believed.
TEST(BuildLogFormatTest, DamageEndsTheReadablePartAtTheRecordItHits)
{
    auto record = [](const char* output, std::vector<std::string_view> dependencies) {
        CBuildRecord r;
        r.m_Output = output;
        r.m_Binary = {1700000000, 123456789, 4242, 77};
        r.m_SettingsHash = BuildSettingsHash(output);
        r.m_HasDependencies = !dependencies.empty();
        r.m_Dependencies = dependencies;
        return PackBuildRecord(r);
    };
    const std::string first = record("02/bas01042.bin", {"/p/scripts/hero.bas", "/p/scripts/resource.h"});
    const std::string second = record("03/bmp01043.bin", {});
    const std::string head(BuildLogFormat::MAGIC);
    const std::string log = head + first + second;

    // Read whole, and every field back.
    std::vector<CBuildRecord> read;
    std::vector<std::string> dependencies;
    EXPECT_EQ(UnpackBuildLog(log, [&](const CBuildRecord& r) {
                  read.push_back(r);
                  for (std::string_view d : r.m_Dependencies)
                      dependencies.emplace_back(d);
              }),
              log.size());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].m_Binary, (CBuildFileStamp{1700000000, 123456789, 4242, 77}));
    EXPECT_EQ(read[0].m_SettingsHash, BuildSettingsHash("02/bas01042.bin"));
    EXPECT_TRUE(read[0].m_HasDependencies);
    EXPECT_EQ(dependencies, (std::vector<std::string>{"/p/scripts/hero.bas", "/p/scripts/resource.h"}));
    EXPECT_FALSE(read[1].m_HasDependencies);

    // Cut anywhere inside the second record: only the first is read.
    for (size_t cut = head.size() + first.size(); cut < log.size(); ++cut) {
        size_t sound = 0;
        EXPECT_EQ(Outputs(log.substr(0, cut), &sound), std::vector<std::string>{"02/bas01042.bin"}) << cut;
        EXPECT_EQ(sound, head.size() + first.size()) << cut;
    }
    // Any byte of the first record changed: nothing is read.
    for (size_t at = head.size(); at < head.size() + first.size(); ++at) {
        std::string damaged = log;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_EQ(Outputs(damaged), std::vector<std::string>{}) << at;
    }
    struct {
        const char* what;
        std::string bytes;
    } unread[] = {
        {"empty", ""},
        {"other magic", "RZBLOG2\n" + first},
        {"zeros a crash left", head + std::string(64, '\0')},
        {"length beyond the limit", head + std::string("\xff\xff\xff\x7f", 4) + first},
    };
    for (const auto& c : unread)
        EXPECT_EQ(Outputs(c.bytes), std::vector<std::string>{}) << c.what;
    // Names the format cannot hold are not packed.
    CBuildRecord unnamed;
    EXPECT_EQ(PackBuildRecord(unnamed), "");
    CBuildRecord tooLong;
    const std::string name(BuildLogFormat::MAX_NAME + 1, 'x');
    tooLong.m_Output = name;
    EXPECT_EQ(PackBuildRecord(tooLong), "");
}

using BuildLogTest = ExtprogTest;

// The up-to-date check of a script with a depfile, a palette-like input and
// settings, with the build folder's log read by a walk: every change that
// must compile again does, and a log that is damaged, missing or stale
// leaves the decision to the binary's link header and stamp (never to an
// "up to date" the log cannot vouch for).
TEST_F(BuildLogTest, TheLogAnswersOnlyForTheBinaryItRecorded)
{
    const std::string target = Path("build/02/bas01042.bin");
    const std::string source = Path("hero.bas");
    const std::string header = Path("resource.h");
    const std::string palette = Path("build/08/bmp01000.pal");
    const std::string depfile = target + ".d";
    const std::string log = Path("build/.rizuzida_log");
    const std::string settings = CompileSettings(1042, "BAS_HERO", "lexbake hero.bas " + target);
    auto reason = [&](const std::string& wanted) {
        CBuildLogScope walk;
        return CompileReason(0, target, source, depfile, {palette}, wanted);
    };
    // A binary just compiled: inputs an hour older, stamp and record written.
    auto compiled = [&](const std::string& made) {
        fs::create_directories(fs::path(target).parent_path());
        fs::create_directories(fs::path(palette).parent_path());
        WriteAll(source, "BEGIN;END;");
        WriteAll(header, "#define X 1\n");
        WriteAll(palette, "PAL");
        for (const std::string& input : {source, header, palette})
            SetTime(input, -3600);
        fs::remove(target);
        WriteAll(target, Linked(1042, "BAS_HERO", "BEGIN;END;" + made));
        WriteAll(depfile, source + "\n" + header + "\n");
        RecordCompileDone(target, made);
    };
    auto cutShortKeepingTime = [&] {
        const fs::file_time_type time = fs::last_write_time(target);
        WriteAll(target, ReadAll(target).substr(0, 50));
        fs::last_write_time(target, time);
    };
    struct {
        const char* label;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"nothing changed", [] {}, ""},
        // The log answers: the stamp and the depfile are not read.
        {"stamp and depfile gone", [&] { fs::remove(target + ".cmd"), fs::remove(depfile); }, ""},
        {"source changed", [&] { SetTime(source, 10); }, "source newer"},
        {"palette changed", [&] { SetTime(palette, 10); }, "input newer ('" + palette + "')"},
        {"included header changed", [&] { SetTime(header, 10); }, "included header changed ('" + header + "')"},
        {"included header gone", [&] { fs::remove(header); }, "included header changed ('" + header + "')"},
        {"settings changed", [&] { compiled(settings + "-x"); }, "settings changed"},
        {"binary deleted", [&] { fs::remove(target); }, "no binary"},
        {"binary replaced: same time, other size", cutShortKeepingTime, "binary incomplete"},
        // Recompiled with other settings, the stamp says so, but the record
        // of that compile was torn off: the older record is not the binary's.
        {"last record torn, stamp of other settings",
         [&] {
             compiled(settings + "-x");
             fs::resize_file(log, fs::file_size(log) - 9);
         },
         "settings changed"},
        {"last record torn, stamp exact",
         [&] {
             compiled(settings + "-x");
             WriteAll(target + ".cmd", settings);
             fs::resize_file(log, fs::file_size(log) - 9);
         },
         ""},
        {"no log (built before there was one)", [&] { fs::remove(log); }, ""},
        {"no log and no stamp", [&] { fs::remove(log), fs::remove(target + ".cmd"); }, "settings changed"},
        {"log of garbage", [&] { WriteAll(log, std::string(100, 'x')); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(log);
        compiled(settings);
        c.change();
        EXPECT_EQ(reason(settings), c.reason);
        // Outside a walk the log is not read: the old check, by the stamp.
        if (c.reason.empty() && fs::exists(target + ".cmd")) {
            EXPECT_EQ(CompileReason(0, target, source, depfile, {palette}, settings), "");
        }
    }
}

// A binary found current by its stamp (a build folder of the version before
// the log, or a log that lost its record) gets its record when the walk
// ends, so the next walk reads neither stamp nor depfile; a damaged log is
// rewritten with its sound records.
TEST_F(BuildLogTest, AWalkRecordsWhatItFoundCurrentByStamp)
{
    const std::string source = Path("a.bas");
    const std::string header = Path("common.h");
    WriteAll(source, "BEGIN;END;");
    WriteAll(header, "#define X 1\n");
    SetTime(source, -3600);
    SetTime(header, -3600);
    std::vector<std::string> targets;
    for (const char* name : {"build/01/bas01001.bin", "build/02/bas01002.bin"}) {
        const std::string target = Path(name);
        fs::create_directories(fs::path(target).parent_path());
        WriteAll(target, Linked(1, "A", "x"));
        WriteAll(target + ".d", source + "\n" + header + "\n");
        WriteAll(target + ".cmd", "settings");
        targets.push_back(target);
    }
    const std::string log = Path("build/.rizuzida_log");
    auto walk = [&] {
        CBuildLogScope scope;
        std::string reasons;
        for (const std::string& target : targets)
            reasons += CompileReason(0, target, source, target + ".d", {}, std::string("settings")) + ";";
        return reasons;
    };
    EXPECT_EQ(walk(), ";;");
    EXPECT_EQ(Outputs(ReadAll(log)), (std::vector<std::string>{"01/bas01001.bin", "02/bas01002.bin"}));
    for (const std::string& target : targets)
        fs::remove(target + ".cmd"), fs::remove(target + ".d");
    EXPECT_EQ(walk(), ";;");
    // The header the depfiles listed is in the records.
    SetTime(header, 10);
    EXPECT_EQ(walk(), "included header changed ('" + header + "');included header changed ('" + header + "');");
    SetTime(header, -3600);

    // Damage after the first record: the walk rewrites the log from it, and
    // records appended afterwards are read again.
    const std::string bytes = ReadAll(log);
    std::string firstOnly(BuildLogFormat::MAGIC);
    UnpackBuildLog(bytes, [&](const CBuildRecord& record) {
        if (record.m_Output == "01/bas01001.bin")
            firstOnly += PackBuildRecord(record);
    });
    WriteAll(log, firstOnly + "torn");
    WriteAll(targets[1] + ".cmd", "settings");
    WriteAll(targets[1] + ".d", source + "\n" + header + "\n");
    EXPECT_EQ(walk(), ";;");
    EXPECT_EQ(Outputs(ReadAll(log)), (std::vector<std::string>{"01/bas01001.bin", "02/bas01002.bin"}));
    fs::remove(targets[1] + ".cmd");
    EXPECT_EQ(walk(), ";;");

    // Every compile appends: a log of mostly obsolete records is rewritten
    // with the last record of each binary when a walk reads it, also one
    // that compiles everything.
    std::string bloated = ReadAll(log);
    std::string again;
    UnpackBuildLog(bloated, [&](const CBuildRecord& record) {
        if (record.m_Output == "01/bas01001.bin")
            again = PackBuildRecord(record);
    });
    for (int n = 0; n < 1500; ++n)
        bloated += again;
    WriteAll(log, bloated);
    {
        CBuildLogScope scope;
        EXPECT_EQ(CompileReason(1, targets[0], source, targets[0] + ".d", {}, std::string("settings")),
                  "rebuild asked");
    }
    EXPECT_EQ(Outputs(ReadAll(log)), (std::vector<std::string>{"01/bas01001.bin", "02/bas01002.bin"}));
    EXPECT_EQ(walk(), ";;");
}

// The log is written only through its own name: a symbolic link planted in
// its place is not followed, and the compile's stamp still decides.
TEST_F(BuildLogTest, ALinkInTheLogsPlaceIsNotWrittenThrough)
{
    const std::string target = Path("build/01/bas01001.bin");
    fs::create_directories(fs::path(target).parent_path());
    const std::string victim = Path("victim");
    WriteAll(victim, "keep");
    fs::create_symlink(victim, Path("build/.rizuzida_log"));
    WriteAll(Path("a.bas"), "x");
    SetTime(Path("a.bas"), -3600);
    WriteAll(target, Linked(1, "A", "x"));
    RecordCompileDone(target, "settings");
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(ReadAll(target + ".cmd"), "settings");
    CBuildLogScope walk;
    EXPECT_EQ(CompileReason(0, target, Path("a.bas"), "", {}, std::string("settings")), "");
    EXPECT_EQ(CompileReason(0, target, Path("a.bas"), "", {}, std::string("other")), "settings changed");
    EXPECT_EQ(ReadAll(victim), "keep");
}

// A palette that a job of the walk writes again (the palette picture
// compiled before the pictures mapped onto it are reached) is asked for
// again once the job has ended: the pictures checked after it follow it.
TEST_F(BuildLogTest, AnInputRewrittenByAJobOfTheWalkIsAskedForAgain)
{
    const std::string palette = Path("build/08/bmp01000.pal");
    const std::string source = Path("a.bmp");
    fs::create_directories(Path("build/08"));
    WriteAll(palette, "PAL");
    WriteAll(source, "BM");
    SetTime(palette, -3600);
    SetTime(source, -3600);
    std::vector<std::string> targets;
    for (const char* name : {"build/01/bmp01001.bin", "build/02/bmp01002.bin"}) {
        targets.push_back(Path(name));
        fs::create_directories(fs::path(targets.back()).parent_path());
        WriteAll(targets.back(), Linked(1, "A", "x"));
        RecordCompileDone(targets.back(), "settings");
    }
    CBuildLogScope walk;
    EXPECT_EQ(CompileReason(0, targets[0], source, "", {palette}, std::string("settings")), "");
    SetTime(palette, 10);
    NoteBuildProductsChanged();
    EXPECT_EQ(CompileReason(0, targets[1], source, "", {palette}, std::string("settings")),
              "input newer ('" + palette + "')");
}

// A record names the project folder its compile ran for: a build of the
// project from another folder (moved with its build folder) does not take
// it, and decides by the stamp, which knows how to read a moved project.
TEST_F(BuildLogTest, ARecordAnswersOnlyForTheProjectFolderItWasMadeFor)
{
    const std::string target = Path("build/01/bas01001.bin");
    const std::string source = Path("a.bas");
    fs::create_directories(fs::path(target).parent_path());
    WriteAll(source, "x");
    SetTime(source, -3600);
    WriteAll(target, Linked(1, "A", "x"));
    RecordCompileDone(target, "settings", m_Dir.string());
    fs::remove(target + ".cmd");
    auto reason = [&](const std::string& folder) {
        CBuildLogScope walk;
        return CompileReason(0, target, source, "", {}, std::string("settings"), folder);
    };
    EXPECT_EQ(reason(m_Dir.string()), "");
    EXPECT_EQ(reason(Path("elsewhere")), "settings changed");
}
