/*
 * Tests for QLNSettings, most of them run inside a temporary data home (the TempDataHome fixture,
 * aliased Settings), whose folder the path, readFile, writeFile, exists and fileCount helpers all
 * point into. loadSettings validates the account and set names and, on a first start, writes the
 * tools JSON document, the account's file and four further set files. It then reads the settings
 * file line by line through parseLine, where each key keeps its default unless the value passes
 * that key's check. saveSettings and settings() write the files back, and saveSettings only
 * succeeds after a load. Values that a plain line could not hold are escaped on save and decoded
 * only from escaped lines, so files written by older builds read unchanged.
 */
#include "trading/tools/QLNSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "foundation/vornText.h"
#include "support/FileSizeLimit.h"

#include "trading/tools/ToolsTestSupport.h"

using namespace tools_test;

namespace {

// The exact text written for a fresh account: 44 lines, each ending in LF, the count the saves
// below check again. The file holds secomparison=x, yet after loading that file the test at 79
// reads "ge", so a loaded x gives way to the comparison that follows the side.
const char* const kDefaultFile =
    "stakeset1=2.00,2.50,3.00,4.00,5.00\n"
    "stakeset2=2.50,5.00,7.50,10.00,15.00\n"
    "stakeset3=5.00,10.00,15.00,20.00,25.00\n"
    "stakeset4=10.00,20.00,30.00,40.00,50.00\n"
    "stakeset5=20.00,40.00,60.00,80.00,100.00\n"
    "browser=Default\n"
    "toticksorpercent=T\n"
    "toticks=2\n"
    "topercent=5\n"
    "tohedge=H\n"
    "slticksorpercent=T\n"
    "slticks=2\n"
    "slpercent=5\n"
    "slhedge=H\n"
    "fkseconds=3\n"
    "sethreshold=10.0\n"
    "seprice=12.0\n"
    "seamount=2.00\n"
    "seside=L\n"
    "secomparison=x\n"
    "backanyprice=3.00\n"
    "backanyamount=2.00\n"
    "backanyminprice=3.00\n"
    "backanymaxprice=1000\n"
    "backanypricetype=fixed (s)\n"
    "layanyprice=10.0\n"
    "layanyamount=2.00\n"
    "layanyminprice=1.01\n"
    "layanymaxprice=10.0\n"
    "layanypricetype=fixed (l)\n"
    "staketype=S\n"
    "nosounds=false\n"
    "showbetsp=false\n"
    "showoptihedge=false\n"
    "supertoolset=none\n"
    "showltpvolumebracket=false\n"
    "includevirtualmoney=false\n"
    "settingssets=default\n"
    "defaultview=none\n"
    "hidetvladder=false\n"
    "1clickalwayson=false\n"
    "toalwayson=false\n"
    "fkalwayson=false\n"
    "ltporbspmenu=ltp\n";

using Settings = TempDataHome;

}  // namespace

// The size pins the document byte for byte. The find chain shows that the first blank after the
// "toolSteps" key is the one inside the text "or lay", so no blank separates tokens up to there.
TEST(QLNSettingsFile, DefaultToolsDocumentIsCompactJson) {
    const std::string& tools = QLNSettings::defaultToolsDocument();
    EXPECT_EQ(tools.size(), 2676u);
    expectValidJson(tools);
    EXPECT_EQ(tools.find(' ', tools.find("\"toolSteps\"")), tools.find("or lay") - 1)
        << "no blanks between tokens";
    auto doc = parse(tools);
    // The parsed tree is queried by path, which picks the fifth entry of superTools.
    EXPECT_EQ(doc->root->find("superTools[4]/buttonText")->getValue(), "4 Liab -100%");
}

// With an empty data home a single load writes six files: the tools document, the account file and
// userset2 to userset5, each set being a copy of the default text.
TEST_F(Settings, FirstStartWritesBothFilesAndTheFurtherSets) {
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc1", "default"));
    EXPECT_TRUE(settings.isLoaded());
    EXPECT_TRUE(settings.isLoaded("default"));
    // isLoaded compares the set name exactly, so a case change is another set.
    EXPECT_FALSE(settings.isLoaded("Default"));
    EXPECT_EQ(readFile(path("qln_supertools.json")), QLNSettings::defaultToolsDocument());
    EXPECT_EQ(readFile(path("qln_settings_acc1.data")), kDefaultFile);
    EXPECT_EQ(settings.value("secomparison"), "ge");
    EXPECT_EQ(settings.toolsDocument(), QLNSettings::defaultToolsDocument());
    for (const char* set : {"userset2", "userset3", "userset4", "userset5"})
        EXPECT_EQ(readFile(path(std::string("qln_settings_acc1_") + set + ".data")), kDefaultFile) << set;
}

// Keys are matched without regard to case and trimmed of spaces, while values are checked per key
// and a refused value leaves the default. For example toticks accepts 49 but not 0 or 50,
// staketype accepts only an exact S or L, nosounds only lowercase true or false, and browser names
// are recased or fall back to Default. Malformed lines (a second '=', no '=' at all, a leading
// '#') change nothing.
TEST(QLNSettingsFile, ParseLineRules) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // the value afterwards (defaults otherwise)
    } cases[] = {
        {"TOTICKS = 7", "toticks", "7"},
        {"toticks=0", "toticks", "2"},
        {"toticks=50", "toticks", "2"},
        {"toticks=49", "toticks", "49"},
        {"toticks=7x", "toticks", "7x"},
        {"tohedge=z", "tohedge", "Z"},
        {"tohedge=ZZ", "tohedge", "H"},
        {"toticksorpercent=p", "toticksorpercent", "P"},
        {"topercent=0", "topercent", "5"},
        {"topercent=0.5", "topercent", "0.5"},
        {"seside=x", "seside", "L"},
        {"seside=b", "seside", "B"},
        {"secomparison=GE", "secomparison", "ge"},
        {"secomparison=x", "secomparison", "x"},
        {"staketype=l", "staketype", "S"},
        {"staketype=L", "staketype", "L"},
        {"staketype=", "staketype", "S"},
        {"nosounds=TRUE", "nosounds", "false"},
        {"nosounds=true", "nosounds", "true"},
        {"1ClickAlwaysOn=true", "1clickalwayson", "true"},
        {"ltporbspmenu=BSP", "ltporbspmenu", "ltp"},
        {"ltporbspmenu=bsp", "ltporbspmenu", "bsp"},
        {"fkseconds=-1", "fkseconds", "-1"},
        {"fkseconds=599", "fkseconds", "599"},
        {"fkseconds=-2", "fkseconds", "3"},
        {"fkseconds=600", "fkseconds", "3"},
        {"sethreshold=1.01", "sethreshold", "1.01"},
        {"sethreshold=1000", "sethreshold", "1000"},
        {"sethreshold=1.009", "sethreshold", "10.0"},
        {"sethreshold=1001", "sethreshold", "10.0"},
        {"seamount=0", "seamount", "2.00"},
        {"seamount=200", "seamount", "200"},
        {"seamount=200.5", "seamount", "2.00"},
        {"backanyprice=abc", "backanyprice", "3.00"},
        {"browser=FIREFOX", "browser", "Firefox"},
        {"browser=safari", "browser", "Safari"},
        {"browser=opera", "browser", "Default"},
        {"supertoolset=", "supertoolset", "none"},
        {"settingssets=", "settingssets", "default"},
        {"defaultview=", "defaultview", "none"},
        {"backanypricetype=", "backanypricetype", ""},
        {"backanypricetype=  a b  ", "backanypricetype", "a b"},
        {"toticks=3=4", "toticks", "2"},
        {"toticks 3", "toticks", "2"},
        {"#toticks=3", "toticks", "2"},
        {"toticksorpercent=T\r", "toticksorpercent", "T"},  // fails: the value keeps its CR
        {"toticks=3\r", "toticks", "3\r"},                  // passes as 3, stored with the CR
        {"toticks=\t3", "toticks", "\t3"},                  // only spaces are trimmed
    };
    // Each case gets a fresh object, so a value accepted by an earlier line cannot hide a refusal
    // in a later one.
    for (const Case& c : cases) {
        QLNSettings settings;
        settings.parseLine(c.line);
        EXPECT_EQ(settings.value(c.key), c.value) << c.line;
    }
}

TEST(QLNSettingsFile, StakeSetLines) {
    struct Case {
        const char* line;
        std::vector<std::string> set1;
    } cases[] = {
        {"stakeset1=1,2,3", {"2.00", "2.50", "3.00", "4.00", "5.00"}},
        {"stakeset1=1, 2 ,3,4,5000", {"1", "2", "3", "4", "5.00"}},
        {"stakeset1=0.01,999.99,1000,0,x", {"0.01", "999.99", "3.00", "4.00", "5.00"}},
        {"STAKESET1 = 6,7,8,9,10", {"6", "7", "8", "9", "10"}},
        {"stakeset1=1,2,3,4,5,6", {"2.00", "2.50", "3.00", "4.00", "5.00"}},
    };
    for (const Case& c : cases) {
        QLNSettings settings;
        settings.parseLine(c.line);
        EXPECT_EQ(settings.stakeSet(1), c.set1) << c.line;
        // A line for set 1 never touches set 2.
        EXPECT_EQ(settings.stakeSet(2), QLNSettings::initStakeSet2());
    }
    QLNSettings settings;
    // There is no set 6: the line is dropped and every one of the five sets still holds five
    // stakes.
    settings.parseLine("stakeset6=1,2,3,4,5");
    for (int set = 1; set <= 5; ++set) EXPECT_EQ(settings.stakeSet(set).size(), 5u);
}

// Only the two files written here exist, so no first-start writing happens. With side B and no
// comparison in the file, the comparison becomes "le", and with side L it becomes "ge", as in the
// test at 79.
TEST_F(Settings, ComparisonFollowsTheSideWhenTheFileHasNone) {
    writeFile(path("qln_supertools.json"), "{}");
    writeFile(path("qln_settings_acc.data"), "seside=b");  // a last line without LF counts
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    EXPECT_EQ(settings.value("seside"), "B");
    EXPECT_EQ(settings.value("secomparison"), "le");
    EXPECT_EQ(settings.toolsDocument(), "{}");

    // Loading again on the same object re-reads the file, and an explicit comparison wins over the
    // one the side would give.
    writeFile(path("qln_settings_acc.data"), "seside=B\nsecomparison=ge\n");
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    EXPECT_EQ(settings.value("secomparison"), "ge");
}

// A missing set file fails the load without any write. The in-memory default "x" stays, yet
// setName already records the requested set, and fileCount 1 counts only the tools file written
// above.
TEST_F(Settings, MissingSetFileLoadsNothingAndWritesNothing) {
    writeFile(path("qln_supertools.json"), "{}");
    QLNSettings settings;
    EXPECT_FALSE(settings.loadSettings("acc", "userset2"));
    EXPECT_FALSE(settings.isLoaded());
    EXPECT_EQ(settings.value("secomparison"), "x");
    EXPECT_EQ(settings.setName(), "userset2");
    EXPECT_EQ(fileCount(), 1);
}

// When a further set is loaded and no default file exists, the other further sets are created
// empty and the default file itself is not created.
TEST_F(Settings, FurtherSetsAreMadeEmptyWithoutADefaultFile) {
    writeFile(path("qln_supertools.json"), "{}");
    writeFile(path("qln_settings_acc_userset3.data"), "toticks=9\n");
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "userset3"));
    EXPECT_EQ(settings.value("toticks"), "9");
    for (const char* set : {"userset2", "userset4", "userset5"}) {
        EXPECT_TRUE(exists(std::string("qln_settings_acc_") + set + ".data")) << set;
        EXPECT_EQ(readFile(path(std::string("qln_settings_acc_") + set + ".data")), "");
    }
    EXPECT_EQ(readFile(path("qln_settings_acc_userset3.data")), "toticks=9\n")
        << "existing files are left alone";
    EXPECT_FALSE(exists("qln_settings_acc.data"));
}

// Save from one object, then load into a fresh one. The saved file again has 44 lines, leads with
// stakeset1 and holds the changed lines. browser() shows "chrome" stored as "Chrome".
TEST_F(Settings, SaveAndLoadRoundTrip) {
    QLNSettings first;
    ASSERT_TRUE(first.loadSettings("acc", "default"));
    for (const char* line :
         {"stakeset3=1,2,3,4,5", "browser=chrome", "toticks=7", "seside=B", "secomparison=le",
          "backanypricetype=ladder (x)", "staketype=L", "defaultview=grid", "1clickalwayson=true",
          "ltporbspmenu=bsp", "settingssets=default,mine"})
        first.parseLine(line);
    ASSERT_TRUE(first.saveSettings());

    QLNSettings second;
    ASSERT_TRUE(second.loadSettings("acc", "default"));
    const std::string saved = readFile(path("qln_settings_acc.data"));
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 44);
    EXPECT_EQ(saved.rfind("stakeset1=", 0), 0u);
    EXPECT_NE(saved.find("\nstakeset3=1,2,3,4,5\n"), std::string::npos);
    EXPECT_NE(saved.find("\nsecomparison=le\n"), std::string::npos);
    for (const char* key : {"browser", "toticks", "seside", "secomparison", "backanypricetype", "staketype",
                            "defaultview", "1clickalwayson", "ltporbspmenu", "settingssets", "fkseconds"})
        EXPECT_EQ(second.value(key), first.value(key)) << key;
    EXPECT_EQ(second.stakeSet(3), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(second.browser(), "Chrome");

    // Two loads in a row still give five stakes per set.
    ASSERT_TRUE(second.loadSettings("acc", "default"));
    for (int set = 1; set <= 5; ++set) EXPECT_EQ(second.stakeSet(set).size(), 5u);
}

// A name is refused if it holds a path separator of either kind, is "..", is empty, or holds a
// newline. A refused name fails settingsPath, loadSettings and saveSettings alike, leaves the
// tools document at its default and writes nothing.
TEST_F(Settings, NamesThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        const char* account;
        const char* set;
    } cases[] = {
        {"../acc", "default"}, {"a/b", "default"}, {"a\\b", "default"},  {"..", "default"},
        {"", "default"},       {"acc", "../x"},    {"acc", "x/../../y"}, {"acc", "a\nb"},
    };
    for (const Case& c : cases) {
        std::string unused;
        EXPECT_FALSE(QLNSettings::settingsPath(c.account, c.set, unused)) << c.account << " " << c.set;
        QLNSettings settings;
        EXPECT_FALSE(settings.loadSettings(c.account, c.set)) << c.account << " " << c.set;
        EXPECT_FALSE(settings.saveSettings());
        EXPECT_EQ(settings.toolsDocument(), QLNSettings::defaultToolsDocument());
    }
    EXPECT_EQ(fileCount(), 0) << "nothing was written anywhere under the data home";

    // Dots, '@' and spaces are allowed. The set "default" maps to the account file with no set
    // suffix, while any other set is appended after an underscore.
    std::string ok;
    EXPECT_TRUE(QLNSettings::settingsPath("user.name@x", "my set 2", ok));
    EXPECT_EQ(ok, folder + "/qln_settings_user.name@x_my set 2.data");
    EXPECT_TRUE(QLNSettings::settingsPath("user", "default", ok));
    EXPECT_EQ(ok, folder + "/qln_settings_user.data");
}

// saveSettings has nothing to write until a load has picked the account and set.
TEST_F(Settings, SavingBeforeAnyLoadWritesNothing) {
    QLNSettings settings;
    EXPECT_FALSE(settings.saveSettings());
    EXPECT_EQ(fileCount(), 0);
}

// The tools file is neither parsed nor normalised: CR LF, a control byte and trailing text all
// survive a load and a save, because saving does not rewrite an existing tools file.
TEST_F(Settings, ToolsFileIsReadAndWrittenByteForByte) {
    const std::string tools = "{ \"superTools\": [ ] }\r\n\x01 not parsed";
    writeFile(path("qln_supertools.json"), tools);
    QLNSettings settings;
    settings.loadSettings("acc", "default");  // no settings file yet
    EXPECT_EQ(settings.toolsDocument(), tools);
    EXPECT_EQ(fileCount(), 1) << "an existing tools file alone is not a first start";
    settings.parseLine("toticks=4");
    ASSERT_TRUE(settings.saveSettings());
    EXPECT_EQ(readFile(path("qln_supertools.json")), tools);

    // An existing settings file without a tools file: only the tools file is written.
    std::filesystem::remove(path("qln_supertools.json"));
    // With only the settings file present, loading writes the default tools document and still
    // reads the saved toticks value.
    QLNSettings again;
    ASSERT_TRUE(again.loadSettings("acc", "default"));
    EXPECT_EQ(readFile(path("qln_supertools.json")), QLNSettings::defaultToolsDocument());
    EXPECT_EQ(again.value("toticks"), "4");
}

// The whole data folder is removed first, and loadSettings recreates it before writing.
TEST_F(Settings, TheDataFolderIsCreatedWhenMissing) {
    std::filesystem::remove_all(folder);
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    EXPECT_TRUE(exists("qln_settings_acc.data"));
    EXPECT_TRUE(exists("qln_supertools.json"));
}

// umask is cleared only around the load that creates the files, and it is restored before the
// checks run.
TEST_F(Settings, FilesAreWrittenPrivately) {
    const mode_t oldMask = umask(0);  // the widest: the modes below are the ones asked for
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    umask(oldMask);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info;
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        // Each of the six files written on first start must carry exactly owner read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        ++checked;
    }
    EXPECT_EQ(checked, 6);  // tools, "default" and the four further sets
}

// Under the size limit the save fails part way, and it reports this through saveError. Both old
// files must be unchanged and the file count unchanged, so the write goes to a temporary file that
// is removed on failure.
TEST_F(Settings, FailedSaveLeavesTheOldFilesWhole) {
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    const std::string before = readFile(path("qln_settings_acc.data"));
    const std::string tools = readFile(path("qln_supertools.json"));
    settings.parseLine("toticks=9");
    {
        FileSizeLimit limit(100);  // the disk fills part of the way through the save
        EXPECT_FALSE(settings.saveSettings());
    }
    EXPECT_FALSE(settings.saveError().empty());
    EXPECT_EQ(readFile(path("qln_settings_acc.data")), before);
    EXPECT_EQ(readFile(path("qln_supertools.json")), tools);
    EXPECT_EQ(fileCount(), 6) << "no temporary file is left behind";

    // A set whose file cannot be replaced (a folder stands in its place).
    std::filesystem::create_directory(path("qln_settings_acc_blocked.data"));
    // settings() applies a JSON document to the named set and writes that set's file. A directory
    // at the target path makes the write fail, and saveError then names the file.
    EXPECT_FALSE(settings.settings("{ \"staketype\": \"L\" }", "blocked"));
    EXPECT_NE(settings.saveError().find("qln_settings_acc_blocked.data"), std::string::npos)
        << settings.saveError();
    // A later successful save clears the previous saveError.
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    EXPECT_TRUE(settings.saveSettings());
    EXPECT_TRUE(settings.saveError().empty());
}

// kMaxNamePart is the longest accepted account or set part: that length passes and one more
// character is refused for either part. settings() with a 300-character set fails and leaves a
// saveError.
TEST_F(Settings, OverLongSetNamesAreRefused) {
    const std::string longest(QLNSettings::kMaxNamePart, 's');
    std::string made;
    EXPECT_TRUE(QLNSettings::settingsPath("acc", longest, made));
    EXPECT_FALSE(QLNSettings::settingsPath("acc", longest + "s", made));
    EXPECT_FALSE(QLNSettings::settingsPath(longest + "a", "default", made));
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    settings.settings("{}", longest);
    EXPECT_TRUE(exists("qln_settings_acc_" + longest + ".data"));
    EXPECT_FALSE(settings.settings("{}", std::string(300, 's')));
    EXPECT_FALSE(settings.saveError().empty());
}

// These texts hold '=', CR, LF, edge spaces, '%', a tab and '#', none of which a plain line would
// keep. Each must come back exactly, and the line count staying at 44 shows that even the LF is
// written escaped.
TEST_F(Settings, ValuesReadBackExactlyAsSaved) {
    const std::vector<std::string> texts = {"a=b",   "x\r",       "\r\n", "  two spaces  ", "50%", "%3D",
                                            "c=d=e", "tab\there", "#"};
    const std::vector<std::string> oddStakes = {"1=2", "3,4", " 5", "6\r", "7%"};
    QLNSettings first;
    ASSERT_TRUE(first.loadSettings("acc", "default"));
    // The first save makes sure the file has a stakeset2 line for replaceLine to swap.
    ASSERT_TRUE(first.saveSettings());
    // The pages save only stakes that read whole; a file may hold stakes of any
    // text its loader takes, and they are written back as read.
    ASSERT_TRUE(replaceLine(path("qln_settings_acc.data"), "stakeset2=", "stakeset2%=1%3D2,3%2C4,%205,6%0D,7%25"));
    ASSERT_TRUE(first.loadSettings("acc", "default"));
    ASSERT_EQ(first.stakeSet(2), oddStakes);
    for (const std::string& text : texts) {
        // "backanypricetype" takes any text.
        first.settings(
            std::string("{ \"backLayAny\": { \"back\": { \"pricetype\": \"") + vornJSONEscape(text) + "\" } } }",
            "default");
        ASSERT_TRUE(first.saveSettings());
        const std::string file = readFile(path("qln_settings_acc.data"));
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 44) << text;

        QLNSettings second;
        ASSERT_TRUE(second.loadSettings("acc", "default"));
        EXPECT_EQ(second.value("backanypricetype"), text);
        EXPECT_EQ(second.stakeSet(2), oddStakes) << text;
    }
    // Plain values are written as before, so older builds read them unchanged.
    first.settings("{ \"backLayAny\": { \"back\": { \"pricetype\": \"fixed (s)\" } } }", "default");
    ASSERT_TRUE(first.saveSettings());
    EXPECT_NE(readFile(path("qln_settings_acc.data")).find("\nbackanypricetype=fixed (s)\n"),
              std::string::npos);
}

// Without the '%' marker nothing is decoded. "%3D" stays literal, the CR stays in the value, and
// "1%" is accepted as a stake as it stands.
TEST_F(Settings, FilesOfOlderBuildsReadAsBefore) {
    // Nothing in a file written before values were escaped is decoded.
    writeFile(path("qln_settings_acc.data"),
              "backanypricetype=50%3D%25\nlayanypricetype=a\\b\r\nstakeset2=1%,2,3,4,5\ntoticks=3\r\n");
    QLNSettings settings;
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    EXPECT_EQ(settings.value("backanypricetype"), "50%3D%25");
    EXPECT_EQ(settings.value("layanypricetype"), "a\\b\r");
    EXPECT_EQ(settings.value("toticks"), "3\r");
    EXPECT_EQ(settings.stakeSet(2), (std::vector<std::string>{"1%", "2", "3", "4", "5"}));
}
