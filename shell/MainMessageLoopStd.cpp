/*
 * Runs and quits the engine's own message loop, and sends tasks and the thread check to the
 * engine's UI thread.
 */
#include "shell/MainMessageLoopStd.h"

#include "platform/engine/CefEngine.h"

namespace client {

int MainMessageLoopStd::Run() {
    CefRunMessageLoop();
    return 0;
}

void MainMessageLoopStd::Quit() {
    CefQuitMessageLoop();
}

void MainMessageLoopStd::PostTask(CefRefPtr<CefTask> task) {
    CefPostTask(TID_UI, task);
}

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const {
    return CefCurrentlyOn(TID_UI);
}

}  // namespace client
