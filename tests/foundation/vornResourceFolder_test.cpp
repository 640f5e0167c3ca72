// The resources-folder setting: the executable's folder by default, a set
// folder without its trailing separators, and one setting apart from another.
#include "foundation/vornResourceFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

TEST(vornResourceFolder, DefaultsToTheExecutablesFolderUntilSet) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string program(self);
    const std::string expected = program.substr(0, program.rfind('/')) + "/Resources";
    EXPECT_EQ(vornResourceFolder::executableResources(), expected);

    vornResourceFolder first, second;
    EXPECT_EQ(first.get(), expected);
    first.set("/elsewhere");
    EXPECT_EQ(first.get(), "/elsewhere");
    EXPECT_EQ(second.get(), expected);  // a setting of its own
}

TEST(vornResourceFolder, ASetFolderLosesItsTrailingSeparators) {
    struct Case {
        const char* set;
        const char* got;
    };
    const Case cases[] = {
        {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/", "/"}, {"///", "/"},
        {"rel/", "rel"},  {"", ""},
    };
    for (const Case& test : cases) {
        vornResourceFolder folder;
        folder.set(test.set);
        EXPECT_EQ(folder.get(), test.got) << '"' << test.set << '"';
    }
}
