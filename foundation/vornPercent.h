// vornPercent: the program's one percent-encoder and one percent-decoder.
//
// Every place that writes or reads "%XX" escapes (form bodies, request targets,
// the cloud's path segments, the settings file, the engine stand-in's URI
// helpers, file URLs, the pages' path segments) calls these two functions with
// a named rule: the set of bytes kept as they are, and the handful of choices
// in which the callers' formats differ. A rule that a stored file or a peer
// relies on is a named constant here, next to the helper, so it cannot drift.
//
// Encoding writes upper-case hexadecimal digits. Decoding reads either case.
// Both are pure functions of their arguments; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

// The bytes an encoding keeps as they stand; every other byte becomes "%XX".
class vornPercentKeep {
public:
    // Keeps nothing.
    constexpr vornPercentKeep() : keep_{} {}
    // Keeps ASCII letters and digits plus the bytes of `extra`.
    static constexpr vornPercentKeep alphanumericAnd(std::string_view extra) {
        vornPercentKeep set;
        for (int c = '0'; c <= '9'; ++c) set.keep_[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) set.keep_[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) set.keep_[c] = true;
        for (char c : extra) set.keep_[static_cast<unsigned char>(c)] = true;
        return set;
    }
    // Keeps every byte but those of `escaped`, the control characters below 0x20
    // and DEL; bytes from 0x80 up are kept when `keepHighBytes`.
    static constexpr vornPercentKeep allBut(std::string_view escaped, bool keepHighBytes) {
        vornPercentKeep set;
        for (int c = 0x21; c < 0x7f; ++c) set.keep_[c] = true;
        set.keep_[' '] = true;
        if (keepHighBytes) {
            for (int c = 0x80; c < 0x100; ++c) set.keep_[c] = true;
        }
        for (char c : escaped) set.keep_[static_cast<unsigned char>(c)] = false;
        return set;
    }
    constexpr bool keeps(unsigned char c) const { return keep_[c]; }

private:
    std::array<bool, 256> keep_;
};

// One encoding rule: the bytes kept, and whether a space becomes "+" (form
// bodies) rather than "%20".
struct vornPercentRule {
    vornPercentKeep keep;
    bool spaceAsPlus = false;
};

// The named rules of the program's callers.
namespace vornPercentRules {
// application/x-www-form-urlencoded bodies and query values (the exchange's
// login form among them): letters, digits and _$-.!*'(), kept; space is "+".
inline constexpr vornPercentRule kForm{vornPercentKeep::alphanumericAnd("_$-.!*'(),"), true};
// A URI component as the browser engine's helper encodes it: letters, digits
// and -_.!~*'() kept; a space is "+" only when the caller asks for it.
inline constexpr vornPercentKeep kEngineURIKeep = vornPercentKeep::alphanumericAnd("-_.!~*'()");
// One path segment of the cloud's REST paths: the unreserved characters of
// RFC 3986. `kPathSegmentNoDot` is for a segment of dots only, whose dots must
// be escaped so that the segment cannot mean "this" or "the parent" folder.
inline constexpr vornPercentRule kPathSegment{vornPercentKeep::alphanumericAnd("-_~."), false};
inline constexpr vornPercentRule kPathSegmentNoDot{vornPercentKeep::alphanumericAnd("-_~"), false};
// A request target as written on the request line: only what could break the
// line (control characters, blanks, bytes from 0x7f up) is escaped; a "%"
// already there is kept, so a target that is already encoded stays as it is.
inline constexpr vornPercentRule kRequestTarget{vornPercentKeep::allBut(" ", false), false};
// Values of the settings file ("key%=value" lines): "%", "=", ",", a space,
// control characters and DEL are escaped, every other byte (UTF-8 too) kept,
// so older builds read plain values unchanged.
inline constexpr vornPercentRule kSettingsValue{vornPercentKeep::allBut("%=, ", true), false};
}  // namespace vornPercentRules

// `text` with every byte the rule does not keep written as "%XX".
std::string vornPercentEncode(std::string_view text, const vornPercentRule& rule);
// The same, appended to `out`.
void vornPercentEncodeAppend(std::string& out, std::string_view text, const vornPercentRule& rule);

// Choices of a decoding, combined with "|".
enum vornPercentDecodeFlags : unsigned {
    // "%" and two hexadecimal digits become that byte; any other "%" is kept as
    // it stands; every other byte stands for itself.
    kPercentLenient = 0,
    // "+" is a space (form bodies and query values).
    kPercentPlusIsSpace = 1u << 0,
    // A "%" not followed by two hexadecimal digits fails the decoding.
    kPercentStrict = 1u << 1,
    // An escaped NUL ("%00") fails the decoding.
    kPercentNulFails = 1u << 2,
    // An escaped NUL, or a NUL byte in the text, ends the text (what precedes it
    // is the result).
    kPercentNulEnds = 1u << 3,
};

// Decodes `text` into `out` (cleared first) under `flags`. False only for a
// failure a flag asks for (kPercentStrict, kPercentNulFails); `out` is then
// unspecified.
bool vornPercentDecode(std::string_view text, std::string& out, unsigned flags);
