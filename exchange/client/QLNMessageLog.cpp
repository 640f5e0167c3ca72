#include "exchange/client/QLNMessageLog.h"

#include <algorithm>
#include <mutex>

#include "foundation/vornDate.h"
#include "foundation/vornText.h"

namespace {

// Records are pruned only once the log holds this many...
constexpr size_t kPruneFrom = 100;
// ...and only those added more than this many seconds ago.
constexpr time_t kKeepSeconds = 59;

}  // namespace

QLNMessageLog::QLNMessageLog() {
    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    messages.clear();
    firstNewIndex = -1;
}

QLNMessageLog::~QLNMessageLog() {
    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    messages.clear();
    firstNewIndex = -1;
}

void QLNMessageLog::addMessage(const std::string& category, const std::string& message,
                               const std::string& color) {
    auto record = std::make_unique<QLNMessage>();
    record->addedAt = time(nullptr);
    record->messageTime = NowStringYYYYMMDDTHHMMSS(record->addedAt);
    record->category = category;
    record->message = message;
    record->color = color;
    record->isNew = true;

    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    messages.push_back(std::move(record));
    if (firstNewIndex == -1) firstNewIndex = 0;
    housekeepingLocked(time(nullptr));
}

void QLNMessageLog::housekeeping() {
    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    housekeepingLocked(time(nullptr));
}

void QLNMessageLog::housekeepingLocked(time_t now) {
    if (messages.size() < kPruneFrom) return;
    // The stored time_t is compared, not the local-time text read back: the
    // text's fields are local wall-clock time and would be off by the UTC offset.
    auto expired = [now](const std::unique_ptr<QLNMessage>& record) {
        return !record->isNew && now - record->addedAt > kKeepSeconds;
    };
    messages.erase(std::remove_if(messages.begin(), messages.end(), expired), messages.end());
    firstNewIndex = -1;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i]->isNew) {
            firstNewIndex = static_cast<int>(i);
            break;
        }
    }
}

std::string QLNMessageLog::asJson(bool) {
    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    std::string out = "[ ";
    bool first = true;
    for (const auto& record : messages) {
        if (!first) out += ", ";
        first = false;
        out += "{ \"messageTime\" : \"";
        vornJSONEscapeAppend(out, record->messageTime);
        out += "\", \"category\": \"";
        vornJSONEscapeAppend(out, record->category);
        out += "\", \"message\": \"";
        vornJSONEscapeAppend(out, record->message);
        out += "\", \"color\": \"";
        vornJSONEscapeAppend(out, record->color);
        out += "\" }";
    }
    out += " ]";
    return out;
}

size_t QLNMessageLog::size() {
    std::lock_guard<VORNRecursiveMutex> hold(mutex);
    return messages.size();
}
