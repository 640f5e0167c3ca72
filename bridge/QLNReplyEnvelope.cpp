#include "bridge/QLNReplyEnvelope.h"

#include "foundation/vornText.h"

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so that the reply is valid JSON whatever bytes a URL carried.
std::string wellFormed(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace

QLNReplyEnvelope::QLNReplyEnvelope(int respCode) {
    number("respCode", respCode);
}

void QLNReplyEnvelope::add(const std::string& member) {
    if (!body.empty()) body += ", ";
    body += member;
}

std::string QLNReplyEnvelope::quoted(const std::string& text) {
    return "\"" + vornJSONEscape(wellFormed(text)) + "\"";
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
    return QLNReplyEnvelope(-1001).text("respMsg", text).number("forced", 1).text("upgrade", text).str();
}
