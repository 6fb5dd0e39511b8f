/*
 * Runs the tip dialog class on real tips files in a temporary directory that belongs to one
 * process and one test. Reading position, file time stamp and start-up flag pass from one dialog
 * object to the next through the profile, so a test closes a dialog, opens another on the same
 * settings and checks where it goes on. Errors show up either as the tip text itself or in a
 * message box that the scripted UI records.
 */
#include "TavApp/TavTips.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class Tips : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Root = fs::temp_directory_path() / ("rz_tips_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(m_Root);
        m_ExeDir = m_Root / "bin";
        fs::create_directories(m_ExeDir);
        m_Profile = std::make_unique<CTavProfile>((m_Root / "rizuzida.ini").string());
    }
    void TearDown() override { fs::remove_all(m_Root); }

    // The temporary stream is closed at the end of its statement, before utime() runs; a later
    // flush would overwrite the chosen time, on which the position check depends.
    void WriteTips(const fs::path& file, const std::string& text, time_t mtime)
    {
        std::ofstream(file, std::ios::binary) << text;
        utimbuf times{mtime, mtime};
        ASSERT_EQ(utime(file.c_str(), &times), 0);
    }
    std::string Dir() const { return m_ExeDir.string() + "/"; }

    fs::path m_Root;
    fs::path m_ExeDir;
    std::unique_ptr<CTavProfile> m_Profile;
    CTavScriptedUi m_Ui;
};

// Three tips among lines to skip: those starting with a semicolon, blank or tab, and empty ones.
// The first tip ends in CR LF to show that the CR does not become part of the text.
const char* const kTips = "; tips of the day\n"
                          " indented lines are no tips\n"
                          "\tnor are tabbed ones\n"
                          "\n"
                          "First tip.\r\n"
                          "Second tip.\n"
                          "; between\n"
                          "Third tip.\n";

}  // namespace

TEST_F(Tips, ContinueWhereTheLastOneEndedUntilTheFileChanges)
{
    WriteTips(m_ExeDir / "DesigTip.txt", kTips, 1000000000);
    {
        CTavTipOfTheDay tips(*m_Profile, Dir());
        EXPECT_TRUE(tips.IsNextEnabled());
        EXPECT_EQ(tips.GetTipText(), "First tip.");
        tips.NextTip();
        EXPECT_EQ(tips.GetTipText(), "Second tip.");
    }
    // The stored time stamp (a ctime text ending in a line feed) compares
    // equal when read back from the file, so the next dialog goes on.
    CTavProfile reread(m_Profile->GetPath());
    EXPECT_EQ(reread.GetProfileString("Tip", "TimeStamp"),
              CTavTipOfTheDay::FileTimeStamp((m_ExeDir / "DesigTip.txt").string()));
    {
        CTavTipOfTheDay tips(reread, Dir());
        EXPECT_EQ(tips.GetTipText(), "Third tip.");
        tips.NextTip();  // wraps to the beginning
        EXPECT_EQ(tips.GetTipText(), "First tip.");
        // Moves on to the second tip, so a resumed dialog would show "Third tip."; the first tip
        // below can then come only from the reset.
        tips.NextTip();
    }
    // A new modification time starts from the beginning again.
    WriteTips(m_ExeDir / "DesigTip.txt", kTips, 1000000100);
    CTavProfile third(m_Profile->GetPath());
    CTavTipOfTheDay tips(third, Dir());
    EXPECT_EQ(tips.GetTipText(), "First tip.");
    EXPECT_TRUE(m_Ui.Boxes().empty());
}

TEST_F(Tips, AFileWithoutTipsDoesNotLoop)
{
    WriteTips(m_Root / "DesigTip.txt", "; only comments\n \n\t\n\n", 1000000000);  // one directory up
    CTavTipOfTheDay tips(*m_Profile, Dir());
    EXPECT_EQ(tips.GetFileName(), Dir() + "../DesigTip.txt");
    EXPECT_EQ(tips.GetTipText(), "");
    EXPECT_FALSE(tips.IsNextEnabled());
    tips.NextTip();
    EXPECT_EQ(tips.GetTipText(), "");
}

TEST_F(Tips, MissingFileBadPositionAndTheStartUpFlag)
{
    {
        CTavTipOfTheDay tips(*m_Profile, Dir());
        EXPECT_EQ(tips.GetTipText(), "Tips file does not exist in the prescribed directory");
        EXPECT_FALSE(tips.IsNextEnabled());
        EXPECT_TRUE(tips.GetShowAtStartup());
        tips.SetShowAtStartup(false);
        tips.OnOK();
    }
    // The stored flag is inverted: 1 means do not show. The default -1 would reveal a missing key.
    EXPECT_EQ(m_Profile->GetProfileInt("Tip", "StartUp", -1), 1);
    EXPECT_FALSE(CTavTipOfTheDay::ShouldShowAtStartup(*m_Profile));
    EXPECT_FALSE(m_Profile->HasKey("Tip", "FilePos"));

    WriteTips(m_ExeDir / "DesigTip.txt", kTips, 1000000000);
    // The stamp has to match the file, or the position would be dropped as outdated and -5 never
    // tried.
    m_Profile->WriteProfileString("Tip", "TimeStamp",
                                  CTavTipOfTheDay::FileTimeStamp((m_ExeDir / "DesigTip.txt").string()));
    m_Profile->WriteProfileInt("Tip", "FilePos", -5);
    CTavTipOfTheDay tips(*m_Profile, Dir());
    EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{"Trouble reading the tips file"});
}
