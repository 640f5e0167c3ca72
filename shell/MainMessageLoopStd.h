// client::MainMessageLoopStd: the engine's own message loop. Run runs the
// engine's loop until Quit and returns 0; tasks go to the engine's UI thread.
// Threads: see MainMessageLoop.
#pragma once

#include "shell/MainMessageLoop.h"

namespace client {

class MainMessageLoopStd : public MainMessageLoop {
public:
    MainMessageLoopStd() = default;

    int Run() override;
    void Quit() override;
    void PostTask(CefRefPtr<CefTask> task) override;
    bool RunsTasksOnCurrentThread() const override;
};

}  // namespace client
