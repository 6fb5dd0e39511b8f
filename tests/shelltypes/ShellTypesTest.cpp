/*
 * Registers the program's file types under the temporary directory and reads back what was
 * written, so the user's own desktop settings stay untouched. The quoting test instead asks for
 * the desktop entry's text directly and needs no disk. Paths carry the process ID, which keeps
 * test processes running at once apart.
 */
#include "TavApp/TavShellTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so the caller's comparison fails rather than this function.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ShellTypes, WritesTheMimePackageAndTheDesktopEntry)
{
    fs::path home = fs::temp_directory_path() / ("rz_shelltypes_" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same ID could satisfy the checks with old
    // files.
    fs::remove_all(home);
    TavShellRegistration written;
    std::string error;
    ASSERT_TRUE(TavRegisterShellTypes(home.string(), "/opt/rizuzida/bin/rizuzida", &written, &error)) << error;
    EXPECT_EQ(written.m_MimePackage, (home / "mime/packages/rizuzida.xml").string());

    const std::string xml = ReadText(written.m_MimePackage);
    // Each block runs from the type to its pattern, so a pattern listed under the wrong type is
    // not found.
    for (const char* block : {
             "  <mime-type type=\"application/x-qel-project\">\n"
             "    <comment>Qel Rizuzida Project File</comment>\n"
             "    <glob pattern=\"*.pro\"/>\n",
             "  <mime-type type=\"application/x-qeldesigner-plugin\">\n"
             "    <comment>Qel Rizuzida editor plug-in</comment>\n"
             "    <glob pattern=\"*.tav\"/>\n",
             "  <mime-type type=\"application/x-qeldesigner-archive\">\n"
             "    <comment>Qel binary archive</comment>\n"
             "    <glob pattern=\"*.wad\"/>\n",
             "  <mime-type type=\"application/x-qeldesigner-script\">\n"
             "    <comment>Qel BASIC script</comment>\n"
             "    <glob pattern=\"*.bas\"/>\n",
         })
        EXPECT_NE(xml.find(block), std::string::npos) << block;

    const std::string desktop = ReadText(written.m_DesktopEntry);
    // The leading newline ties the key to the start of a line.
    EXPECT_NE(desktop.find("\nExec=\"/opt/rizuzida/bin/rizuzida\" gui %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=application/x-qel-project;application/x-qeldesigner-script;"
                           "application/x-qeldesigner-plugin;application/x-qeldesigner-archive;\n"),
              std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=rizuzida\n"), std::string::npos) << desktop;
    EXPECT_EQ(written.m_Icon, "");  // no drawing beside that program
    fs::remove_all(home);
}

TEST(ShellTypes, TheProgramsDrawingBecomesTheEntrysIcon)
{
    const fs::path home = fs::temp_directory_path() / ("rz_shelltypes_icon_" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "bin");
    // The temporary stream closes at the end of this statement, so the drawing is complete on disk
    // before registration looks for it.
    std::ofstream(home / "bin/rizuzida.svg") << "<svg/>";
    TavShellRegistration written;
    std::string error;
    ASSERT_TRUE(TavRegisterShellTypes((home / "data").string(), (home / "bin/rizuzida").string(), &written, &error))
        << error;
    EXPECT_EQ(written.m_Icon, (home / "data/icons/hicolor/scalable/apps/rizuzida.svg").string());
    EXPECT_EQ(ReadText(written.m_Icon), "<svg/>");
    fs::remove_all(home);
}

TEST(ShellTypes, ProgramPathsAreQuotedForTheDesktopEntry)
{
    // Two layers of escaping add up: quoting turns $ into \$, then the entry's string escaping
    // doubles the backslash, giving \\$. A backslash in the path thus becomes four, and % is
    // doubled so that it does not start a field code such as %f.
    struct {
        const char* path;
        const char* exec;  // null: refused
    } cases[] = {
        {"/home/a b/rizuzida", "Exec=\"/home/a b/rizuzida\" gui %f\n"},
        {"/x/100%/$HOME/\"q\"/`c`/back\\slash", "Exec=\"/x/100%%/\\\\$HOME/\\\\\"q\\\\\"/\\\\`c\\\\`/back\\\\\\\\slash\" gui %f\n"},
        {"/x/new\nline", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string text;
        bool ok = TavDesktopEntryText(TavShellTypes(), c.path, &text);
        EXPECT_EQ(ok, c.exec != nullptr) << c.path;
        if (ok) {
            EXPECT_NE(text.find(c.exec), std::string::npos) << text;
        }
    }
}

TEST(ShellTypes, FailsWhereNothingCanBeWritten)
{
    fs::path blocker = fs::temp_directory_path() / ("rz_shelltypes_blocker_" + std::to_string(::getpid()));
    // A regular file stands where the data folder should be, so no folder can be made below it,
    // whatever the user's permissions.
    std::ofstream(blocker) << "a file, not a directory\n";
    std::string error;
    EXPECT_FALSE(TavRegisterShellTypes(blocker.string(), "/opt/rizuzida", nullptr, &error));
    EXPECT_FALSE(error.empty());
    fs::remove(blocker);
}
