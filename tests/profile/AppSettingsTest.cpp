/*
 * Runs CTavApp on a profile file in a scratch directory and checks what it loads at start, stores
 * when destroyed and asks of the user. Destroying the application is what writes the user
 * settings, so tests end one application before they read the file or start the next. The tests of
 * user names need no application and call the name functions directly.
 */
#include "TavApp/TavApp.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class AppSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() / ("rz_app_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Profile = (m_Dir / "rizuzida.ini").string();
        // Gives a known user name that does not depend on who is logged in.
        setenv("RIZUZIDA_USER", "designer", 1);
    }
    void TearDown() override
    {
        unsetenv("RIZUZIDA_USER");
        fs::remove_all(m_Dir);
    }
    std::unique_ptr<CTavApp> NewApp()
    {
        auto app = std::make_unique<CTavApp>();
        // Set before the application loads anything, so it works on the scratch file and not on
        // the user's own profile.
        app->SetProfilePath(m_Profile);
        return app;
    }

    fs::path m_Dir;
    std::string m_Profile;
    CTavScriptedUi m_Ui;
};

}  // namespace

TEST_F(AppSettings, UserSettingsAreReadAtStartAndWrittenAtTheEnd)
{
    {
        auto app = NewApp();
        app->LoadStdProfileSettings();
        app->LoadUserSettings();
        EXPECT_EQ(app->GetUserName(), "DESIGNER");  // headless: from RIZUZIDA_USER
        EXPECT_EQ(app->IsAdmin(), 0);
        EXPECT_EQ(app->IsMultithreaded(), 0);
        app->SetAdmin(1);
        app->OnMultithreaded();
        // Only the first path ends up in the recent list: the extension .PRO counts in either
        // case, .bas is another type, and "/games/pro" has no extension at all.
        app->AddToRecentFileList("/games/quest.PRO");
        app->AddToRecentFileList("/games/intro.bas");
        app->AddToRecentFileList("/games/pro");
        EXPECT_TRUE(app->SetLastProject("/games/quest.PRO"));
        EXPECT_TRUE(m_Ui.Boxes().empty());
    }
    CTavProfile profile(m_Profile);
    EXPECT_EQ(profile.GetProfileString("UserProfile", "UserName"), "DESIGNER");
    // The default -1 tells a missing key from a stored 0.
    EXPECT_EQ(profile.GetProfileInt("UserProfile", "UserIsAdmin", -1), 1);
    EXPECT_EQ(profile.GetProfileInt("Compilation", "Multithreaded", -1), 1);
    EXPECT_EQ(profile.GetProfileString("[LastProject]", "LastProject"), "/games/quest.PRO");

    setenv("RIZUZIDA_USER", "other", 1);
    auto app = NewApp();
    // The last project can be read before any settings are loaded.
    EXPECT_EQ(app->GetLastProject(), "/games/quest.PRO");
    app->LoadStdProfileSettings();
    app->LoadUserSettings();
    EXPECT_EQ(app->GetUserName(), "DESIGNER");  // the stored name wins
    EXPECT_EQ(app->IsAdmin(), 1);
    EXPECT_EQ(app->IsMultithreaded(), 1);
    EXPECT_EQ(app->GetRecentFileList().GetFiles(), std::vector<std::string>{"/games/quest.PRO"});
}

TEST_F(AppSettings, AnApplicationThatNeverStartedWritesNothing)
{
    {
        CTavProfile profile(m_Profile);
        profile.WriteProfileString("UserProfile", "UserName", "ANNA");
    }
    // Destroyed at once without loading its settings. Had it saved regardless, its unset user name
    // would have replaced ANNA.
    NewApp().reset();
    EXPECT_EQ(CTavProfile(m_Profile).GetProfileString("UserProfile", "UserName"), "ANNA");
    auto app = NewApp();
    // With no last project stored, a file pattern is returned instead of a path.
    EXPECT_EQ(app->GetLastProject(), "*.pro");
}

TEST_F(AppSettings, TheDialogCannotBeLeftWithoutAName)
{
    auto app = NewApp();
    // Cancel, a name too long, then a name in lower case.
    std::vector<std::string> typed = {"", "ninechars", "anna"};
    std::vector<bool> ok = {false, true, true};
    std::vector<std::string> shown;
    size_t call = 0;
    // Stands in for the dialog: it notes the name offered and answers from the lists, where false
    // means Cancel. A call too many fails the check but returns true without reading past the
    // lists.
    app->SetUserProfileDialog([&](std::string& name, int& admin) {
        shown.push_back(name);
        EXPECT_LT(call, typed.size());
        if (call >= typed.size())
            return true;
        if (ok[call]) {
            name = typed[call];
            admin = 1;
        }
        // Indexing a vector<bool> gives a proxy object; the cast makes this return a plain bool
        // like the other one.
        return static_cast<bool>(ok[call++]);
    });
    app->LoadUserSettings();
    EXPECT_EQ(app->GetUserName(), "ANNA");
    EXPECT_EQ(app->IsAdmin(), 1);
    // Cancel brings UNKNOWN up again; "ninechars" has 9 characters, so it is refused but offered
    // back in capitals; "anna" is then taken.
    EXPECT_EQ(shown, (std::vector<std::string>{"UNKNOWN", "UNKNOWN", "NINECHARS"}));
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"Your user profile has not been set. Press OK to set it now.",
                                                         "Please enter no more than 8 characters."}));

    // With a name set, Cancel leaves the dialog at once.
    call = 0;
    // The dialog function holds references to call and ok, so changing them here scripts its next
    // use.
    ok = {false};
    app->EditUserProfile();
    EXPECT_EQ(app->GetUserName(), "ANNA");
    EXPECT_EQ(call, 1u);  // shown once
}

TEST(UserName, MadeValid)
{
    // Eight characters are the limit. A longer name is refused but still changed to capitals,
    // uncut. Slashes become underscores, ".." is emptied yet accepted, and a byte outside ASCII
    // stays as it is.
    struct {
        const char* typed;
        const char* stored;
        bool accepted;
    } cases[] = {
        {"anna", "ANNA", true},        {"EIGHTCHR", "EIGHTCHR", true}, {"ninechars", "NINECHARS", false},
        {"a/b\\c", "A_B_C", true},     {"..", "", true},               {"m\xfcller", "M\xfcLLER", true},
    };
    for (const auto& c : cases) {
        std::string name = c.typed;
        EXPECT_EQ(TavMakeValidUserName(name), c.accepted) << c.typed;
        EXPECT_EQ(name, c.stored) << c.typed;
    }
}

TEST(UserName, HeadlessFromTheEnvironmentOrTheLogin)
{
    setenv("RIZUZIDA_USER", "build-engineer", 1);
    // Unlike typed names, a name from the environment is cut to 8 characters rather than refused.
    EXPECT_EQ(TavHeadlessUserName(), "BUILD-EN");
    unsetenv("RIZUZIDA_USER");
    std::string login = TavHeadlessUserName();
    EXPECT_FALSE(login.empty());
    EXPECT_LE(login.size(), 8u);
    // A name that is already valid must pass through unchanged.
    std::string copy = login;
    TavMakeValidUserName(copy);
    EXPECT_EQ(copy, login);
}

TEST_F(AppSettings, ChoosingAProjectRemembersIt)
{
    auto app = NewApp();
    // No file answer has been scripted, which acts as a cancel.
    EXPECT_FALSE(app->ChooseProjectFile().has_value());
    EXPECT_FALSE(fs::exists(m_Profile));  // a cancel stores nothing
    m_Ui.AnswerFile("/games/quest.pro");
    EXPECT_EQ(app->ChooseProjectFile(), std::optional<std::string>("/games/quest.pro"));
    EXPECT_EQ(CTavProfile(m_Profile).GetProfileString("[LastProject]", "LastProject"), "/games/quest.pro");
}
