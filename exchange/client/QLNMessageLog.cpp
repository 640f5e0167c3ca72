#include "exchange/client/QLNMessageLog.h"

#include <mutex>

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

void appendRecord(std::string& out, const QLNMessageStore::Record& record) {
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

bool shownOnTerminal(const std::string& category) {
    for (const char* shown : kTerminalCategories) {
        if (category == shown) return true;
    }
    return false;
}

}  // namespace

static_assert(QLNMessageLog::kMaxTextBytes <= QLNMessageStore::kMaxTextBytes, "the store keeps every text whole");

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
    const std::string stamp = NowStringYYYYMMDDTHHMMSS(now);
    const std::string kind = bounded(category);
    const std::string text = bounded(message);
    const std::string colour = bounded(color);
    QLNMessageStore::Record record{};
    record.messageTime = stamp;
    record.category = kind;
    record.message = text;
    record.color = colour;
    std::string json;
    appendRecord(json, record);
    const size_t jsonBytes = json.size() + kSeparatorBytes;
    // Written before the log's mutex is taken: a slow terminal never holds up a reader.
    if (vornLog::enabled(vornLog::Level::kWarning) && shownOnTerminal(kind))
        vornLog::untrustedLine(vornLog::Level::kWarning, "[" + kind + "] " + text);

    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    state->records.add(now, stamp, kind, text, colour, jsonBytes);
    state->recordBytes += jsonBytes;
    housekeepingLocked(time(nullptr));
    dropBeyondBoundsLocked();
}

void QLNMessageLog::housekeeping() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    housekeepingLocked(time(nullptr));
}

void QLNMessageLog::housekeepingLocked(time_t now) {
    if (state->records.size() < kPruneFrom) return;
    // The stored time_t is compared: reading the text back would cost a parse per record.
    state->recordBytes -= state->records.removeIf([now](const QLNMessageStore::Record& record) {
        return !record.isNew && now - record.addedAt > kKeepSeconds;
    });
}

void QLNMessageLog::dropBeyondBoundsLocked() {
    QLNMessageStore& records = state->records;
    while (records.size() > 1 &&
           (records.size() > kMaxRecords || state->recordBytes + kArrayBytes > kMaxReplyBytes)) {
        state->recordBytes -= records.frontJsonBytes();
        records.dropFront();
    }
}

std::string QLNMessageLog::asJson(bool) {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    return arrayFromLocked(0, state->recordBytes);
}

std::string QLNMessageLog::asJsonTail() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    const size_t held = state->records.size();
    size_t taken = 0;
    size_t bytes = 0;
    state->records.newestFirst([&](size_t next) {
        if (taken == kTailRecords || (taken > 0 && bytes + next > kTailBytes)) return false;
        bytes += next;
        ++taken;
        return true;
    });
    return arrayFromLocked(held - taken, bytes);
}

std::string QLNMessageLog::arrayFromLocked(size_t first, size_t bytes) {
    std::string out;
    out.reserve(bytes + kArrayBytes);
    out += "[ ";
    bool firstRecord = true;
    state->records.forEachFrom(first, [&](const QLNMessageStore::Record& record) {
        if (!firstRecord) out += ", ";
        firstRecord = false;
        appendRecord(out, record);
    });
    out += " ]";
    return out;
}

size_t QLNMessageLog::size() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    return state->records.size();
}

size_t QLNMessageLog::heldBytes() {
    std::lock_guard<VORNRecursiveMutex> hold(state->mutex);
    return state->records.heldBytes();
}
