#include "shell/QLNMain.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/QLNBetReplies.h"
#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornAllocator.h"
#include "foundation/vornLog.h"
#include "foundation/vornUserFile.h"
#include "platform/engine/CefEngine.h"
#include "platform/folders/QLNUserFolders.h"
#include "platform/ui/NSApplication.h"
#include "shell/ClientAppBrowser.h"
#include "shell/ClientAppDelegate.h"
#include "shell/ClientApplication.h"
#include "shell/ClientSwitches.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopExternalPump.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/QLNSwitchList.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/runner/BetfairRunnerWorkers.h"

namespace {

constexpr const char* kResourcesVariable = "QLN_RESOURCES_DIR";

// The answer to SIGUSR1, one line on standard output: what the allocator
// counts in use and the message log's share of it (the log keeps its records
// on purpose), so a day's memory can be read against its start.
void printMemoryStatus() {
    const std::shared_ptr<BetfairNG> client = BetfairNG::current();
    const size_t records = client ? client->messageLog.size() : 0;
    const size_t logBytes = client ? client->messageLog.heldBytes() : 0;
    std::printf("Memory: heap in use %zu bytes; message log %zu records, %zu bytes\n", vornAllocator::heapInUse(),
                records, logBytes);
    std::fflush(stdout);
}

// The order workers (as many as the descriptor budget covers) and the price
// checks' threads start with the program, before any page can ask for a bet,
// so no bet and no stop waits on a thread being created (when the system may
// refuse one). A pool short of its number is said on standard error and runs
// with what it has; false, said too, when a pool has no thread at all.
bool startWorkers(size_t orderWorkers) {
    const int wanted = static_cast<int>(orderWorkers);
    BetfairOrderWorkers::instance().restart();  // a run before in this process stopped them
    const int orders = BetfairOrderWorkers::instance().start(wanted);
    const int checks = BetfairRunnerWorkers::instance().prestart();
    if (orders >= wanted && checks >= BetfairRunnerWorkers::kMaxThreads) return true;
    const bool none = orders == 0 || checks == 0;
    std::fprintf(stderr,
                 "The system refused threads: %d of %d order workers and %d of %d price-check threads "
                 "started. %s Raise the process limit (ulimit -u) and start Quillon again.\n",
                 orders, wanted, checks, BetfairRunnerWorkers::kMaxThreads,
                 none ? "Quillon cannot place bets or watch stops without them, so it stops."
                      : "Quillon runs with them: bets and stops beyond them wait, or are refused as not sent.");
    return !none;
}

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// The switch's value when the switch is given, else the variable's value.
bool setting(CefRefPtr<CefCommandLine> command_line, const char* name, const char* variable,
             std::string& value) {
    if (command_line->HasSwitch(name)) {
        value = command_line->GetSwitchValue(name).ToString();
        return true;
    }
    const char* text = std::getenv(variable);
    if (text == nullptr || text[0] == '\0') return false;
    value = text;
    return true;
}

bool readGatewayPort(CefRefPtr<CefCommandLine> command_line, uint16_t& port) {
    std::string text;
    if (!setting(command_line, client::switches::kGatewayPort, QLNLoopbackGateway::kPortVariable, text))
        return true;
    if (QLNLoopbackGateway::ParsePort(text, port)) return true;
    std::fprintf(stderr, "Not a port number: \"%s\" (give 1 to 65535, or 0 for any free port).\n",
                 text.c_str());
    return false;
}

bool readResourcesDir(CefRefPtr<CefCommandLine> command_line) {
    std::string folder;
    if (setting(command_line, client::switches::kResourcesDir, kResourcesVariable, folder)) {
        char* resolved = realpath(folder.c_str(), nullptr);
        struct stat info;
        if (resolved == nullptr || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "The resources folder \"%s\" does not exist.\n", folder.c_str());
            free(resolved);
            return false;
        }
        client::SetResourceDir(resolved);
        free(resolved);
    }
    std::string dir;
    client::GetResourceDir(dir);
    struct stat info;
    if (stat((dir + "/QuillonResources/mime.xml").c_str(), &info) != 0) {
        std::fprintf(
            stderr,
            "Warning: the resources folder %s holds no QuillonResources/mime.xml; the pages will not "
            "load. Name the folder with --%s=<folder> or %s.\n",
            dir.c_str(), client::switches::kResourcesDir, kResourcesVariable);
    }
    return true;
}

// False when the program must end at once, with `status`: 0 after --help, 2
// for a switch it does not read, a value given to a switch that takes none, a
// page --url cannot open, or a plain argument (named on standard error).
bool readCommandLine(CefRefPtr<CefCommandLine> command_line, int& status) {
    if (command_line->HasSwitch(client::switches::kHelp) || command_line->HasSwitch("h")) {
        std::fputs(client::switches::HelpText().c_str(), stdout);
        std::fflush(stdout);
        status = 0;
        return false;
    }
    status = 2;
    CefCommandLine::SwitchMap given;
    command_line->GetSwitches(given);
    for (const auto& entry : given) {
        const std::string name = entry.first.ToString();
        if (!client::switches::IsKnownSwitch(name)) {
            std::fprintf(stderr, "Unknown switch: --%s (see --help).\n", name.c_str());
            return false;
        }
        if (client::switches::TakesNoValue(name) && !entry.second.ToString().empty()) {
            std::fprintf(stderr, "The switch --%s takes no value: give --%s alone (see --help).\n",
                         name.c_str(), name.c_str());
            return false;
        }
    }
    std::string page, why;
    if (command_line->HasSwitch(client::switches::kUrl) &&
        !client::MainContextImpl::PageFromSwitch(command_line->GetSwitchValue(client::switches::kUrl), page,
                                                 why)) {
        std::fprintf(stderr, "Cannot open --%s=%s: %s.\n", client::switches::kUrl,
                     command_line->GetSwitchValue(client::switches::kUrl).ToString().c_str(), why.c_str());
        return false;
    }
    CefCommandLine::ArgumentList arguments;
    command_line->GetArguments(arguments);
    if (!arguments.empty()) {
        std::fprintf(stderr, "Not a switch: \"%s\" (see --help).\n", arguments.front().ToString().c_str());
        return false;
    }
    return true;
}

// The terminal shows warnings and errors unless asked for more: the address and
// what the user must act on. --verbose adds what the program does (exchange
// requests, streams); the trace of every request is the debug level.
bool readLogLevel(CefRefPtr<CefCommandLine> command_line) {
    vornLog::Level level = vornLog::Level::kWarning;
    if (command_line->HasSwitch(client::switches::kVerbose)) level = vornLog::Level::kInfo;
    if (command_line->HasSwitch(client::switches::kLogLevel)) {
        const std::string name = command_line->GetSwitchValue(client::switches::kLogLevel).ToString();
        if (!vornLog::levelFromName(name, level)) {
            std::fprintf(stderr, "Not a log level: \"%s\" (give error, warning, info or debug).\n",
                         name.c_str());
            return false;
        }
    }
    vornLog::setThreshold(level);
    return true;
}

// A save killed between its temporary file and the rename leaves that file in
// the program's folder; the next start removes it.
void removeUnfinishedSaves() {
    const std::string folder = QLNUserFolders::applicationDataFolder(false);
    if (folder.empty()) return;
    const int removed = vornUserFile::removeLeftovers(folder);
    if (removed > 0)
        vornLog::line(vornLog::Level::kInfo, "Removed " + std::to_string(removed) +
                                                 " temporary file(s) that an interrupted save left in " +
                                                 folder + ".");
}

}  // namespace

std::string QLNEngineCachePath(std::string* error) {
    const std::string home = QLNUserFolders::dataHome(error);
    if (home.empty()) return std::string();
    return home + "/quillon_cache";
}

int QLNMain(int argc, char* argv[]) {
    // Before any thread starts: the arena bound holds only then.
    vornAllocator::keepResidentWithHeap();
    // The command line is judged before anything starts: --help, a mistyped
    // switch or a stray argument end the program here.
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(argc, argv);
    int status = 0;
    if (!readCommandLine(command_line, status)) return status;

    CefScopedLibraryLoader library_loader;
    if (!library_loader.LoadInMain()) return 1;

    CefMainArgs main_args(argc, argv);

    ClientApplication::sharedApplication();
    if (dynamic_cast<ClientApplication*>(NSApp()) == nullptr)
        fatal("Check failed: [NSApp isKindOfClass:[ClientApplication class]]. ");

    QLNLoopbackGateway::Options gateway_options;
    if (!readLogLevel(command_line) || !readGatewayPort(command_line, gateway_options.port) ||
        !readResourcesDir(command_line))
        return 2;
    removeUnfinishedSaves();

    CefRefPtr<CefApp> app;
    if (client::ClientApp::GetProcessType(command_line) == client::ClientApp::BrowserProcess)
        app = new client::ClientAppBrowser();

    std::unique_ptr<client::MainContextImpl> context(new client::MainContextImpl(command_line, true));

    CefSettings settings;
    context->PopulateSettings(&settings);

    // Always the user's data home, whatever "cache-path" said. Without a data
    // home the engine keeps its data in memory rather than under "/".
    std::string folder_error;
    settings.cache_path = QLNEngineCachePath(&folder_error);
    if (settings.cache_path.empty())
        std::fprintf(stderr, "Warning: %s The engine keeps its data in memory.\n", folder_error.c_str());

    std::unique_ptr<client::MainMessageLoop> message_loop;
    if (settings.external_message_pump)
        message_loop = client::MainMessageLoopExternalPump::Create();
    else
        message_loop.reset(new client::MainMessageLoopStd());

    int result = 1;
    std::unique_ptr<ClientAppDelegate> delegate;
    QLNLoopbackGateway gateway;
    if (!context->Initialize(main_args, settings, app, nullptr)) {
        std::fprintf(stderr, "The browser engine did not start.\n");
    } else {
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
        client::QLNBetReplies::instance().Open();
        if (!gateway.Start(gateway_options)) {
            if (gateway.descriptorsShort())
                std::fprintf(stderr, "%s\n", gateway.error().c_str());
            else
                std::fprintf(stderr, "%s\nChoose another port with --%s=<port> or %s.\n", gateway.error().c_str(),
                             client::switches::kGatewayPort, QLNLoopbackGateway::kPortVariable);
        } else if (!startWorkers(gateway.budget().orderWorkers)) {
            gateway.Stop();
        } else {
            // The one place the run's key is shown: the user opens this address.
            const std::string address = gateway.PageURL(context->GetMainURL());
            std::printf(
                "Quillon is running. Open its pages in a web browser at:\n  %s\nThe address carries this "
                "run's key: whoever has it can trade on your account while the program runs, so keep it to "
                "yourself.\nPress Ctrl+C to quit.\n",
                address.c_str());
            if (!client::QLNSchemeHandler::pagesInstalled())
                std::printf("\n%s\n", client::QLNSchemeHandler::pagesMissingAdvice().c_str());
            std::fflush(stdout);

            delegate.reset(new ClientAppDelegate(false, settings.windowless_rendering_enabled != 0));
            ClientAppDelegate* created = delegate.get();
            NSApplication::performOnMainThread([created] { created->createApplication(); });
            // After the first window's creation is queued, so a quit request is
            // always handled once the delegate is in place.
            NSApplication::setStatusReport(printMemoryStatus);
            NSApplication::installTerminationSignals();

            result = message_loop->Run();

            NSApplication::removeTerminationSignals();
            // The bets whose reply waits are answered by what is known of
            // them (taken back and not sent, or sent with their outcome
            // unknown), and no new bet is sent; then no page request reaches
            // the back end from here on.
            client::QLNBetReplies::instance().Quit();
            gateway.Stop();
        }
    }

    // Once quit, nothing watches or closes a position: the terminal names
    // every stop and close still open, at the level it shows by default.
    const std::string unprotected = BetfairLedger::quitWarning();
    if (!unprotected.empty()) vornLog::line(vornLog::Level::kWarning, unprotected);
    // Every stream loop and the background loop end at their next turn.
    BetfairNG::instance()->shutdown();
    // The idle order workers end; a bet still on its way gets a moment for its answer.
    BetfairOrderWorkers::instance().stop(std::chrono::seconds(3));
    // What is still unanswered then may or may not be at Betfair: named.
    const std::string unknown = BetfairLedger::unknownOutcomesAtQuit();
    if (!unknown.empty()) vornLog::line(vornLog::Level::kWarning, unknown);
    context->Shutdown();
    delegate.reset();
    message_loop.reset();
    context.reset();
    return result;
}
