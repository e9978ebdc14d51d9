/*
 * Judges a run's counts by returning at the first test that fits, so the order of the tests is the
 * precedence, then words the verdict from the same outcome.
 */
#include "soak/soak_verdict.h"

namespace vemra::soak {

Verdict verdictOf(const RunOutcome& outcome) noexcept {
    if (outcome.badOptions)
        return Verdict::BadOptions;
    if (!outcome.portOpenedAtStart)
        return Verdict::PortNotOpened;
    // Stands before the reply check's test, so a run that sent nothing fails even with the check
    // off.
    if (outcome.sent == 0)
        return Verdict::NothingSent;
    if (!outcome.replyCheck)
        return Verdict::Answered;
    // Sent 5, answered 4, silent 0 passes, with one command still open; sent 1 with both others 0
    // is Silent.
    if (outcome.silent > 0 || outcome.answered == 0)
        return Verdict::Silent;
    if (outcome.judgesText && outcome.bad > 0)
        return Verdict::BadReplies;
    if (outcome.strict && outcome.lineErrors > 0)
        return Verdict::LineErrors;
    return Verdict::Answered;
}

std::string_view verdictText(Verdict verdict, const RunOutcome& outcome) noexcept {
    switch (verdict) {
    case Verdict::Answered:
        if (!outcome.replyCheck)
            return "commands went out (the reply check was off)";
        return outcome.judgesText ? "every command that went out was answered, and every reply "
                                    "was as it should be"
                                  : "every command that went out was answered";
    case Verdict::PortNotOpened:
        return "the port could not be opened when the run began";
    case Verdict::BadOptions:
        return "bad options";
    case Verdict::Silent:
        return outcome.silent > 0 ? "at least one command was silent"
                                  : "not one command that went out was answered";
    case Verdict::BadReplies:
        return "at least one reply was wrong, garbled or incomplete";
    case Verdict::LineErrors:
        return "the device counted line errors (--strict)";
    // Leaves the switch for the last return, which also serves a value outside the enumerators.
    case Verdict::NothingSent:
        break;
    }
    return "not one command went out";
}

} // namespace vemra::soak
