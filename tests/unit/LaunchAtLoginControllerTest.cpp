/*
 * Checks LaunchAtLoginController, which registers a program to start at login by writing a desktop
 * entry into an autostart folder. It also reports whether the entry there launches a given
 * executable. Each fixture test passes its own temporary autostart folder and an executable path
 * explicitly. The last test checks the defaults taken from XDG_CONFIG_HOME and the running
 * process.
 */
#include "core/hosting/LaunchAtLoginController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using Controller = LaunchAtLoginController;

using test::readText;

class LaunchAtLoginControllerTest : public testing::Test {
protected:
    // Every test reads and writes the one entry file whose name the controller fixes.
    std::filesystem::path entry() const { return autostart / Controller::kEntryFileName; }

    test::TemporaryDirectory folder;
    // Member order matters: folder is built first, so autostart can be derived from it.
    std::filesystem::path autostart = folder / "config" / "autostart";
    std::filesystem::path executable = "/opt/vintrel/VintrelHost.app/Contents/MacOS/VintrelHost";
};

TEST_F(LaunchAtLoginControllerTest, EnablingWritesAnAutostartEntryForThisInstallation) {
    EXPECT_FALSE(Controller::isEnabled(autostart, executable));
    Controller::setEnabled(true, autostart, executable);

    // The Exec value is the quoted path, and the entry is marked enabled for GNOME autostart.
    EXPECT_EQ(readText(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vintrel Host\n"
              "Exec=\"/opt/vintrel/VintrelHost.app/Contents/MacOS/VintrelHost\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    // The entry is written readable and writable by its owner and readable by everyone else.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(Controller::isEnabled(autostart, executable));
    // Enabled means the entry's Exec names this exact executable, not merely that an entry exists.
    EXPECT_FALSE(Controller::isEnabled(autostart, "/opt/other/VintrelHost"));
}

TEST_F(LaunchAtLoginControllerTest, EnablingTwiceLeavesTheEntryAlone) {
    Controller::setEnabled(true, autostart, executable);
    // A hand-added line survives a second enable, so an entry that already matches is not
    // rewritten.
    std::ofstream(entry(), std::ios::app) << "# kept\n";
    Controller::setEnabled(true, autostart, executable);
    EXPECT_NE(readText(entry()).find("# kept\n"), std::string::npos);
}

TEST_F(LaunchAtLoginControllerTest, DisablingRemovesOurEntryAndIsQuietWithoutOne) {
    Controller::setEnabled(false, autostart, executable);  // nothing there: no error, nothing made
    EXPECT_FALSE(std::filesystem::exists(autostart));

    Controller::setEnabled(true, autostart, executable);
    Controller::setEnabled(false, autostart, executable);
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(Controller::isEnabled(autostart, executable));
    // Disabling a second time is also quiet.
    Controller::setEnabled(false, autostart, executable);
}

TEST_F(LaunchAtLoginControllerTest, AnotherInstallationsEntryIsNotOursAndIsReplacedOnEnable) {
    // Stands in for an entry left by a copy installed elsewhere.
    Controller::setEnabled(true, autostart, "/home/op/Old Copy/VintrelHost");
    EXPECT_FALSE(Controller::isEnabled(autostart, executable));

    // Disabling this installation leaves the other one's registration alone.
    Controller::setEnabled(false, autostart, executable);
    EXPECT_TRUE(Controller::isEnabled(autostart, "/home/op/Old Copy/VintrelHost"));

    // Enabling this installation overwrites the other entry, so the older copy is no longer
    // enabled.
    Controller::setEnabled(true, autostart, executable);
    EXPECT_TRUE(Controller::isEnabled(autostart, executable));
    EXPECT_FALSE(Controller::isEnabled(autostart, "/home/op/Old Copy/VintrelHost"));
}

TEST_F(LaunchAtLoginControllerTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
    // Either key switches the entry off; enabling again rewrites it so it counts as enabled.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::filesystem::create_directories(autostart);
        std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Vintrel Host\nExec=" << executable.string()
                               << "\n" << line << "\n";
        EXPECT_FALSE(Controller::isEnabled(autostart, executable)) << line;
        Controller::setEnabled(true, autostart, executable);
        EXPECT_TRUE(Controller::isEnabled(autostart, executable)) << line;
    }
}

TEST_F(LaunchAtLoginControllerTest, ExecOutsideTheDesktopEntryGroupDoesNotCount) {
    std::filesystem::create_directories(autostart);
    // An Exec under a Desktop Action group is ignored; only the Desktop Entry group is read.
    std::ofstream(entry()) << "[Desktop Action extra]\nExec=" << executable.string()
                           << "\n[Desktop Entry]\nType=Application\n";
    EXPECT_FALSE(Controller::isEnabled(autostart, executable));
}

TEST_F(LaunchAtLoginControllerTest, PathsWithSpecialCharactersRoundTripThroughTheExecQuoting) {
    struct Row {
        std::string path;
        std::string exec;  // as written in the file
    };
    // The expected values show two levels of escaping. Inside the quotes, $, backquote, double
    // quote and backslash get a backslash, and then every backslash is doubled for the file, so $
    // becomes \\$. % is doubled, a tab is written as backslash t, and other shell characters pass
    // unchanged inside the quotes.
    const std::vector<Row> rows{
        {"/opt/Vintrel Host/VintrelHost", R"("/opt/Vintrel Host/VintrelHost")"},
        {"/home/a$HOME/`id`/VintrelHost", R"("/home/a\\$HOME/\\`id\\`/VintrelHost")"},
        {"/x/\"quoted\"/VintrelHost", R"("/x/\\"quoted\\"/VintrelHost")"},
        {"/x/back\\slash/VintrelHost", R"("/x/back\\\\slash/VintrelHost")"},
        {"/x/100%U/VintrelHost", R"("/x/100%%U/VintrelHost")"},
        {"/x/tab\there/VintrelHost", R"("/x/tab\there/VintrelHost")"},
        {"/x/'single' & <more>;|*?#()~/Vintrel Host", R"("/x/'single' & <more>;|*?#()~/Vintrel Host")"},
        {"/x/ünïcødé/VintrelHost", "\"/x/ünïcødé/VintrelHost\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Controller::execValue(row.path), row.exec) << row.path;
        // parseExecValue must undo execValue exactly, giving back the single original argument.
        EXPECT_EQ(Controller::parseExecValue(row.exec), std::vector<std::string>{row.path}) << row.path;

        Controller::setEnabled(true, autostart, row.path);
        EXPECT_TRUE(Controller::isEnabled(autostart, row.path)) << row.path;
        // Each enable replaces the previous row's entry, so the fixture's executable is never the
        // enabled one.
        EXPECT_FALSE(Controller::isEnabled(autostart, executable)) << row.path;
    }
}

TEST_F(LaunchAtLoginControllerTest, ParsesEntriesWrittenByOthers) {
    // Unquoted values split on spaces, and field codes such as %U are kept as ordinary arguments.
    EXPECT_EQ(Controller::parseExecValue("/usr/bin/vintrel --flag %U"),
              (std::vector<std::string>{"/usr/bin/vintrel", "--flag", "%U"}));
    // A run of spaces is one separator, quotes group words, and an unquoted \s separates x from y.
    EXPECT_EQ(Controller::parseExecValue(R"(env "A B"  x\sy)"), (std::vector<std::string>{"env", "A B", "x", "y"}));
    // An unclosed quote makes the whole value unparseable, while an empty value gives an empty
    // list.
    EXPECT_EQ(Controller::parseExecValue(R"("/open/quote)"), std::nullopt);
    EXPECT_EQ(Controller::parseExecValue(""), std::vector<std::string>{});

    // Spaces around "=", CR LF line ends, comments and a trailing field code are all fine.
    std::filesystem::create_directories(autostart);
    std::ofstream(entry()) << "# made by hand\r\n[Desktop Entry]\r\nType=Application\r\nExec = " << executable.string()
                           << " %U\r\n";
    EXPECT_TRUE(Controller::isEnabled(autostart, executable));
}

TEST_F(LaunchAtLoginControllerTest, PathsAnEntryCannotCarryAreRefusedWithoutWriting) {
    // A path with invalid UTF-8 or a line feed cannot be carried in the entry, so setEnabled
    // throws.
    for (const std::string& path : {std::string("/x/\xff\xfe/VintrelHost"), std::string("/x/line\nfeed/VintrelHost")}) {
        EXPECT_THROW(Controller::setEnabled(true, autostart, path), SystemError);
    }
    // Both refusals happen before any file is made.
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(LaunchAtLoginControllerTest, AnUnwritableAutostartFolderThrowsTheSystemsMessage) {
    std::filesystem::create_directories(autostart.parent_path());
    // A regular file where the autostart folder should be makes creating the folder fail.
    std::ofstream(autostart) << "a file where the folder should be";
    const auto error = test::errorOf<SystemError>([&] { Controller::setEnabled(true, autostart, executable); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->code(), 0);
    // The description must end with the system's own message for the error code.
    const auto message = std::error_code(error->code(), std::generic_category()).message();
    EXPECT_TRUE(error->localizedDescription().ends_with(message)) << error->localizedDescription();
    // The file in the way is left as it was.
    EXPECT_EQ(readText(autostart), "a file where the folder should be");
}

TEST(LaunchAtLoginControllerDefaultsTest, UsesTheConfigHomeAndThisProcess) {
    // The variable is saved and restored because setenv changes the environment for the rest of
    // the test process.
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/vintrel-config-home", 1);
    // The default folder is autostart inside XDG_CONFIG_HOME.
    EXPECT_EQ(Controller::defaultAutostartFolder(), "/tmp/vintrel-config-home/autostart");
    if (previous) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");

    // The current executable is whatever /proc/self/exe links to.
    EXPECT_EQ(Controller::currentExecutable(), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace vintrel
