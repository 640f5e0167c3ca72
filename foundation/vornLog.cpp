/*
 * Keeps the threshold in one function-local atomic. Each line is checked against it before
 * anything is built. untrustedLine() blanks control bytes and then writes through line().
 */
#include "foundation/vornLog.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int>& thresholdValue() {
    // Initialized on first use, so a line written during static initialization already sees
    // kDebug.
    static std::atomic<int> value{static_cast<int>(vornLog::Level::kDebug)};
    return value;
}

}  // namespace

void vornLog::setThreshold(Level level) {
    // Relaxed ordering is enough, because the threshold guards no other data.
    thresholdValue().store(static_cast<int>(level), std::memory_order_relaxed);
}

vornLog::Level vornLog::threshold() {
    return static_cast<Level>(thresholdValue().load(std::memory_order_relaxed));
}

bool vornLog::enabled(Level level) {
    // Lower numbers are more severe: with kWarning (1), kError (0) and kWarning pass, but kInfo
    // (2) does not.
    return static_cast<int>(level) <= thresholdValue().load(std::memory_order_relaxed);
}

void vornLog::line(Level level, const std::string& text) {
    if (!enabled(level)) return;
    // The line end is appended to a copy so that one fwrite carries the whole line.
    std::string out = text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void vornLog::untrustedLine(Level level, const std::string& text) {
    if (!enabled(level)) return;
    std::string plain = text;
    for (char& c : plain) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Tab and newline become blanks as well. Bytes from 0x80 up are kept, so UTF-8 passes
        // through.
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    line(level, plain);
}

bool vornLog::levelFromName(const std::string& name, Level& level) {
    static const struct {
        const char* name;
        Level level;
    } kNames[] = {{"error", Level::kError}, {"warning", Level::kWarning}, {"info", Level::kInfo}, {"debug", Level::kDebug}};
    for (const auto& each : kNames) {
        // The match is exact and case-sensitive: "Error" returns false and leaves `level`
        // untouched.
        if (name == each.name) {
            level = each.level;
            return true;
        }
    }
    return false;
}
