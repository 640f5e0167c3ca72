/*
 * Checks where the user folders resolve from a temporary tree, under each setting of HOME and
 * XDG_DATA_HOME. The home folder comes from HOME with its trailing slash dropped, or from the
 * password database when HOME is unset or empty. The data home is an absolute XDG_DATA_HOME, or
 * else HOME plus ".local/share", and the program's folder sits under it and is created only when
 * asked. The fixture saves both variables in SetUp and restores them in TearDown, so each test may
 * set or unset them freely. The tests also check that a plain file at the folder's path gives an
 * empty result with an error, and that created folders get mode 0700.
 */
#include "platform/folders/QLNUserFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

// Sets or clears HOME and XDG_DATA_HOME for one test and puts them back.
class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        save("HOME", home);
        save("XDG_DATA_HOME", xdg);
        // mkdtemp writes the real name over the XXXXXX in place, so temp is read from pattern only
        // after the call has succeeded.
        char pattern[] = "/tmp/qln_folders_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp = pattern;
    }
    void TearDown() override {
        restore("HOME", home);
        restore("XDG_DATA_HOME", xdg);
        std::filesystem::remove_all(temp);
    }

    // set tells an unset variable apart from one set to the empty text, so restore can unset it
    // instead of leaving it set to "".
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void save(const char* name, Saved& s) {
        const char* v = getenv(name);
        s.set = v != nullptr;
        if (v) s.value = v;
    }
    static void restore(const char* name, const Saved& s) {
        if (s.set)
            setenv(name, s.value.c_str(), 1);
        else
            unsetenv(name);
    }

    Saved home, xdg;
    std::string temp;
};

}  // namespace

TEST_F(UserFolders, FoldersFollowHomeAndXdgDataHome) {
    setenv("HOME", (temp + "/home/").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    // The trailing "/" passed in HOME is dropped from the home folder.
    EXPECT_EQ(QLNUserFolders::homeFolder(), temp + "/home");
    EXPECT_EQ(QLNUserFolders::dataHome(), temp + "/home/.local/share");
    EXPECT_EQ(QLNUserFolders::applicationDataFolder(false), temp + "/home/.local/share/Quillon");

    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(QLNUserFolders::dataHome(), temp + "/home/.local/share");
    setenv("XDG_DATA_HOME", (temp + "/data").c_str(), 1);
    EXPECT_EQ(QLNUserFolders::applicationDataFolder(false), temp + "/data/Quillon");
    // Passing false only computes the path; nothing is made on disk until true is passed.
    EXPECT_FALSE(std::filesystem::exists(temp + "/data"));
    EXPECT_EQ(QLNUserFolders::applicationDataFolder(true), temp + "/data/Quillon");
    EXPECT_TRUE(std::filesystem::is_directory(temp + "/data/Quillon"));
}

TEST_F(UserFolders, PasswordDatabaseWithoutHome) {
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    std::string error;
    std::string folder = QLNUserFolders::homeFolder(&error);
    // The expected result depends on whether the current uid has a passwd entry; when it has one,
    // trailing slashes are stripped from it, but a lone "/" is kept.
    const struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr) {
        EXPECT_EQ(folder, "");
        EXPECT_EQ(error, "Unable to get passwd struct.");
    } else {
        std::string expected = entry->pw_dir;
        while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(folder, expected);
        EXPECT_EQ(QLNUserFolders::dataHome(), expected + "/.local/share");
    }
    setenv("HOME", "", 1);  // an empty HOME counts as unset
    // With HOME empty, the result is again the one from the password database.
    EXPECT_EQ(QLNUserFolders::homeFolder(), folder);
}

TEST_F(UserFolders, AFileInTheWayGivesNoFolder) {
    setenv("XDG_DATA_HOME", temp.c_str(), 1);
    // A regular file named Quillon takes the place of the folder, so creating the folder must
    // fail.
    FILE* f = fopen((temp + "/Quillon").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::string error;
    EXPECT_EQ(QLNUserFolders::applicationDataFolder(true, &error), "");
    EXPECT_FALSE(error.empty());
}

TEST_F(UserFolders, TheProgramsFolderIsPrivate) {
    setenv("XDG_DATA_HOME", (temp + "/data").c_str(), 1);
    const mode_t oldMask = umask(0);  // the widest: the modes are the ones asked for
    const std::string made = QLNUserFolders::applicationDataFolder(true);
    umask(oldMask);
    struct stat info;
    ASSERT_EQ(stat(made.c_str(), &info), 0);
    // With the umask at 0, a mode of 0700 can only come from the mode the code asks for, not from
    // the mask.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((temp + "/data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder an older build left open to others is closed to them; the data
    // home above it, which is not the program's, is left as it is.
    ASSERT_EQ(chmod(made.c_str(), 0755), 0);
    ASSERT_EQ(chmod((temp + "/data").c_str(), 0755), 0);
    // A second call with true sets 0700 again on the program's folder, and the result is the same
    // path.
    EXPECT_EQ(QLNUserFolders::applicationDataFolder(true), made);
    ASSERT_EQ(stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((temp + "/data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}
