// The engine's life in the process: loading (CefScopedLibraryLoader),
// start (CefInitialize), the UI thread's message loop (CefRunMessageLoop,
// CefQuitMessageLoop, CefDoMessageLoopWork) and shut-down (CefShutdown), plus
// the few process-wide services the shell asks of a running engine.
//
// CefInitialize, on the thread that will be the UI thread:
//   1. builds the global command line from the arguments and lets the
//      application amend it (OnBeforeCommandLineProcessing, process type ""),
//      then makes it read-only;
//   2. lets the application declare its custom schemes;
//   3. creates the cache folder when the settings name one (mode 0700; a
//      folder that cannot be made leaves the engine in memory, with a warning);
//   4. binds the calling thread as TID_UI and starts the engine's other threads
//      (real-threads mode, CefTask.h);
//   5. with an external message pump, tells the application's browser-process
//      handler of every engine task posted to the UI thread;
//   6. calls OnContextInitialized on the UI thread (the calling thread).
// It fails (false, nothing started) when the engine already runs or the
// settings ask for a multi-threaded message loop, which this build does not
// offer (the UI thread is the main thread).
//
// CefShutdown, on the UI thread: stops and joins the engine's threads, drops
// every queued task, clears the scheme-handler registrations, the global
// command line and the application object, and unbinds the UI thread.
//
// The message loop: CefRunMessageLoop runs the UI thread's queue (the engine's
// tasks and the windowing layer's sources) until CefQuitMessageLoop;
// CefDoMessageLoopWork runs the engine tasks that are due now and returns.
//
// Threads: CefInitialize, CefShutdown and the loop functions belong to the UI
// thread; the queries may be called on any thread.
#pragma once

#include <string>

#include "platform/engine/CefApp.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefSettings.h"

// Loads the engine for the main process. The engine is linked into this
// program, so there is nothing to load and LoadInMain() succeeds.
class CefScopedLibraryLoader {
public:
    CefScopedLibraryLoader() = default;
    CefScopedLibraryLoader(const CefScopedLibraryLoader&) = delete;
    CefScopedLibraryLoader& operator=(const CefScopedLibraryLoader&) = delete;
    bool LoadInMain() { return true; }
};

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
void CefShutdown();
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefDoMessageLoopWork();

// True between a successful CefInitialize and CefShutdown.
bool CefIsInitialized();
// The settings the running engine was started with (a default record while it
// is not running).
CefSettings CefGetInitializedSettings();
// The global command line (see CefCommandLine::GetGlobalCommandLine).
CefRefPtr<CefCommandLine> CefEngineGlobalCommandLine();

// Crash reporting is not part of this build: never enabled, and crash keys are
// dropped.
bool CefCrashReportingEnabled();
void CefSetCrashKeyValue(const CefString& key, const CefString& value);
// Records the certificate revocation list set file the application names; this
// build's network stack does not read one, so the file is only remembered
// (CefLoadedCRLSetsFile gives the last path, empty when none).
void CefLoadCRLSetsFile(const CefString& path);
std::string CefLoadedCRLSetsFile();

// Protected media is not part of this build: the content decryption module's
// folder is only remembered (CefRegisteredWidevineCdmPath gives the last one).
// The completion callback is not supported and must be null.
void CefRegisterWidevineCdm(const CefString& path, void* callback);
std::string CefRegisteredWidevineCdmPath();
