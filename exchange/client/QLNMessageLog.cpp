#include "exchange/client/QLNMessageLog.h"

#include <algorithm>
#include <cstdint>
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
    vornJSONEscapeAppend(out, record.messageTime());
    out += "\", \"category\": \"";
    vornJSONEscapeAppend(out, record.category());
    out += "\", \"message\": \"";
    vornJSONEscapeAppend(out, record.message());
    out += "\", \"color\": \"";
    vornJSONEscapeAppend(out, record.color());
    out += "\" }";
}

// The kinds of record a trader must learn of with no page open, echoed on the
// terminal at the warning level: failed logins, bets refused, failed or of
// unknown outcome, automation that could not act, and the streams' losses and
// returns (prices or orders not live, then live again).
const char* const kTerminalCategories[] = {
    "Login",      "Failed Order",  "Failed Order(s)", "Unknown Order Status",
    "Automation", "Market Stream", "Order Stream",    "Bad Connection to Betfair",
};

// The allocator's block for `bytes` asked for: a header word, rounded up to
// 16 bytes, 32 at the least (glibc's chunks on a 64-bit machine).
constexpr size_t blockFor(size_t bytes) {
    const size_t block = (bytes + sizeof(size_t) + 15) / 16 * 16;
    return block < 32 ? 32 : block;
}

// The deque's blocks: as many records as fit in 512 bytes, plus the one begun.
constexpr size_t kRecordsPerListBlock = sizeof(QLNMessage) < 512 ? 512 / sizeof(QLNMessage) : 1;
constexpr size_t kListBlockBytes = blockFor(kRecordsPerListBlock * sizeof(QLNMessage));

bool shownOnTerminal(const std::string& category) {
    for (const char* shown : kTerminalCategories) {
        if (category == shown) return true;
    }
    return false;
}

}  // namespace

static_assert(QLNMessageLog::kMaxTextBytes <= UINT16_MAX, "a text's length is kept in 16 bits");

QLNMessage::QLNMessage(time_t addedAt, const std::string& messageTime, const std::string& category,
                       const std::string& message, const std::string& color)
    : addedAt(addedAt),
      timeBytes(uint16_t(messageTime.size())),
      categoryBytes(uint16_t(category.size())),
      messageBytes(uint16_t(message.size())) {
    texts.reserve(messageTime.size() + category.size() + message.size() + color.size());
    texts += messageTime;
    texts += category;
    texts += message;
    texts += color;
}

const void* QLNMessage::textBlock() const {
    const char* inside = reinterpret_cast<const char*>(&texts);
    const bool apart = texts.data() < inside || texts.data() >= inside + sizeof(texts);
    return apart ? texts.data() : nullptr;
}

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
    const time_t now = time(nullptr);
    QLNMessage record(now, NowStringYYYYMMDDTHHMMSS(now), bounded(category), bounded(message), bounded(color));
    std::string text;
    appendRecord(text, record);
    record.jsonBytes = uint32_t(text.size() + kSeparatorBytes);
    // Written before the log's mutex is taken: a slow terminal never holds up a reader.
    if (vornLog::enabled(vornLog::Level::kWarning) && shownOnTerminal(category)) {
        std::string line = "[";
        line += record.category();
        line += "] ";
        line += record.message();
        vornLog::untrustedLine(vornLog::Level::kWarning, line);
    }

    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    state->recordBytes += record.jsonBytes;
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
    auto expired = [now](const QLNMessage& record) { return !record.isNew && now - record.addedAt > kKeepSeconds; };
    for (const QLNMessage& record : state->messages) {
        if (expired(record)) state->recordBytes -= record.jsonBytes;
    }
    state->messages.erase(std::remove_if(state->messages.begin(), state->messages.end(), expired), state->messages.end());
    findFirstNewLocked();
}

void QLNMessageLog::dropBeyondBoundsLocked() {
    bool dropped = false;
    while (state->messages.size() > 1 &&
           (state->messages.size() > kMaxRecords || state->recordBytes + kArrayBytes > kMaxReplyBytes)) {
        state->recordBytes -= state->messages.front().jsonBytes;
        state->messages.pop_front();
        dropped = true;
    }
    if (dropped) findFirstNewLocked();
}

void QLNMessageLog::findFirstNewLocked() {
    state->firstNewIndex = -1;
    for (size_t i = 0; i < state->messages.size(); ++i) {
        if (state->messages[i].isNew) {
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
        const size_t next = state->messages[first - 1].jsonBytes;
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
        appendRecord(out, state->messages[i]);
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
    for (const QLNMessage& record : state->messages) {
        if (const void* block = record.textBlock()) bytes += vornAllocator::blockBytes(block);
    }
    return bytes;
}
