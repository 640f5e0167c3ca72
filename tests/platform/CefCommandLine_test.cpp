// The engine stand-in's command line: how argv becomes program, switches and
// arguments, and what a read-only command line refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/CefCommandLine.h"

namespace {

// Creates an empty command line and fills it from the given argv, whose first entry becomes the
// program. The vector keeps the C strings alive only until this returns, so the line must already
// hold them by then.
CefRefPtr<CefCommandLine> parse(std::vector<const char*> argv) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
}

// Flattens the switch map into "[name=value]" pieces in the map's iteration order. The cases
// expect "[offline=][url=...]" for an argv that gives url first, so the comparison depends on the
// map iterating by name, not by argv order.
std::string switches(CefRefPtr<CefCommandLine> line) {
    CefCommandLine::SwitchMap map;
    line->GetSwitches(map);
    std::string text;
    for (const auto& entry : map) text += "[" + entry.first.ToString() + "=" + entry.second.ToString() + "]";
    return text;
}

// Wraps each argument in angle brackets in list order, so both the values and their order are
// checked by one string comparison.
std::string arguments(CefRefPtr<CefCommandLine> line) {
    CefCommandLine::ArgumentList list;
    line->GetArguments(list);
    std::string text;
    for (const CefString& argument : list) text += "<" + argument.ToString() + ">";
    return text;
}

}  // namespace

TEST(CefCommandLine, ArgvBecomesSwitchesAndArguments) {
    struct Case {
        std::vector<const char*> argv;
        const char* switches;
        const char* arguments;
    };
    const Case cases[] = {
        {{"prog"}, "", ""},
        {{"prog", "--url=https://x/a=b", "--offline"}, "[offline=][url=https://x/a=b]", ""},
        {{"prog", "-type=renderer"}, "[type=renderer]", ""},
        {{"prog", "--Touch-Events=enabled"}, "[Touch-Events=enabled]", ""},  // names keep their case
        {{"prog", "--url=a", "--url=b"}, "[url=b]", ""},                     // the last value wins
        {{"prog", "--empty="}, "[empty=]", ""},
        {{"prog", "file", "-", "--=x"}, "", "<file><-><--=x>"},
        {{"prog", "--a", "--", "--b", "c"}, "[a=]", "<--b><c>"},
    };
    // Every row's program is "prog". The argv size streamed on failure tells rows of different
    // length apart.
    for (const Case& test : cases) {
        CefRefPtr<CefCommandLine> line = parse(test.argv);
        EXPECT_EQ(line->GetProgram().ToString(), "prog");
        EXPECT_EQ(switches(line), test.switches) << test.argv.size();
        EXPECT_EQ(arguments(line), test.arguments) << test.argv.size();
    }
}

TEST(CefCommandLine, ValuesPresenceAndRendering) {
    CefRefPtr<CefCommandLine> line = parse({"prog", "--cache-path=/tmp/c", "--offline", "--", "x"});
    EXPECT_TRUE(line->HasSwitch("offline"));
    EXPECT_EQ(line->GetSwitchValue("offline").ToString(), "");
    // The lookup is case-sensitive, matching names that keep their case when parsed.
    EXPECT_FALSE(line->HasSwitch("Offline"));
    // A missing switch also reads as empty, the same as a present switch without a value, so only
    // HasSwitch tells the two apart.
    EXPECT_EQ(line->GetSwitchValue("missing").ToString(), "");
    // The rendered line rejoins the program, switches and the "--" separator before arguments with
    // single spaces, in argv order.
    EXPECT_EQ(line->GetCommandLineString().ToString(), "prog --cache-path=/tmp/c --offline -- x");

    // A copy is independent and writable.
    CefRefPtr<CefCommandLine> copy = line->Copy();
    copy->AppendSwitchWithValue("touch-events", "enabled");
    EXPECT_TRUE(copy->HasSwitch("touch-events"));
    EXPECT_FALSE(line->HasSwitch("touch-events"));

    CefRefPtr<CefCommandLine> empty = CefCommandLine::CreateCommandLine();
    // Zero entries with a null argv give an empty program and no switches rather than failing.
    empty->InitFromArgv(0, nullptr);
    EXPECT_FALSE(empty->HasSwitches());
    EXPECT_EQ(empty->GetProgram().ToString(), "");
}

TEST(CefCommandLine, ReadOnlyRefusesChanges) {
    CefRefPtr<CefCommandLine> line = parse({"prog", "--a=1"});
    // Every change below is ignored once the line is read-only: appends, Reset and even a fresh
    // InitFromArgv.
    line->SetReadOnly();
    line->AppendSwitch("b");
    line->AppendSwitchWithValue("a", "2");
    line->AppendArgument("x");
    line->Reset();
    const char* other[] = {"other", "--c"};
    line->InitFromArgv(2, other);
    EXPECT_TRUE(line->IsReadOnly());
    // Only what was parsed before SetReadOnly remains, so "a" still has its first value of 1.
    EXPECT_EQ(switches(line), "[a=1]");
    EXPECT_EQ(arguments(line), "");
    // A copy of a read-only line is writable again.
    EXPECT_FALSE(line->Copy()->IsReadOnly());
}
