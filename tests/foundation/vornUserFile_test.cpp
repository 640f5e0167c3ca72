// Writing files in the user's folders: whole replacement through a temporary
// file, never a truncated or half-written target, files private to the user.
#include "foundation/vornUserFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/FileSizeLimit.h"
#include "support/TerminalCapture.h"

namespace {

class UserFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qln_userfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The widest umask: whatever mode a file gets is the mode the code asked for.
        oldMask = umask(0);
    }
    void TearDown() override {
        umask(oldMask);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned mode(const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }
    int entries() const {
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(folder);
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    std::string folder;
    mode_t oldMask = 0;
};

}  // namespace

TEST_F(UserFile, ReplaceWritesTheWholeContentPrivately) {
    const std::string path = folder + "/settings.data";
    std::string error;
    ASSERT_TRUE(vornUserFile::replace(path, std::string("a=1\n\0b", 6), &error)) << error;
    EXPECT_EQ(read(path), std::string("a=1\n\0b", 6));
    EXPECT_EQ(mode(path), 0600u);

    // A file others could read is replaced by a private one; a shorter content
    // leaves nothing of the longer one behind.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(vornUserFile::replace(path, "x", &error)) << error;
    EXPECT_EQ(read(path), "x");
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(entries(), 1) << "no temporary file is left";
}

TEST_F(UserFile, FailedReplaceLeavesTheOldFileWhole) {
    const std::string path = folder + "/settings.data";
    const std::string old(4000, 'o');
    ASSERT_TRUE(vornUserFile::replace(path, old));

    std::string error;
    {
        FileSizeLimit limit(100);  // the disk "fills" after 100 bytes
        EXPECT_FALSE(vornUserFile::replace(path, std::string(5000, 'n'), &error));
    }
    EXPECT_EQ(read(path), old);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(entries(), 1) << "the temporary file is removed";

    // A target that cannot be replaced (a folder) and a folder that does not exist.
    std::filesystem::create_directory(folder + "/taken");
    TerminalCapture terminal(vornLog::Level::kError);
    EXPECT_FALSE(vornUserFile::replace(folder + "/taken", "x", &error));
    // The terminal shows the failure at the error level.
    EXPECT_EQ(terminal.text(), error + ".\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken"));
    EXPECT_FALSE(vornUserFile::replace(folder + "/missing/file", "x", &error));
    EXPECT_NE(error.find(folder + "/missing/file"), std::string::npos) << error;
    EXPECT_EQ(entries(), 2);
}

TEST_F(UserFile, AppendCreatesPrivatelyAndAddsAtTheEnd) {
    const std::string path = folder + "/console.log";
    std::string error;
    ASSERT_TRUE(vornUserFile::append(path, "one\n", &error)) << error;
    ASSERT_TRUE(vornUserFile::append(path, "two\n", &error)) << error;
    EXPECT_EQ(read(path), "one\ntwo\n");
    EXPECT_EQ(mode(path), 0600u);

    ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // as an older build left it
    ASSERT_TRUE(vornUserFile::append(path, "three\n", &error));
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(read(path), "one\ntwo\nthree\n");

    EXPECT_FALSE(vornUserFile::append(folder + "/missing/console.log", "x", &error));
    EXPECT_NE(error.find("missing/console.log"), std::string::npos) << error;
}

// The log is opened without following a link and only when it is the user's
// own plain file: a link planted in its place would make the program write
// into any file the user may write, and a file of another account keeps that
// account's access to what is logged.
TEST_F(UserFile, AppendRefusesLinksOtherOwnersAndOtherKindsOfFile) {
    const std::string target = folder + "/settings.data";
    {
        std::ofstream out(target);
        out << "kept\n";
    }
    const std::string link = folder + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = folder + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string foreign = folder + "/foreign.log";
    {
        std::ofstream out(foreign);
        out << "theirs\n";
    }
    const bool canGiveAway = chown(foreign.c_str(), 65534, 65534) == 0;  // needs root
    for (const std::string& path : {link, fifo, foreign}) {
        if (path == foreign && !canGiveAway) continue;
        std::string error;
        EXPECT_FALSE(vornUserFile::append(path, "logged\n", &error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_EQ(read(target), "kept\n");
    EXPECT_EQ(read(foreign), "theirs\n");
    if (!canGiveAway) GTEST_SKIP() << "a file of another account needs root to make";
}

// What a killed save leaves (replace's own temporary name, a while old) goes;
// everything else stays: other names, a save under way (just written), a
// link or a folder of that name.
TEST_F(UserFile, RemoveLeftoversTakesOnlyOldFilesOfTheTemporaryPattern) {
    struct Entry {
        const char* name;
        enum { kFile, kLink, kFolder } kind;
        long ageSeconds;
        bool removed;
    } entries[] = {
        {".qln-a1B2c3", Entry::kFile, 3600, true},
        {".qln-ZZZZZZ", Entry::kFile, 61, true},
        {".qln-x9y8z7", Entry::kFile, 5, false},  // a save in progress
        {".qln-abc12", Entry::kFile, 3600, false},
        {".qln-abc1234", Entry::kFile, 3600, false},
        {".qln-ab.c12", Entry::kFile, 3600, false},
        {"qln-abc123", Entry::kFile, 3600, false},
        {"qln_settings_1.data", Entry::kFile, 3600, false},
        {".qln-link01", Entry::kLink, 3600, false},
        {".qln-fold01", Entry::kFolder, 3600, false},
    };
    const std::string target = folder + "/target";
    {
        std::ofstream out(target);
        out << "kept\n";
    }
    for (const Entry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        if (entry.kind == Entry::kLink) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        } else if (entry.kind == Entry::kFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        } else {
            std::ofstream out(path);
            out << "part";
        }
        const timespec times[2] = {{time(nullptr) - entry.ageSeconds, 0}, {time(nullptr) - entry.ageSeconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    EXPECT_EQ(vornUserFile::removeLeftovers(folder), 2);
    for (const Entry& entry : entries)
        EXPECT_EQ(std::filesystem::symlink_status(folder + "/" + entry.name).type() ==
                      std::filesystem::file_type::not_found,
                  entry.removed)
            << entry.name;
    EXPECT_EQ(read(target), "kept\n");
    EXPECT_EQ(vornUserFile::removeLeftovers(folder + "/missing"), 0);
}
