// The fixture every shell test that starts the whole shell derives from: the
// shell as start-up leaves it. StartShell() resets the engine driver, makes the
// application object, sets a main screen of 1440 by 900 points (visible frame
// 1440 by 875), and initializes the main context with the program name and
// `switches` and the standard main message loop. StopShell() shuts the context
// down and frees it with its loop, then resets the screens and the engine
// driver; a fixture calls it from TearDown after closing what its tests opened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/ui/NSScreen.h"
#include "shell/ClientApplication.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/ShellSupport.h"

namespace shell_test {

class ShellFixture : public ::testing::Test {
protected:
    // Fails the test (fatally, for the caller's ASSERT_NO_FATAL_FAILURE) when
    // the context does not initialize.
    void StartShell(const std::vector<std::string>& switches = {}) {
        CefEngineDriver::Reset();
        ClientApplication::sharedApplication();
        NSScreen::SetScreens({{NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 875)}});
        args_ = {"quillon"};
        args_.insert(args_.end(), switches.begin(), switches.end());
        argv_.clear();
        for (std::string& arg : args_) argv_.push_back(&arg[0]);
        context_.reset(new client::MainContextImpl(commandLine(switches), true));
        loop_.reset(new client::MainMessageLoopStd());
        CefSettings settings;
        context_->PopulateSettings(&settings);
        ASSERT_TRUE(context_->Initialize(CefMainArgs(static_cast<int>(argv_.size()), argv_.data()), settings,
                                         nullptr, nullptr));
    }

    void StopShell() {
        if (context_) context_->Shutdown();
        loop_.reset();
        context_.reset();
        NSScreen::ResetScreens();
        CefEngineDriver::Reset();
    }

    std::vector<std::string> args_;
    std::vector<char*> argv_;
    std::unique_ptr<client::MainContextImpl> context_;
    std::unique_ptr<client::MainMessageLoopStd> loop_;
};

}  // namespace shell_test
