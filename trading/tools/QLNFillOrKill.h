// QLNFillOrKill: cancel the unmatched remainder of a bet a set number of
// seconds after its placement was reported. The tool order's fill-or-kill test
// (QLNOrder::isFillOrKillConditionMet) and the background loop's sweep use it.
// The bet reader turns 0 and negative seconds into the exchange's own
// fill-or-kill time in force and switches the record off.
//
// JSON: asJson writes { "active": 0 } when inactive and not forced, otherwise
// "active" bare and "seconds" quoted. fromJson resets the record and answers
// true only after exactly two known members ("active", "seconds").
//
// A plain value type without a lock; its holder serialises access.
#pragma once

#include <string>

class vornXMLNodeIterator;

class QLNFillOrKill {
public:
    QLNFillOrKill() = default;

    // Inactive, 0 seconds.
    void clear() { *this = QLNFillOrKill(); }

    std::string asJson(bool forced) const;
    bool fromJson(vornXMLNodeIterator& it);

    bool active() const { return active_; }
    void active(bool on) { active_ = on; }
    int seconds() const { return seconds_; }
    void seconds(int value) { seconds_ = value; }

private:
    bool active_ = false;
    int seconds_ = 0;
};
