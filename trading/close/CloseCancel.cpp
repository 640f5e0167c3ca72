/*
 * Moves one cancel record by one answer, purely, returning the new record and leaving the given
 * one as it was.
 */
#include "trading/close/CloseCancel.h"

namespace ledger {

CloseCancel CloseCancel::step(const CloseCancel& cancel, CancelAnswer answer, int64_t cents, bool anew) {
    // `anew` starts from an empty record, so a new close's tries count from zero.
    CloseCancel next = anew ? CloseCancel{} : cancel;
    switch (answer) {
        case CancelAnswer::Sending:
            next.sending = true;
            break;
        case CancelAnswer::Refused:
            next.sending = false;
            break;
        case CancelAnswer::Confirmed:
        case CancelAnswer::NoAnswer:
            next.sending = false;
            // Confirmed and NoAnswer each count as an answered try; StillLive at two tries then
            // Confirmed gives three tries, Settled.
            ++next.tries;
            if (answer == CancelAnswer::Confirmed) {
                next.outcome = Outcome::Settled;
                next.finalCents = cents;
            } else {
                next.outcome = Outcome::Unknown;
            }
            break;
        case CancelAnswer::ListedDone:
        case CancelAnswer::ListedLive:
            // A listing changes only an Unknown outcome; otherwise the record stays.
            if (next.outcome != Outcome::Unknown) break;
            next.outcome = answer == CancelAnswer::ListedDone ? Outcome::Settled : Outcome::StillLive;
            next.finalCents = cents;
            break;
    }
    return next;
}

}  // namespace ledger
