// QLNReplyEnvelope: the one JSON reply shape of the request interface, built as
// text: "{ ", the members joined by ", ", " }". A member is "key": value, where
// a text value is quoted, a number bare, and an embedded JSON value (an object
// or array from a callee) inserted unchanged. The first member is "respCode";
// the operations add theirs in the order their replies list them.
//
// Every key and text value goes through the program's JSON escaper, which also
// turns bytes that are not well-formed UTF-8 into U+FFFD, so a reply stays valid
// JSON whatever a URL, a session token or an exchange text holds. An embedded value is the callee's
// responsibility; an empty one is written as null.
//
// Also the fixed replies: the plain success reply, the failure reply with its
// message, and the forced-upgrade reply of the version gate.
//
// A plain value type; no locks.
#pragma once

#include <string>

class QLNReplyEnvelope {
public:
    // The publisher's web site, named in the forced-upgrade text.
    static constexpr const char* kPublisherSite = "www.quillon.app";

    // An envelope whose first member is "respCode": code.
    explicit QLNReplyEnvelope(int respCode);

    QLNReplyEnvelope& text(const std::string& key, const std::string& value);
    QLNReplyEnvelope& number(const std::string& key, long value);
    QLNReplyEnvelope& json(const std::string& key, const std::string& value);
    // Members written by a callee ("key": value pairs without braces), appended
    // as they are; a text of blanks only adds nothing.
    QLNReplyEnvelope& members(const std::string& memberText);

    std::string str() const;

    // { "respCode": 0, "respMsg": "Success" }
    static std::string success();
    // { "respCode": -1001, "respMsg": message }
    static std::string failure(const std::string& message);
    // The version gate's refusal: -1001 with the upgrade text as "respMsg" and
    // "upgrade", and "forced" 1.
    static std::string forcedUpgrade();
    static std::string upgradeText();

private:
    void add(const std::string& member);
    // The text as a JSON string: escaped, well-formed UTF-8, in double quotes.
    static std::string quoted(const std::string& text);

    std::string body;
};
