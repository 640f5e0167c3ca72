/*
 * Manages the engine's process-wide lifecycle through one never-destroyed EngineState guarded by
 * its mutex. CefInitialize builds the command line from argv, lets the application amend it and
 * then freezes it, ensures the cache folder exists, publishes the state, binds the calling thread
 * as the UI thread and starts the engine threads. CefShutdown reverses those steps and releases
 * the application outside the lock. The message-loop functions forward to CefEngineThreads; the
 * rest read the published state or record a path for later queries.
 */
#include "platform/engine/CefEngine.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

namespace {

// The running engine's state. Never destroyed, so a thread that asks late in
// the process's exit finds it intact.
struct EngineState {
    // One mutex guards every field. It is held only for short reads and writes, never across calls
    // into the application.
    std::mutex lock;
    bool initialized = false;
    CefSettings settings;
    CefRefPtr<CefApp> application;
    CefRefPtr<CefCommandLine> commandLine;
    std::string crlSetsFile;
    std::string widevineCdmPath;
};

EngineState& state() {
    // Heap-allocated and never deleted, so no static destructor runs during exit.
    static EngineState* instance = new EngineState();
    return *instance;
}

// mkdir -p with mode 0700; true when `path` is a folder afterwards.
bool makeFolders(const std::string& path) {
    struct stat info;
    // An existing path succeeds only if it is a directory; a file at that path returns false
    // without any mkdir.
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // The search starts at index 1 so a leading "/" gives no empty step: "/a/b/c" creates "/a",
    // then "/a/b", then "/a/b/c" below.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string step = path.substr(0, slash);
        // EEXIST is tolerated, so parents that already exist do not stop the walk.
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The final stat confirms a directory, because EEXIST above can also come from a file at that
    // path.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, int options) {
    if (scheme_name.empty()) return false;
    // emplace refuses a name already present, so a duplicate returns false and the first options
    // stay.
    return schemes_.emplace(scheme_name.ToString(), options).second;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* /*windows_sandbox_info*/) {
    EngineState& engine = state();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        // A second initialization is refused, and so is multi_threaded_message_loop; the lock is
        // released before the setup below.
        if (engine.initialized || settings.multi_threaded_message_loop) return false;
    }

    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    // The application sees the command line while it is still writable. SetReadOnly right after
    // makes later changes no-ops, so amendments must happen inside this callback.
    if (application) application->OnBeforeCommandLineProcessing(CefString(), commandLine);
    commandLine->SetReadOnly();
    if (application) {
        CefSchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }

    // An empty cache_path skips folder creation; a failure only prints a warning and
    // initialization continues.
    const std::string cachePath = settings.cache_path.ToString();
    if (!cachePath.empty() && !makeFolders(cachePath))
        std::fprintf(stderr,
                     "Warning: cannot create the cache folder %s; the engine keeps its data in memory.\n",
                     cachePath.c_str());

    CefRefPtr<CefBrowserProcessHandler> handler;
    // The handler is fetched once here and captured by the pump observer below.
    if (application) handler = application->GetBrowserProcessHandler();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        engine.initialized = true;
        engine.settings = settings;
        engine.application = application;
        // State is published before the threads start and before OnContextInitialized, so
        // CefIsInitialized and the global command line already answer inside that callback.
        engine.commandLine = commandLine;
    }
    // The calling thread is bound as TID_UI; CefShutdown unbinds whichever thread it runs on.
    CefEngineThreads::BindCurrentThread(TID_UI);
    CefEngineThreads::StartThreads();
    // Only with external_message_pump set and a handler present is each UI post forwarded to
    // OnScheduleMessagePumpWork, with its delay in milliseconds.
    if (settings.external_message_pump && handler) {
        CefEngineThreads::SetUIPostObserver(
            [handler](int64_t delay_ms) { handler->OnScheduleMessagePumpWork(delay_ms); });
    }
    if (handler) handler->OnContextInitialized();
    return true;
}

void CefShutdown() {
    EngineState& engine = state();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        // Shutdown without a successful CefInitialize does nothing.
        if (!engine.initialized) return;
    }
    // The observer is cleared before the threads stop, so the handler gets no scheduling calls
    // during teardown.
    CefEngineThreads::SetUIPostObserver(nullptr);
    CefEngineThreads::StopThreads();
    CefClearSchemeHandlerFactories();
    CefRefPtr<CefApp> application;
    CefRefPtr<CefCommandLine> commandLine;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        application.swap(engine.application);
        commandLine.swap(engine.commandLine);
        // crlSetsFile and widevineCdmPath are not reset here, so they survive into a later
        // initialization.
        engine.settings = CefSettings();
        engine.initialized = false;
    }
    CefEngineThreads::UnbindCurrentThread();
    // The application object and the command line are released here, outside the lock.
}

void CefRunMessageLoop() {
    CefEngineThreads::RunUILoop(CefEngineThreads::kAllSources);
}

void CefQuitMessageLoop() {
    CefEngineThreads::QuitUILoop();
}

void CefDoMessageLoopWork() {
    CefEngineThreads::RunDueUIWork(CefEngineThreads::kEngineTasks);
}

bool CefIsInitialized() {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.initialized;
}

CefSettings CefGetInitializedSettings() {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.settings;
}

CefRefPtr<CefCommandLine> CefEngineGlobalCommandLine() {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.commandLine;
}

bool CefCrashReportingEnabled() {
    // Always false; CefSetCrashKeyValue below likewise discards its key and value.
    return false;
}

void CefSetCrashKeyValue(const CefString& /*key*/, const CefString& /*value*/) {}

void CefLoadCRLSetsFile(const CefString& path) {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    // Only the path is recorded; the file is not opened here, and CefLoadedCRLSetsFile returns the
    // path as given.
    engine.crlSetsFile = path.ToString();
}

std::string CefLoadedCRLSetsFile() {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.crlSetsFile;
}

void CefRegisterWidevineCdm(const CefString& path, void* /*callback*/) {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    // The callback argument is ignored; only the path is kept, for CefRegisteredWidevineCdmPath.
    engine.widevineCdmPath = path.ToString();
}

std::string CefRegisteredWidevineCdmPath() {
    EngineState& engine = state();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.widevineCdmPath;
}
