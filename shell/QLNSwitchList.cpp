/*
 * Builds the program's command-line catalogue from two fixed tables, kProgram and kEngine, where
 * each entry gives a switch name, its value placeholder and one help line. IsKnownSwitch and
 * TakesNoValue search those tables. IsKnownSwitch also accepts "h" and kProcessType, which have no
 * help line. HelpText renders the same tables into aligned lines, with the exchange's environment
 * variables from vornConfig and this user's current data folders between them. No call changes any
 * state, so every call reads the same list.
 */
#include "shell/QLNSwitchList.h"

#include "foundation/vornConfig.h"
#include "platform/folders/QLNUserFolders.h"
#include "shell/ClientSwitches.h"
#include "shell/QLNMain.h"

namespace client {
namespace switches {

namespace {

// One row of the list, used both to check a given switch and to print its help line.
struct SwitchHelp {
    const char* name;
    const char* value;  // "" for a switch without one
    const char* help;
};

// The program's own switches, then those of the embedded browser and its
// windows, in the order --help prints them.
const SwitchHelp kProgram[] = {
    {kHelp, "", "print this list and exit (also -h)"},
    {kGatewayPort, "<port>",
     "port of the pages' address on 127.0.0.1 (QLN_GATEWAY_PORT; default 8765; 0: any free port)"},
    {kResourcesDir, "<folder>",
     "folder holding QuillonResources/ (QLN_RESOURCES_DIR; default: resources/ beside the program)"},
    {kVerbose, "",
     "also show what the program does: each exchange request and its outcome, stream connections, "
     "subscriptions, losses and returns (the info level)"},
    {kLogLevel, "<level>",
     "error, warning (the default: what you must act on), info, or debug (every trace)"},
    {kUrl, "<page>",
     "the page the printed address opens: a path on the program's own host, such as "
     "QuillonResources/menu.html (default: the ladder page)"},
};

// Switches read by the embedded browser and its windows, printed last by HelpText and searched
// after kProgram.
const SwitchHelp kEngine[] = {
    {kOffScreenRenderingEnabled, "", "render pages off-screen"},
    {kOffScreenFrameRate, "<n>", "frames a second when rendering off-screen (default 30)"},
    {kTransparentPaintingEnabled, "", "transparent background when rendering off-screen"},
    {kExternalBeginFrameEnabled, "", "off-screen frames paced by the program"},
    {kShowUpdateRect, "", "outline each repainted area when rendering off-screen"},
    {kSharedTextureEnabled, "", "off-screen rendering into shared textures"},
    {kEnableGPU, "", "keep the GPU on when rendering off-screen"},
    {kBackgroundColor, "<colour>", "background colour of the windows (a colour name)"},
    {kExternalMessagePump, "", "run the engine's work from the program's own loop"},
    {kCachePath, "<folder>", "cache folder of extra request contexts (the main one is under your data home)"},
    {kRequestContextPerBrowser, "", "a request context of its own for each window"},
    {kRequestContextSharedCache, "", "with the above: the contexts share --cache-path"},
    {kLoadExtension, "<names>", "extensions to load, separated by \";\""},
    {kTouchEvents, "enabled", "touch events in the pages"},
    {kUseViews, "", "windows made of the engine's views"},
    {kCRLSetsPath, "<file>", "certificate revocation list to load"},
    {kWidevineCdmPath, "<folder>", "content decryption module to register"},
    {kMouseCursorChangeDisabled, "", "pages do not change the mouse cursor"},
    {kOffline, "", "windows start offline"},
    {kNoActivate, "", "new windows do not take the focus"},
    {kSslClientCertificate, "<subject>", "client certificate to offer sites that ask for one"},
    {kFilterURL, "<prefix>",
     "responses of URLs beginning with it (all, when empty) pass the test response filter"},
};

// One line of the list: the name padded to a column, then its help.
void appendLine(std::string& out, std::string left, const std::string& help) {
    // Names shorter than 34 characters are padded with spaces, so every help text starts in the
    // same column. For example, "  --help" (8 characters) gets 26 spaces, then one more before the
    // help. Longer names are not cut; their help simply follows one space later.
    if (left.size() < 34) left.resize(34, ' ');
    out += left + " " + help + "\n";
}

void appendLines(std::string& out, const SwitchHelp* entries, size_t count) {
    // Each entry becomes "  --name", with "=value" added when the row has a placeholder.
    for (size_t i = 0; i < count; ++i) {
        std::string left = std::string("  --") + entries[i].name;
        // An empty placeholder marks a switch that is on by its presence, so no "=" part is shown.
        if (entries[i].value[0] != '\0') left += std::string("=") + entries[i].value;
        appendLine(out, left, entries[i].help);
    }
}

// Where the program keeps its files, as the folders are now ("none" with the
// reason when the user has no data home).
void appendFiles(std::string& out) {
    std::string error;
    // Only this lookup reports a reason, which appears as "none (reason)" when there is no data
    // home.
    const std::string settings = QLNUserFolders::applicationDataFolder(false, &error);
    // No reason is asked for here: when the cache path is empty, its line is simply left out.
    const std::string cache = QLNEngineCachePath();
    out += "\nFiles, in your data home ($XDG_DATA_HOME, else ~/.local/share):\n";
    appendLine(out, "  " + (settings.empty() ? "none (" + error + ")" : settings),
               "each account's settings (stake sets, defaults) and the tools file; private to you");
    if (!cache.empty()) appendLine(out, "  " + cache, "the embedded browser's cache");
}

// The list's entry of `name`, or null.
const SwitchHelp* listed(const std::string& name) {
    // kProgram is searched before kEngine, so a name present in both resolves to the program's
    // entry.
    for (const SwitchHelp& entry : kProgram)
        if (name == entry.name) return &entry;
    for (const SwitchHelp& entry : kEngine)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace

bool IsKnownSwitch(const std::string& name) {
    // "h" and kProcessType are accepted without being listed, so --help never prints them.
    return name == "h" || name == kProcessType || listed(name) != nullptr;
}

bool TakesNoValue(const std::string& name) {
    const SwitchHelp* entry = listed(name);
    // Unlisted names, including "h" and kProcessType, count as taking a value. Listed switches
    // with a placeholder such as "enabled" do too.
    return entry != nullptr && entry->value[0] == '\0';
}

std::string HelpText() {
    std::string out =
        "Usage: quillon [switches]\n"
        "Starts Quillon and prints the address of its pages; open it in a web browser. Ctrl+C quits.\n"
        "A value follows \"=\"; a switch wins over its variable.\n\n";
    // The element count comes from sizeof the array divided by sizeof one entry, so adding a row
    // needs no other change.
    appendLines(out, kProgram, sizeof kProgram / sizeof kProgram[0]);
    out +=
        "\nThe exchange and its services, from the environment (read at start; unset or empty: the "
        "default):\n";
    // The variables are printed in the order vornConfig::variables() returns them, each with its
    // meaning and shown default.
    for (const vornConfig::Variable& variable : vornConfig::variables())
        appendLine(out, std::string("  ") + variable.name,
                   std::string(variable.meaning) + "; default: " + variable.shownDefault);
    appendFiles(out);
    out += "\nThe embedded browser and its windows:\n";
    appendLines(out, kEngine, sizeof kEngine / sizeof kEngine[0]);
    return out;
}

}  // namespace switches
}  // namespace client
