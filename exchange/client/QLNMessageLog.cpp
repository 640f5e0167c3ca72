#include "exchange/client/QLNMessageLog.h"

#include <algorithm>
#include <mutex>

#include "foundation/vornAllocator.h"
#include "foundation/vornDate.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"

namespace {

// Records are pruned only once the log holds this many...
constexpr size_t kPruneFrom = 100;
// ...and only those added more than this many seconds ago.
constexpr time_t kKeepSeconds = 59;
// The array's opening "[ " and closing " ]", and the ", " between records.
constexpr size_t kArrayBytes = 4;
constexpr size_t kSeparatorBytes = 2;

// The longest text a record keeps: cut at kMaxTextBytes, then back to the start
// of a UTF-8 character so the cut never splits one.
std::string bounded(const std::string& text) {
    if (text.size() <= QLNMessageLog::kMaxTextBytes) return text;
    size_t end = QLNMessageLog::kMaxTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void appendRecord(std::string& out, const QLNMessage& record) {
    out += "{ \"messageTime\" : \"";
    vornJSONEscapeAppend(out, record.messageTime);
    out += "\", \"category\": \"";
    vornJSONEscapeAppend(out, record.category);
    out += "\", \"message\": \"";
    vornJSONEscapeAppend(out, record.message);
    out += "\", \"color\": \"";
    vornJSONEscapeAppend(out, record.color);
    out += "\" }";
}

// The kinds of record a trader must learn of with no page open, echoed on the
// terminal at the warning level: failed logins, bets refused, failed or of
// unknown outcome, automation that could not act (no thread for it; a stop or a
// hedge that could not close its position; a fill-or-kill whose cancel is not
// confirmed: these categories hold only red entries), and the streams' losses
// and returns (prices or orders not live, then live again).
const char* const kTerminalCategories[] = {
    "Login",        "Failed Order",  "Failed Order(s)", "Unknown Order Status",
    "Automation",   "Stop Loss",     "Hedge",           "Failed Hedge",
    "Fill or Kill", "Market Stream", "Order Stream",    "Bad Connection to Betfair",
};

// A text's own block, when it is not kept inside the string object.
size_t textBytes(const std::string& text) {
    const char* inside = reinterpret_cast<const char*>(&text);
    const bool apart = text.data() < inside || text.data() >= inside + sizeof(text);
    return apart ? vornAllocator::blockBytes(text.data()) : 0;
}

// The deque's blocks: 512 bytes each, 64 records' pointers, plus the one begun.
constexpr size_t kListBlockBytes = 512 + sizeof(size_t);
constexpr size_t kRecordsPerListBlock = 512 / sizeof(std::unique_ptr<QLNMessage>);

bool shownOnTerminal(const std::string& category) {
    for (const char* shown : kTerminalCategories) {
        if (category == shown) return true;
    }
    return false;
}

}  // namespace

// The largest record (three texts of kMaxTextBytes, each byte escaped to six)
// fits in a reply on its own.
static_assert(QLNMessageLog::kMaxTextBytes * 3 * 6 + 256 <= QLNMessageLog::kMaxReplyBytes,
              "a single record must fit in a reply");

QLNMessageLog::QLNMessageLog() : state(std::make_shared<State>()) {}

QLNMessageLog::~QLNMessageLog() = default;

void QLNMessageLog::continueFrom(QLNMessageLog& earlier) {
    state = earlier.state;
}

void QLNMessageLog::addMessage(const std::string& category, const std::string& message,
                               const std::string& color) {
    auto record = std::make_unique<QLNMessage>();
    record->addedAt = time(nullptr);
    record->messageTime = NowStringYYYYMMDDTHHMMSS(record->addedAt);
    record->category = bounded(category);
    record->message = bounded(message);
    record->color = bounded(color);
    record->isNew = true;
    std::string text;
    appendRecord(text, *record);
    record->jsonBytes = text.size() + kSeparatorBytes;
    // Written before the log's mutex is taken: a slow terminal never holds up a reader.
    if (vornLog::enabled(vornLog::Level::kWarning) && shownOnTerminal(record->category))
        vornLog::untrustedLine(vornLog::Level::kWarning, "[" + record->category + "] " + record->message);

    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    state->recordBytes += record->jsonBytes;
    state->messages.push_back(std::move(record));
    if (state->firstNewIndex == -1) state->firstNewIndex = 0;
    housekeepingLocked(time(nullptr));
    dropBeyondBoundsLocked();
}

void QLNMessageLog::housekeeping() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    housekeepingLocked(time(nullptr));
}

void QLNMessageLog::housekeepingLocked(time_t now) {
    if (state->messages.size() < kPruneFrom) return;
    // The stored time_t is compared: reading the text back would cost a parse per record.
    auto expired = [now](const std::unique_ptr<QLNMessage>& record) {
        return !record->isNew && now - record->addedAt > kKeepSeconds;
    };
    for (const auto& record : state->messages) {
        if (expired(record)) state->recordBytes -= record->jsonBytes;
    }
    state->messages.erase(std::remove_if(state->messages.begin(), state->messages.end(), expired), state->messages.end());
    findFirstNewLocked();
}

void QLNMessageLog::dropBeyondBoundsLocked() {
    bool dropped = false;
    while (state->messages.size() > 1 &&
           (state->messages.size() > kMaxRecords || state->recordBytes + kArrayBytes > kMaxReplyBytes)) {
        state->recordBytes -= state->messages.front()->jsonBytes;
        state->messages.pop_front();
        dropped = true;
    }
    if (dropped) findFirstNewLocked();
}

void QLNMessageLog::findFirstNewLocked() {
    state->firstNewIndex = -1;
    for (size_t i = 0; i < state->messages.size(); ++i) {
        if (state->messages[i]->isNew) {
            state->firstNewIndex = static_cast<int>(i);
            break;
        }
    }
}

std::string QLNMessageLog::asJson(bool) {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    return arrayFromLocked(0, state->recordBytes);
}

std::string QLNMessageLog::asJsonTail() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    size_t first = state->messages.size();
    size_t bytes = 0;
    while (first > 0 && state->messages.size() - first < kTailRecords) {
        const size_t next = state->messages[first - 1]->jsonBytes;
        if (first < state->messages.size() && bytes + next > kTailBytes) break;
        bytes += next;
        --first;
    }
    return arrayFromLocked(first, bytes);
}

std::string QLNMessageLog::arrayFromLocked(size_t first, size_t bytes) {
    std::string out;
    out.reserve(bytes + kArrayBytes);
    out += "[ ";
    for (size_t i = first; i < state->messages.size(); ++i) {
        if (i != first) out += ", ";
        appendRecord(out, *state->messages[i]);
    }
    out += " ]";
    return out;
}

size_t QLNMessageLog::size() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    return state->messages.size();
}

size_t QLNMessageLog::heldBytes() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    size_t bytes = (state->messages.size() / kRecordsPerListBlock + 1) * kListBlockBytes;
    for (const auto& record : state->messages) {
        bytes += vornAllocator::blockBytes(record.get()) + textBytes(record->messageTime) +
                 textBytes(record->category) + textBytes(record->message) + textBytes(record->color);
    }
    return bytes;
}
