// A walk over a build folder whose log holds many records: the status of
// every recorded binary and source is asked for on several threads as the
// log is read, and the checks take those answers.
#include "Extprog/BuildLog.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "ExtprogFixture.h"
#include "TavFormat.h"

#include <chrono>

using BuildLogPrefetchTest = ExtprogTest;

TEST_F(BuildLogPrefetchTest, ChecksTakeTheStatusAskedForAsTheLogWasRead)
{
    constexpr int count = 300;
    auto setTime = [](const std::string& path, int64_t seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };
    std::vector<std::string> sources, targets;
    for (int n = 0; n < count; ++n) {
        sources.push_back(Path(TavFormat("src/s%03d.bas", n)));
        targets.push_back(Path(TavFormat("build/%02d/bas%05d.bin", n % 16, 1000 + n)));
        fs::create_directories(fs::path(sources.back()).parent_path());
        fs::create_directories(fs::path(targets.back()).parent_path());
        WriteAll(sources.back(), "BEGIN;END;");
        setTime(sources.back(), -3600);
        CLinkHeader header(static_cast<uint32_t>(1000 + n), 1, "S");
        uint8_t bytes[CLinkHeader::SIZE];
        header.Store(bytes);
        WriteAll(targets.back(), std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + "x");
        // As a build does: the walk says what it compiles, the job records it.
        NoteCompileSource(CompileRecordKey(targets.back()), sources.back());
        RecordCompileDone(targets.back(), "settings");
    }
    auto walk = [&] {
        CBuildLogScope scope;
        std::string reasons;
        for (int n = 0; n < count; ++n) {
            CheckSourceStatus(sources[n]);
            const std::string reason = CompileReason(0, targets[n], sources[n], "", {}, std::string("settings"));
            if (!reason.empty())
                reasons += TavFormat("%d: %s\n", n, reason.c_str());
        }
        ForgetSourceStatus();
        return reasons;
    };
    EXPECT_EQ(walk(), "");
    // The stamps are not read: the records and the statuses answer.
    for (const std::string& target : targets)
        fs::remove(target + ".cmd");
    EXPECT_EQ(walk(), "");
    setTime(sources[7], 10);
    fs::remove(targets[8]);
    {
        const fs::file_time_type time = fs::last_write_time(targets[9]);
        WriteAll(targets[9], ReadAll(targets[9]) + "y");
        fs::last_write_time(targets[9], time);
    }
    EXPECT_EQ(walk(), "7: source newer\n8: no binary\n9: binary incomplete\n");
}
