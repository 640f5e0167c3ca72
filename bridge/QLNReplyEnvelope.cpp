/*
 * Builds a reply as text, member by member, into one body string. Each builder appends a "key":
 * value member through add and returns the envelope for chaining, and str wraps the body in
 * braces. The constructor writes respCode before anything else, so it is always the first member.
 * The fixed replies are short chains on a new envelope.
 */
#include "bridge/QLNReplyEnvelope.h"

#include "foundation/vornText.h"

QLNReplyEnvelope::QLNReplyEnvelope(int respCode) {
    number("respCode", respCode);
}

void QLNReplyEnvelope::add(const std::string& member) {
    // The separator goes only between members: adding "a" then "b" gives "a, b", and str then
    // gives "{ a, b }".
    if (!body.empty()) body += ", ";
    body += member;
}

std::string QLNReplyEnvelope::quoted(const std::string& text) {
    return "\"" + vornJSONEscape(text) + "\"";
}

QLNReplyEnvelope& QLNReplyEnvelope::text(const std::string& key, const std::string& value) {
    add(quoted(key) + ": " + quoted(value));
    return *this;
}

QLNReplyEnvelope& QLNReplyEnvelope::number(const std::string& key, long value) {
    add(quoted(key) + ": " + AsString(value, 10));
    return *this;
}

QLNReplyEnvelope& QLNReplyEnvelope::json(const std::string& key, const std::string& value) {
    add(quoted(key) + ": " + (value.empty() ? std::string("null") : value));
    return *this;
}

QLNReplyEnvelope& QLNReplyEnvelope::members(const std::string& memberText) {
    // Only spaces count as blank here; a text of tabs or newlines alone is appended as it is.
    if (memberText.find_first_not_of(" ") != std::string::npos) add(memberText);
    return *this;
}

std::string QLNReplyEnvelope::str() const {
    return "{ " + body + " }";
}

std::string QLNReplyEnvelope::success() {
    return QLNReplyEnvelope(0).text("respMsg", "Success").str();
}

std::string QLNReplyEnvelope::failure(const std::string& message) {
    return QLNReplyEnvelope(-1001).text("respMsg", message).str();
}

std::string QLNReplyEnvelope::upgradeText() {
    return std::string(
               "Betfair require that you download the latest version of Quillon. Please download and install "
               "now "
               "from ") +
           kPublisherSite + ".";
}

std::string QLNReplyEnvelope::forcedUpgrade() {
    const std::string text = upgradeText();
    // The upgrade text is built once and written twice, as respMsg and as upgrade, with forced
    // between them.
    return QLNReplyEnvelope(-1001).text("respMsg", text).number("forced", 1).text("upgrade", text).str();
}
