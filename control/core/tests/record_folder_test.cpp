// The record folder in a temporary home: where the Documents folder is found, the configuration
// file's round trip and what a configured folder must be to be taken.
#include "control/core/record_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/temp_folder.h"

namespace control {
namespace {

using testing_support::TempFolder;

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are made first. The stream is a temporary, so the text is flushed and the file
// closed at the end of the statement.
void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

class RecordFolderTest : public ::testing::Test {
protected:
    // m_home is built before this body runs, so its path is ready. Clearing both XDG variables
    // leaves HOME as the only input unless a test sets them.
    RecordFolderTest() {
        ::setenv("HOME", m_home.Path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    std::string Home(const std::string& rest) const { return m_home.Path(rest); }

    TempFolder m_home{"recfolder"};
};

// The Documents folder counts only when it exists; the record folder is where the settings put
// it, made at first use, or none with the reason when the settings name none.
TEST_F(RecordFolderTest, DocumentsFolderOnlyWhenItExistsRecordFolderWhereItGoes) {
    // initial is what DocumentsFolderPlace and InitialRecordFolder return whether or not the
    // folder exists; expected is that same folder only if it exists.
    struct Case {
        const char* what;
        const char* userDirs;  // nullptr: no user-dirs file
        const char* make;      // folder made under home, nullptr: none
        const char* expected;  // under home; nullptr: none
        const char* initial;   // under home; nullptr: none
        const char* problem;
    };
    const Case cases[] = {
        {"no folder at all", nullptr, nullptr, nullptr, "Documents", ""},
        {"the usual name", nullptr, "Documents", "Documents", "Documents", ""},
        {"named by user-dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente", "Dokumente",
         "Dokumente", ""},
        {"user-dirs names a missing one", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", nullptr, nullptr,
         "Gone", ""},
        {"user-dirs turned it off", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", nullptr, nullptr, nullptr,
         "the user's folder settings name no Documents folder"},
        {"user-dirs names a relative one", "XDG_DOCUMENTS_DIR=\"Docs\"\n", nullptr, nullptr,
         nullptr, "the Documents folder is not an absolute path: Docs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a home of its own, so folders and user-dirs files from earlier cases do
        // not show through.
        TempFolder home("recfolder");
        ::setenv("HOME", home.Path().c_str(), 1);
        if (c.userDirs != nullptr) {
            WriteText(home.Path(".config/user-dirs.dirs"), c.userDirs);
        }
        if (c.make != nullptr) {
            std::filesystem::create_directories(home.Path(c.make));
        }
        const std::string expected = c.expected ? home.Path(c.expected) : std::string();
        const std::string initial = c.initial ? home.Path(c.initial) : std::string();
        // A folder that is named but missing is still returned, as with Gone. A user-dirs entry
        // naming the home itself, or a relative path, gives an empty folder and a problem text.
        const DocumentsPlace place = DocumentsFolderPlace();
        EXPECT_EQ(place.folder, initial);
        EXPECT_EQ(place.problem, c.problem);
        EXPECT_EQ(std::filesystem::is_directory(place.folder) ? place.folder : std::string(),
                  expected);
        std::string problem = "unset";
        // Nothing at all to go on: never the root.
        EXPECT_EQ(InitialRecordFolder(&problem), initial);
        EXPECT_EQ(problem, c.problem);
        // Finding it makes nothing.
        EXPECT_EQ(std::filesystem::exists(initial), c.make != nullptr);
    }
    ::setenv("XDG_DOCUMENTS_DIR", ("/" + std::string(kRecordFolderMax, 'd')).c_str(), 1);
    // With the leading slash, this path is one byte past kRecordFolderMax, so it is too long and
    // yields an empty folder and the problem text.
    std::string problem;
    EXPECT_EQ(InitialRecordFolder(&problem), "");
    EXPECT_EQ(problem,
              "the Documents folder's path is longer than 255 bytes or holds a line break");
    ::unsetenv("XDG_DOCUMENTS_DIR");
}

// A write replaces the key only inside its own section and puts a new key after that section's
// last entry, ahead of the blank line. A read trims spaces around the equals sign and keeps spaces
// inside the value.
TEST_F(RecordFolderTest, ConfigurationFileRoundTripKeepsOtherEntries) {
    const std::string config = Home("settings.ini");
    WriteText(config, "[Other]\nRecPath=/elsewhere\n\n[Path]\nKeep = 1\n\n[Tail]\nx=y\n");
    ASSERT_TRUE(WriteIniValue(config, "Path", "RecPath", "/srv/rec one"));
    EXPECT_EQ(ReadIniValue(config, "Path", "RecPath"), "/srv/rec one");
    ASSERT_TRUE(WriteIniValue(config, "Path", "RecPath", "/srv/rec two"));
    EXPECT_EQ(ReadIniValue(config, "Path", "RecPath"), "/srv/rec two");
    EXPECT_EQ(ReadIniValue(config, "Other", "RecPath"), "/elsewhere");
    EXPECT_EQ(ReadIniValue(config, "Path", "Keep"), "1");
    EXPECT_EQ(ReadIniValue(config, "Tail", "x"), "y");
    EXPECT_EQ(ReadAll(config),
              "[Other]\nRecPath=/elsewhere\n\n[Path]\nKeep = 1\nRecPath=/srv/rec two\n\n"
              "[Tail]\nx=y\n");
    // A line break would smuggle in a second entry.
    EXPECT_FALSE(WriteIniValue(config, "Path", "RecPath", "/a\n[Path]\nRecPath=/b"));
    EXPECT_EQ(ReadIniValue(config, "Path", "RecPath"), "/srv/rec two");
    // A new file, and a folder that cannot take one.
    ASSERT_TRUE(WriteIniValue(Home("new.ini"), "Path", "RecPath", "/x"));
    // A new file gets just the section header and the entry; a missing folder is not made, so that
    // write fails.
    EXPECT_EQ(ReadAll(Home("new.ini")), "[Path]\nRecPath=/x\n");
    EXPECT_FALSE(WriteIniValue(Home("missing/new.ini"), "Path", "RecPath", "/x"));
}

TEST_F(RecordFolderTest, ConfiguredFolderTakenOnlyWhenUsable) {
    std::filesystem::create_directories(Home("Documents"));
    // The configuration file sits in a fixed subfolder of $HOME/.config, or of XDG_CONFIG_HOME
    // when that is set.
    EXPECT_EQ(ConfigFile(), Home(".config/Kestrin/config.ini"));
    ::setenv("XDG_CONFIG_HOME", Home("cfg").c_str(), 1);
    EXPECT_EQ(ConfigFile(), Home("cfg/Kestrin/config.ini"));
    // No configuration folder: the Documents folder.
    EXPECT_EQ(InitialRecordFolder(), Home("Documents"));

    // kRecordFolderMax bytes in all is the longest folder taken. One more byte, a relative path,
    // an empty value or a trailing slash each fall back to the Documents folder, which the
    // configured value never changes.
    const std::string longest = "/" + std::string(kRecordFolderMax - 1, 'r');
    struct Case {
        std::string configured;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/cameras", "/srv/cameras"},
        {longest, longest},
        {longest + "r", Home("Documents")},
        {"relative/folder", Home("Documents")},
        {"", Home("Documents")},
        {"/srv/cameras/", Home("Documents")},
    };
    std::filesystem::create_directories(Home("cfg/Kestrin"));
    for (const Case& c : cases) {
        WriteText(ConfigFile(), "[Path]\nRecPath=" + c.configured + "\n");
        EXPECT_EQ(InitialRecordFolder(), c.expected) << c.configured;
        EXPECT_EQ(DocumentsFolderPlace().folder, Home("Documents"));
    }
}

// The name is joined with one slash, so the root gives /AVI Files. An empty, relative, too long or
// line-broken folder gives an empty result.
TEST(RecordSubfolder, NeverAtTheRootForWantOfAFolder) {
    const std::string tooLong = "/" + std::string(kRecordFolderMax, 'a');
    struct Case {
        std::string folder;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},         {"/", "/AVI Files"}, {"/media/stick", "/media/stick/AVI Files"},
        {"relative", ""}, {tooLong, ""},       {"/a\nb", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordSubfolder(c.folder, kRecordingsFolderName), c.expected) << c.folder;
    }
}

}  // namespace
}  // namespace control
