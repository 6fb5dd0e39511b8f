// What the compile cache reads and writes on disk: the digests a build keeps
// of its inputs, the files a hit puts in place, and the records of a cache
// directory.
#include "Extprog/CompileCacheFiles.h"
#include "Extprog/CompileCacheStore.h"
#include "Extprog/ContentDigest.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CompileCacheFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir =
            fs::temp_directory_path() / ("rz_cachefiles_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    fs::path m_Dir;
};

TEST_F(CompileCacheFilesTest, FileDigestsFollowEveryChangeOfTheFile)
{
    CFileDigests digests;
    const fs::path file = m_Dir / "palette.pal";
    Write(file, "first");
    EXPECT_EQ(digests.Of(file.string()), Sha256Hex("first"));
    EXPECT_EQ(digests.Of(file.string()), Sha256Hex("first"));
    // Rewritten in place with as many bytes, replaced through a rename, made
    // longer: each is seen, however soon after the last read.
    Write(file, "secnd");
    EXPECT_EQ(digests.Of(file.string()), Sha256Hex("secnd"));
    Write(m_Dir / "new", "third");
    fs::rename(m_Dir / "new", file);
    EXPECT_EQ(digests.Of(file.string()), Sha256Hex("third"));
    std::ofstream(file, std::ios::binary | std::ios::app) << "!";
    struct stat st;
    EXPECT_EQ(digests.Of(file.string(), &st), Sha256Hex("third!"));
    EXPECT_EQ(st.st_size, 6);
    fs::remove(file);
    EXPECT_FALSE(digests.Of(file.string()).has_value());
    EXPECT_FALSE(digests.Of(m_Dir.string()).has_value()) << "a folder";
}

TEST_F(CompileCacheFilesTest, FileDigestsOfFilesAroundTheReadSize)
{
    // One read of 64 KiB: sizes at and beside it, and several reads' worth.
    for (size_t size : {size_t(0), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        const fs::path file = m_Dir / ("f" + std::to_string(size));
        Write(file, bytes);
        EXPECT_EQ(Sha256OfFile(file.string()), Sha256Hex(bytes)) << size;
        EXPECT_EQ(CFileDigests().Of(file.string()), Sha256Hex(bytes)) << size;
    }
}

TEST_F(CompileCacheFilesTest, RestoredFilesReplaceWhatStoodThereAndLeaveNothingBeside)
{
    const fs::path elsewhere = m_Dir / "elsewhere.bin";
    Write(elsewhere, "not mine");
    const fs::path target = m_Dir / "bmp01000.bin";
    fs::create_symlink(elsewhere, target);
    ASSERT_TRUE(CacheRestoreFile(target.string(), "restored"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadAll(target), "restored");
    EXPECT_EQ(ReadAll(elsewhere), "not mine") << "written through the link";
    ASSERT_TRUE(CacheRestoreFile(target.string(), "again"));
    EXPECT_EQ(ReadAll(target), "again");
    // The mode any new file gets under the process's mask.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_Dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
    // A folder that is gone: false, nothing made.
    EXPECT_FALSE(CacheRestoreFile((m_Dir / "gone/x.bin").string(), "x"));
    EXPECT_FALSE(fs::exists(m_Dir / "gone"));
}

// A file that is not there yet is made in place; what the caller is told of
// it is what stands on disk (the build log's record is taken from it).
TEST_F(CompileCacheFilesTest, ANewFileIsMadeInPlaceAndADanglingLinkIsReplaced)
{
    const fs::path fresh = m_Dir / "fresh.bin";
    struct stat told {};
    ASSERT_TRUE(CacheRestoreFile(fresh.string(), std::string(100000, 'b'), nullptr, &told));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(told.st_ino, st.st_ino);
    EXPECT_EQ(told.st_size, 100000);
    EXPECT_EQ(told.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(told.st_mtim.tv_nsec, st.st_mtim.tv_nsec);

    // A link to a file that does not exist is not followed to make it.
    const fs::path outside = m_Dir / "outside.bin";
    const fs::path linked = m_Dir / "linked.bin";
    fs::create_symlink(outside, linked);
    ASSERT_TRUE(CacheRestoreFile(linked.string(), "restored", nullptr, &told));
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(ReadAll(linked), "restored");
    ASSERT_EQ(stat(linked.c_str(), &st), 0);
    EXPECT_EQ(told.st_ino, st.st_ino);
    // No temporary left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 2);
}

TEST_F(CompileCacheFilesTest, ARestoredBinaryCountsAsNewerThanItsInputs)
{
    const fs::path target = m_Dir / "t.bin";
    auto restoredAfter = [&](std::chrono::nanoseconds ahead) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const auto at = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + ahead;
        timespec input;
        input.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
        input.tv_nsec = static_cast<long>((at - std::chrono::seconds(input.tv_sec)).count());
        EXPECT_TRUE(CacheRestoreFile(target.string(), "bin", &input));
        struct stat st;
        EXPECT_EQ(stat(target.c_str(), &st), 0);
        return std::make_pair(input, st.st_mtim);
    };
    auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    // An input written in the same tick as the binary, or a moment ahead.
    for (auto ahead : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::milliseconds(300))}) {
        const auto [input, made] = restoredAfter(ahead);
        EXPECT_TRUE(later(made, input)) << ahead.count();
    }
    // An input far ahead (a clock that is off) is not followed.
    const auto [input, made] = restoredAfter(std::chrono::hours(1));
    EXPECT_FALSE(later(made, input));
}

TEST_F(CompileCacheFilesTest, DirectoryRecordsAreReadWholeTouchedWhenOldAndRefusedWhenHuge)
{
    const fs::path dir = m_Dir / "cache";
    std::unique_ptr<CCompileCacheStore> store = MakeDirectoryCacheStore(dir.string());
    const std::string big(300000, 'r');
    const std::string digest(64, 'a');
    std::string fault, bytes;
    for (const std::string& record : {std::string(), std::string("small"), big}) {
        ASSERT_TRUE(store->Put("cas", digest, record, fault)) << fault;
        ASSERT_EQ(store->Get("cas", digest, bytes, fault), CCompileCacheStore::Got::found) << fault;
        EXPECT_EQ(bytes, record);
    }
    // A read marks a record used once its time is older than some minutes.
    const fs::path path = dir / "cas" / "aa" / digest;
    const auto now = fs::file_time_type::clock::now();
    for (auto age : {std::chrono::minutes(2), std::chrono::minutes(60 * 24)}) {
        fs::last_write_time(path, now - age);
        ASSERT_EQ(store->Get("cas", digest, bytes, fault), CCompileCacheStore::Got::found);
        const auto seen = now - fs::last_write_time(path);
        if (age < std::chrono::minutes(5))
            EXPECT_GT(seen, std::chrono::minutes(1));
        else
            EXPECT_LT(seen, std::chrono::minutes(1));
    }
    // A record of 600 MiB (sparse: nothing written) is a fault, not read.
    const std::string huge(64, 'b');
    ASSERT_TRUE(store->Put("cas", huge, "x", fault)) << fault;
    fs::resize_file(dir / "cas" / "bb" / huge, uint64_t(600) << 20);
    EXPECT_EQ(store->Get("cas", huge, bytes, fault), CCompileCacheStore::Got::fault);
    EXPECT_NE(fault.find("too large"), std::string::npos) << fault;
    EXPECT_EQ(store->Get("cas", std::string(64, 'c'), bytes, fault), CCompileCacheStore::Got::absent);
}

TEST_F(CompileCacheFilesTest, ARecordFolderRemovedDuringABuildIsMadeAgain)
{
    const fs::path dir = m_Dir / "cache";
    std::unique_ptr<CCompileCacheStore> store = MakeDirectoryCacheStore(dir.string());
    std::string fault, bytes;
    ASSERT_TRUE(store->Put("ac", std::string(64, 'd'), "one", fault)) << fault;
    fs::remove_all(dir);
    ASSERT_TRUE(store->Put("ac", std::string(64, 'd'), "two", fault)) << fault;
    ASSERT_EQ(store->Get("ac", std::string(64, 'd'), bytes, fault), CCompileCacheStore::Got::found);
    EXPECT_EQ(bytes, "two");
}

}  // namespace
