// A browser and a frame of the engine stand-in that answer their identifier
// and nothing else (the engine's neutral defaults), for tests that need a
// page's request or message to name where it comes from.
#pragma once

#include <cstdint>

#include "platform/engine/CefBrowser.h"

class IdentifiedBrowser : public CefBrowser {
public:
    explicit IdentifiedBrowser(int id) : id_(id) {}
    int GetIdentifier() override { return id_; }

private:
    const int id_;
    IMPLEMENT_REFCOUNTING(IdentifiedBrowser);
};

class IdentifiedFrame : public CefFrame {
public:
    explicit IdentifiedFrame(int64_t id) : id_(id) {}
    int64_t GetIdentifier() override { return id_; }

private:
    const int64_t id_;
    IMPLEMENT_REFCOUNTING(IdentifiedFrame);
};
