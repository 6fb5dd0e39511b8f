#include "TavSafeFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path FreshDir(const char* name)
{
    fs::path dir = fs::temp_directory_path() / ("rz_safefile_" + std::string(name) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(SafeFile, ReplacesOnlyOnCommit)
{
    fs::path dir = FreshDir("commit");
    fs::path target = dir / "project.pro";
    std::ofstream(target) << "old";
    {
        CTavSafeFile file(target);
        ASSERT_TRUE(file.Open(nullptr));
        std::fputs("new", file.File());
        EXPECT_EQ(ReadAll(target), "old");
        // Destroyed without commit: the old file stays, no temporary is left.
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    CTavSafeFile file(target);
    ASSERT_TRUE(file.Open(nullptr));
    std::fputs("new", file.File());
    std::string error;
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(SafeFile, FailsCleanlyWhereNothingCanBeWritten)
{
    CTavSafeFile file("/nonexistent-dir/x.pro");
    std::string error;
    EXPECT_FALSE(file.Open(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(file.Commit(&error));
}
