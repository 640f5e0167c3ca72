/*
 * Tests QLNSettings against a temporary data home: the JSON it gives the pages, how JSON from the
 * pages is applied member by member, and how saving writes the account's settings file and the
 * tools document. SettingsJson loads the "default" set of account "acc" before each test. A save
 * under another name writes a separate file and makes that set current. When a save fails, only
 * what was actually written becomes current, and saveError says why.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "trading/tools/QLNSettings.h"
#include "support/FileSizeLimit.h"
#include "trading/tools/ToolsTestSupport.h"

using namespace tools_test;

namespace {

class SettingsJson : public TempDataHome {
protected:
    void SetUp() override {
        TempDataHome::SetUp();
        // An ASSERT in SetUp stops the test if the default set cannot be loaded.
        ASSERT_TRUE(settings.loadSettings("acc", "default"));
    }
    QLNSettings settings;
};

}  // namespace

TEST_F(SettingsJson, DefaultsWrappedAndUnwrapped) {
    // This is the expected default object; its tools part is whatever defaultToolsDocument gives,
    // embedded raw rather than quoted.
    const std::string object =
        "{ \"stakesets\": { \"set1\": [ \"2.00\", \"2.50\", \"3.00\", \"4.00\", \"5.00\" ], \"set2\": [ "
        "\"2.50\", "
        "\"5.00\", \"7.50\", \"10.00\", \"15.00\" ], \"set3\": [ \"5.00\", \"10.00\", \"15.00\", \"20.00\", "
        "\"25.00\" ], \"set4\": [ \"10.00\", \"20.00\", \"30.00\", \"40.00\", \"50.00\" ], \"set5\": [ "
        "\"20.00\", "
        "\"40.00\", \"60.00\", \"80.00\", \"100.00\" ] }, \"backLayAny\": { \"back\": { \"price\": \"3.00\", "
        "\"minprice\": \"3.00\", \"maxprice\": \"1000\", \"pricetype\": \"fixed (s)\", \"amount\": \"2.00\" "
        "}, "
        "\"lay\": { \"price\": \"10.0\", \"minprice\": \"1.01\", \"maxprice\": \"10.0\", \"pricetype\": "
        "\"fixed "
        "(l)\", \"amount\": \"2.00\" } }, \"tickOffset\": { \"active\": 0, \"ticks\": 2, \"percent\": 5, "
        "\"type\": "
        "\"H\", \"ticksorpercent\": \"T\", \"summary\": \"T.O.2T-H\" }, \"stopLoss\": { \"active\": 0, "
        "\"ticks\": "
        "\"2\", \"percent\": \"5\", \"type\": \"H\", \"ticksorpercent\": \"T\", \"summary\": \"S.L.2T-H\" }, "
        "\"fillKill\": { \"active\": 0, \"seconds\": \"3\" }, \"stopEntry\": { \"active\": 0, \"bettype\": "
        "\"L\", "
        "\"comparison\": \"ge\", \"threshold\": \"10.0\", \"maxprice\": \"12.0\", \"size\": \"2.00\", "
        "\"changed\": "
        "0}, \"staketype\": \"S\", \"nosounds\": \"false\", \"showbetsp\": \"false\", \"showoptihedge\": "
        "\"false\", "
        "\"includevirtualmoney\": \"false\", \"showltpvolumebracket\": \"false\", \"supertoolset\": "
        "\"none\", "
        "\"defaultview\": \"none\", \"hidetvladder\": \"false\", \"oneclickalwayson\": \"false\", "
        "\"toalwayson\": "
        "\"false\", \"fkalwayson\": \"false\", \"ltporbspmenu\": \"ltp\", \"stools\":" +
        QLNSettings::defaultToolsDocument() + " }";
    // true wraps the settings member in braces; false gives the bare member with a space at each
    // end, ready to be spliced into another object.
    const std::string wrapped = settings.settings(true);
    EXPECT_EQ(wrapped, "{ \"settings\": " + object + " }");
    expectValidJson(wrapped);
    const std::string unwrapped = settings.settings(false);
    EXPECT_EQ(unwrapped, " \"settings\": " + object + " ");
    // The "defaults/get" reply embeds it in its own object.
    expectValidJson("{ \"respCode\": 0, \"respMsg\": \"Success\"," + unwrapped + "}");
}

TEST_F(SettingsJson, RecordsAreBuiltFromTheTexts) {
    // parseLine takes key=value lines: the fraction 5.9 shows up as 5, and 1e300 is cut to the
    // largest int.
    settings.parseLine("topercent=5.9");
    settings.parseLine("slpercent=1e300");  // cut to the int range, no overflow
    settings.parseLine("toticksorpercent=P");
    EXPECT_NE(settings.asJsonTickOffset().find("\"percent\": 5, "), std::string::npos);
    EXPECT_NE(settings.asJsonTickOffset().find("\"summary\": \"T.O.5%-H\""), std::string::npos);
    // The stop loss writes its percent as a string, while the tick offset writes a number whose
    // summary follows the P choice.
    EXPECT_NE(settings.asJsonStopLoss().find("\"percent\": \"2147483647\""), std::string::npos);
}

TEST_F(SettingsJson, ApplyingReplacesOnlyWhatTheJsonCarriesAndSavesUnderTheName) {
    settings.parseLine("toticks=9");
    // Only set2 is carried, so set1 keeps its initial values and toticks keeps the 9 from
    // parseLine; the current set becomes userset2.
    settings.settings("{ \"stakesets\": { \"set2\": [ \"1\", \"2\", \"3\", \"4\", \"5\" ] } }", "userset2");
    EXPECT_EQ(settings.stakeSet(2), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(settings.stakeSet(1), QLNSettings::initStakeSet1());
    EXPECT_EQ(settings.value("toticks"), "9");
    EXPECT_EQ(settings.setName(), "userset2");
    EXPECT_TRUE(settings.isLoaded("userset2"));

    // Reloading userset2 reads the saved file back, and the default set's file is left as it was.
    QLNSettings reread;
    ASSERT_TRUE(reread.loadSettings("acc", "userset2"));
    EXPECT_EQ(reread.stakeSet(2), settings.stakeSet(2));
    EXPECT_EQ(reread.value("toticks"), "9");
    QLNSettings main;
    ASSERT_TRUE(main.loadSettings("acc", "default"));
    EXPECT_EQ(main.stakeSet(2), QLNSettings::initStakeSet2()) << "the main set's file is untouched";
}

TEST_F(SettingsJson, ApplyRulesOfTheMembers) {
    // Each case applies one JSON to a freshly loaded default set and checks the stored values,
    // whose keys can differ from the JSON names. staketype takes only S or L in upper case,
    // nosounds takes JSON true or the text "true", empty view and tool-set texts fall back to grid
    // and none, and values of the wrong type fall back to defaults. With staketype given twice,
    // the result is S, as for the later x alone.
    struct Case {
        const char* json;
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        {"{ \"staketype\": \"L\", \"nosounds\": true, \"defaultview\": \"\", \"supertoolset\": \"\" }",
         {{"staketype", "L"}, {"nosounds", "true"}, {"defaultview", "grid"}, {"supertoolset", "none"}}},
        {"{ \"staketype\": \"l\", \"nosounds\": \"TRUE\", \"ltporbspmenu\": \"bsp\", \"oneclickalwayson\": "
         "\"true\" }",
         {{"staketype", "S"}, {"nosounds", "false"}, {"ltporbspmenu", "bsp"}, {"1clickalwayson", "true"}}},
        {"{ \"ltporbspmenu\": \"BSP\", \"hidetvladder\": { \"x\": 1 }, \"browser\": \"Chrome\" }",
         {{"ltporbspmenu", "ltp"}, {"hidetvladder", "false"}, {"browser", "Default"}}},
        {"{ \"stopEntry\": { \"threshold\": 25, \"size\": 3 } }",
         {{"sethreshold", "25"},
          {"seprice", "15.0"},
          {"seamount", "3.00"},
          {"seside", "L"},
          {"secomparison", "ge"}}},
        {"{ \"tickOffset\": { \"ticks\": 7 } }",
         {{"toticks", "7"}, {"topercent", "0"}, {"toticksorpercent", "T"}, {"tohedge", "H"}}},
        {"{ \"stopLoss\": { \"ticks\": \"99\", \"percent\": 12, \"type\": \"Q\", \"ticksorpercent\": \"P\" } "
         "}",
         {{"slticks", "99"}, {"slpercent", "12"}, {"slhedge", "Q"}, {"slticksorpercent", "P"}}},
        {"{ \"fillKill\": { \"active\": true } }", {{"fkseconds", "0"}}},
        {"{ \"fillKill\": { \"seconds\": 5000 } }", {{"fkseconds", "5000"}}},
        {"{ \"backLayAny\": { \"back\": { \"price\": \"4.5\", \"other\": 1, \"pricetype\": { } }, \"lay\": { "
         "\"amount\": 7 } } }",
         {{"backanyprice", "4.5"},
          {"backanypricetype", ""},
          {"layanyamount", "7"},
          {"backanyamount", "2.00"}}},
        {"{ \"staketype\": \"L\", \"staketype\": \"x\" }", {{"staketype", "S"}}},
    };
    for (const Case& c : cases) {
        QLNSettings s;
        ASSERT_TRUE(s.loadSettings("acc", "default"));
        s.settings(c.json, "default");
        for (const auto& [key, value] : c.expected) EXPECT_EQ(s.value(key), value) << c.json << " " << key;
    }
}

TEST_F(SettingsJson, StakeSetsNeedExactlyFiveElements) {
    // A set is taken only with exactly five elements, and numbers count as elements (set3). The
    // short set1, the non-array set4 and the unknown set6 are ignored, and the call still returns
    // true.
    EXPECT_TRUE(settings.settings(
        "{ \"stakesets\": { \"set1\": [ \"1\", \"2\", \"3\", \"4\" ], \"set3\": [ \"5\", 1, \"7.5\", \"999\", "
        "0.01 ], "
        "\"set4\": \"9\", \"set6\": [ \"1\", \"2\", \"3\", \"4\", \"5\" ] } }",
        "default"));
    EXPECT_EQ(settings.stakeSet(1), QLNSettings::initStakeSet1());
    EXPECT_EQ(settings.stakeSet(3), (std::vector<std::string>{"5", "1", "7.5", "999", "0.01"}));
    EXPECT_EQ(settings.stakeSet(4), QLNSettings::initStakeSet4());
}

// A stake the settings file would drop on the next load is refused at save:
// nothing of the JSON is applied and nothing is written.
TEST_F(SettingsJson, StakesTheFileWouldRefuseAreNotSaved) {
    ASSERT_TRUE(settings.settings("{ \"staketype\": \"L\" }", "default"));
    const std::string saved = readFile(path("qln_settings_acc.data"));
    const std::string other = readFile(path("qln_settings_acc_userset3.data"));
    // Each set holds a stake the file would refuse: text, a negative, 1e9, 1000, an empty text or
    // 0.001.
    const std::string sets[] = {"[ \"abc\", \"-5\", \"1e9\", \"0\", \"x\" ]", "[ \"2\", \"2\", \"2\", \"2\", \"1000\" ]",
                                "[ \"2\", \"2\", \"2\", \"\", \"2\" ]", "[ \"2\", \"2\", \"0.001\", \"2\", \"2\" ]"};
    for (const std::string& set : sets) {
        // The whole JSON is refused, so neither the valid staketype S nor the new set name is
        // applied, and no file changes.
        EXPECT_FALSE(settings.settings("{ \"staketype\": \"S\", \"stakesets\": { \"set2\": " + set + " } }",
                                       "userset3"))
            << set;
        EXPECT_NE(settings.saveError().find("stake set 2 holds"), std::string::npos) << settings.saveError();
        EXPECT_EQ(settings.stakeSet(2), QLNSettings::initStakeSet2()) << set;
        EXPECT_EQ(settings.value("staketype"), "L") << set;
        EXPECT_EQ(settings.setName(), "default") << set;
        EXPECT_EQ(readFile(path("qln_settings_acc.data")), saved) << set;
        EXPECT_EQ(readFile(path("qln_settings_acc_userset3.data")), other) << set;
    }
}

TEST_F(SettingsJson, TextThatIsNotJsonStillMovesTheSetAndSaves) {
    // Text that is not JSON changes no value but still switches to userset4 and writes the set in
    // full: 44 lines built from the values held.
    settings.settings("not json at all", "userset4");
    EXPECT_EQ(settings.setName(), "userset4");
    const std::string saved = readFile(path("qln_settings_acc_userset4.data"));
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 44);
    EXPECT_NE(saved.find("\nsecomparison=ge\n"), std::string::npos)
        << "the values held, not a copy of a file";
    // An empty text likewise writes a file named after the set.
    settings.settings("", "fresh");
    EXPECT_TRUE(exists("qln_settings_acc_fresh.data"));
}

// After a save that fails, the pages ("defaults/get") see what the files hold,
// not values that are gone at the next start.
TEST_F(SettingsJson, AFailedSaveLeavesTheSavedValuesCurrent) {
    // Snapshot of the pages' JSON and the tools document before the failing saves.
    const std::string saved = settings.settings(true);
    const std::string tools = settings.toolsDocument();
    const std::string changes =
        "{ \"staketype\": \"L\", \"stakesets\": { \"set1\": [ \"1\", \"2\", \"3\", \"4\", \"5\" ] }, "
        "\"tickOffset\": { \"ticks\": 7 }, \"stools\": \"{\\\"superTools\\\":[1]}\" }";
    {
        // Within this block writes fail, so nothing from the changes becomes current and the set
        // name stays default.
        FileSizeLimit limit(100);  // the disk is full: no file is written
        EXPECT_FALSE(settings.settings(changes, "userset3"));
    }
    EXPECT_FALSE(settings.saveError().empty());
    EXPECT_EQ(settings.settings(true), saved);
    EXPECT_EQ(settings.setName(), "default");

    // The settings file is written but the tools file is not (a folder stands in
    // its place): the new values are the saved ones, the tools are not.
    std::filesystem::remove(path("qln_supertools.json"));
    // A folder in place of the tools file makes only that write fail, and saveError names the
    // file.
    std::filesystem::create_directory(path("qln_supertools.json"));
    EXPECT_FALSE(settings.settings(changes, "default"));
    EXPECT_NE(settings.saveError().find("qln_supertools.json"), std::string::npos) << settings.saveError();
    EXPECT_EQ(settings.value("staketype"), "L");
    EXPECT_EQ(settings.value("toticks"), "7");
    // The tools document keeps its old text, while the settings values are the new saved ones, on
    // reload too.
    EXPECT_EQ(settings.toolsDocument(), tools);
    QLNSettings reread;
    ASSERT_TRUE(reread.loadSettings("acc", "default"));
    EXPECT_EQ(reread.value("staketype"), "L");
}

TEST_F(SettingsJson, ToolsDocumentFromThePages) {
    // stools must be a JSON string holding the document: it is stored unquoted, written to
    // qln_supertools.json and embedded raw in the pages' JSON.
    settings.settings("{ \"stools\": \"{\\\"superTools\\\":[]}\" }", "default");
    EXPECT_EQ(settings.toolsDocument(), "{\"superTools\":[]}");
    EXPECT_EQ(readFile(path("qln_supertools.json")), "{\"superTools\":[]}");
    EXPECT_NE(settings.settings(true).find("\"stools\":{\"superTools\":[]} } }"), std::string::npos);

    // No text, or an empty one, never replaces the stored document.
    for (const char* json : {"{ \"stools\": { \"superTools\": [] } }", "{ \"stools\": [ 1 ] }",
                             "{ \"stools\": null }", "{ \"stools\": \"\" }"}) {
        // A non-string stools (object, array or null) and an empty string are all ignored.
        settings.settings(json, "default");
        EXPECT_EQ(settings.toolsDocument(), "{\"superTools\":[]}") << json;
        EXPECT_EQ(readFile(path("qln_supertools.json")), "{\"superTools\":[]}") << json;
    }
}

TEST_F(SettingsJson, AnyStoredTextGivesValidJson) {
    // A tools document that is not JSON goes out as a string.
    settings.settings("{ \"stools\": \"not json\\\" } ]\" }", "default");
    // A stored tools text that does not parse as JSON is embedded as an escaped string instead of
    // raw.
    std::string json = settings.settings(true);
    expectValidJson(json);
    auto doc = parse(json);
    EXPECT_EQ(doc->root->find("settings/stools")->getValue(), "not json\" } ]");

    // Stakes of such text reach the settings only from a file (the pages save
    // stakes that read whole).
    ASSERT_TRUE(replaceLine(path("qln_settings_acc.data"), "stakeset5=", "stakeset5%=1%22,2%5C,3%7D,4%5D,5%2C"));
    // The replaced stakeset5 line uses a key marked with %, and loading turns its value into the
    // five stakes checked next, each holding a JSON special character.
    ASSERT_TRUE(settings.loadSettings("acc", "default"));
    ASSERT_EQ(settings.stakeSet(5), (std::vector<std::string>{"1\"", "2\\", "3}", "4]", "5,"}));
    // Values with quotes, backslashes, a control character and a line feed must come back exactly
    // after escaping.
    settings.settings(
        "{ \"supertoolset\": \"a\\\"b\\\\c\", \"backLayAny\": { \"lay\": { \"pricetype\": "
        "\"x\\u0001\\n\\\"\" } }, "
        "\"tickOffset\": { "
        "\"type\": "
        "\"\\\"\" }, \"stopEntry\": { \"bettype\": \"\\\\\" } }",
        "default");
    json = settings.settings(true);
    expectValidJson(json);
    doc = parse(json);
    EXPECT_EQ(doc->root->find("settings/supertoolset")->getValue(), "a\"b\\c");
    EXPECT_EQ(doc->root->find("settings/backLayAny/lay/pricetype")->getValue(), "x\x01\n\"");
}

TEST_F(SettingsJson, LineFeedsInValuesCannotAddSettingsLines) {
    // A line feed inside a value must not start a new settings line: the file keeps its 44 lines,
    // and a reread keeps stake set 1 and the browser at their defaults.
    settings.settings(
        "{ \"backLayAny\": { \"back\": { \"pricetype\": \"a\\nstakeset1=9,9,9,9,9\\nbrowser=edge\" } } }",
        "default");
    const std::string file = readFile(path("qln_settings_acc.data"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 44);
    QLNSettings reread;
    ASSERT_TRUE(reread.loadSettings("acc", "default"));
    EXPECT_EQ(reread.stakeSet(1), QLNSettings::initStakeSet1());
    EXPECT_EQ(reread.browser(), "Default");
}

TEST(QLNSettingsJson, WithoutAccountNothingIsLoadedOrWritten) {
    // mkdtemp fills in the XXXXXX in place to make a fresh folder; XDG_DATA_HOME points there for
    // the test and is restored at the end.
    char pattern[] = "/tmp/qln_tools_noacc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const char* old = getenv("XDG_DATA_HOME");
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);

    // No exchange client exists in this program, so no account is known.
    QLNSettings settings;
    // With no account nothing is loaded, yet settings(true) still gives valid JSON holding the
    // default tools document.
    std::string json = settings.settings(true);
    expectValidJson(json);
    EXPECT_FALSE(settings.isLoaded());
    EXPECT_NE(json.find("\"stools\":" + QLNSettings::defaultToolsDocument()), std::string::npos);
    // Not saved, so not current either.
    EXPECT_FALSE(settings.settings("{ \"staketype\": \"L\" }", "default"));
    // Applying without an account fails, leaves staketype at S and creates no Quillon folder under
    // the data home.
    EXPECT_EQ(settings.value("staketype"), "S");
    EXPECT_FALSE(std::filesystem::exists(home + "/Quillon"));

    // Restores the earlier environment, unsetting the variable if it was not set before.
    if (old)
        setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home);
}
