/*
 * Records instant trace events in one process-wide buffer under a single mutex and writes them out
 * as a JSON trace when tracing ends. CefBeginTracing resets the buffer and marks it running.
 * CefAddTraceEvent appends while tracing runs, up to the cap, and counts anything past it.
 * CefEndTracing stops tracing, moves the buffer out under the lock, then writes the file and
 * informs any callback through a UI-thread task. Begin refuses while tracing runs and End refuses
 * while it does not, so the two must alternate.
 */
#include "platform/engine/CefTrace.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefTask.h"

namespace {

// At most this many events are kept; later ones are counted, not stored.
constexpr size_t kMaxEvents = 100000;

// One recorded instant: its category, its name and the steady-clock time in microseconds at which
// it was added.
struct Event {
    std::string category;
    std::string name;
    int64_t micros;
};

// All tracing state, read and written only while `lock` is held; `dropped` counts events refused
// because the buffer was full.
struct Tracing {
    std::mutex lock;
    bool running = false;
    std::string categories;
    std::vector<Event> events;
    size_t dropped = 0;
};

Tracing& tracing() {
    // Heap-allocated and never destroyed, so the state stays usable even during static destruction
    // at process exit.
    static Tracing* instance = new Tracing();
    return *instance;
}

// Steady clock, so timestamps only order events and measure gaps between them; they are not
// wall-clock times.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Quote(const std::string& text) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetString(text);
    // Writes the text as a JSON string value, so quotes and control characters in a category or
    // name come out escaped and enclosed in quotes.
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// Writes the trace; false when the file cannot be written.
bool WriteTrace(const std::string& path, const std::vector<Event>& events, size_t dropped) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::string text = "{\"traceEvents\":[";
    for (size_t i = 0; i < events.size(); ++i) {
        if (i) text += ",";
        text += "{\"cat\":" + Quote(events[i].category) + ",\"name\":" + Quote(events[i].name) +
                ",\"ph\":\"i\",\"pid\":" + std::to_string(getpid()) +
                ",\"tid\":0,\"ts\":" + std::to_string(events[i].micros) + "}";
    }
    text += "],\"droppedEvents\":" + std::to_string(dropped) + "}\n";
    // A short write or a failing fclose, such as a final flush that fails, both count as failure.
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool CefBeginTracing(const CefString& categories, CefRefPtr<CefCompletionCallback> callback) {
    {
        std::lock_guard<std::mutex> guard(tracing().lock);
        if (tracing().running) return false;
        tracing().running = true;
        tracing().categories = categories.ToString();
        tracing().events.clear();
        tracing().dropped = 0;
        // The start marker counts toward kMaxEvents like any other event.
        tracing().events.push_back({"__metadata", "TracingStarted", NowMicros()});
    }
    // The callback is posted only after the lock is released and the state is set, so it runs
    // after recording has started.
    if (callback) CefPostTask(TID_UI, CefCreateClosureTask([callback] { callback->OnComplete(); }));
    return true;
}

bool CefEndTracing(const CefString& tracing_file, CefRefPtr<CefEndTracingCallback> callback) {
    std::vector<Event> events;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(tracing().lock);
        if (!tracing().running) return false;
        tracing().running = false;
        tracing().events.push_back({"__metadata", "TracingEnded", NowMicros()});
        // Swapping with the empty local leaves the shared buffer empty and lets the file be
        // written outside the lock, so CefAddTraceEvent callers never wait on file I/O.
        events.swap(tracing().events);
        dropped = tracing().dropped;
    }
    std::string path = tracing_file.ToString();
    if (!callback && path.empty()) return true;  // stopped; nobody wants the file
    if (path.empty()) {
        const char* dir = std::getenv("TMPDIR");
        // With TMPDIR unset or empty, the pattern is "/tmp/trace-XXXXXX.json"; mkstemps replaces
        // the six X's and creates the file.
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/trace-XXXXXX.json";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // The suffix length 5 is the length of ".json", which mkstemps leaves untouched; the
        // descriptor is closed and WriteTrace reopens the file by name.
        const int fd = mkstemps(name.data(), 5);
        if (fd >= 0) {
            close(fd);
            path = name.data();
        }
    }
    // If mkstemps failed, the path is still empty, so nothing is written and the callback receives
    // an empty path.
    const bool written = !path.empty() && WriteTrace(path, events, dropped);
    if (callback) {
        const std::string told = written ? path : std::string();
        CefPostTask(TID_UI, CefCreateClosureTask([callback, told] { callback->OnEndTracingComplete(told); }));
    }
    return true;
}

bool CefIsTracing() {
    std::lock_guard<std::mutex> guard(tracing().lock);
    return tracing().running;
}

void CefAddTraceEvent(const CefString& category, const CefString& name) {
    std::lock_guard<std::mutex> guard(tracing().lock);
    if (!tracing().running) return;
    // With the start marker stored, at most 99999 further events fit; TracingEnded is always
    // appended at the end, so a full trace holds 100001 events.
    if (tracing().events.size() >= kMaxEvents) {
        ++tracing().dropped;
        return;
    }
    tracing().events.push_back({category.ToString(), name.ToString(), NowMicros()});
}
