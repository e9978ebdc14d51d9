/*
 * Judges a run from its counts and puts the judgement into words. verdictsOf() lists the verdicts
 * that apply in a fixed order, and the first of them is the run's main verdict, so moving a check
 * there changes what verdictOf() returns. verdictText() gives a general sentence for a verdict,
 * while reasonText() adds the counts and falls back on that sentence where it has none to add.
 */
#include "logformat/soak_verdict.h"

#include "logformat/log_format.h"

namespace vemra::soak {

namespace {

// "1 silent command", "7 silent commands".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace

std::vector<Verdict> verdictsOf(const RunOutcome& outcome) {
    // Bad options stand alone: no other field is looked at.
    if (outcome.badOptions)
        return {Verdict::BadOptions};
    std::vector<Verdict> verdicts;
    // A port that did not open hides the lack of sent commands, so the two are not listed
    // together.
    if (!outcome.portOpenedAtStart)
        verdicts.push_back(Verdict::PortNotOpened);
    else if (outcome.sent == 0)
        verdicts.push_back(Verdict::NothingSent);
    // With the reply check on, one silent command is enough, and so is having no answers, or only
    // answers cut by the run's end. With 3 sent, 0 silent and 2 answered, a cut of 2 gives this
    // verdict and a cut of 1 does not. A run that sent nothing is kept out, since its answered
    // count of 0 would match.
    if (outcome.replyCheck && outcome.sent > 0 &&
        (outcome.silent > 0 || outcome.answered == 0 || outcome.answered == outcome.cut))
        verdicts.push_back(Verdict::Silent);
    if (outcome.notSent > 0)
        verdicts.push_back(Verdict::NotSent);
    if (outcome.replyCheck && outcome.judgesText && outcome.bad > 0)
        verdicts.push_back(Verdict::BadReplies);
    if (outcome.replyCheck && outcome.strict && outcome.lineErrors > 0)
        verdicts.push_back(Verdict::LineErrors);
    if (!outcome.recordLost.empty())
        verdicts.push_back(Verdict::RecordNotWhole);
    // Answered is given only when nothing else applies. It also keeps the list from being empty,
    // which verdictOf() needs, as front() on an empty vector is undefined.
    if (verdicts.empty())
        verdicts.push_back(Verdict::Answered);
    return verdicts;
}

Verdict verdictOf(const RunOutcome& outcome) {
    return verdictsOf(outcome).front();
}

// Every result is a view of a string literal, so it stays valid after the outcome is gone.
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
        // Follows the conditions of verdictsOf(): once silent commands are ruled out, a Silent
        // verdict with answers above 0 means that all of them were cut.
        return outcome.silent > 0     ? "at least one command was silent"
               : outcome.answered > 0 ? "not one reply was judged whole"
                                      : "not one command that went out was answered";
    case Verdict::BadReplies:
        return "at least one reply was wrong, garbled or incomplete";
    case Verdict::LineErrors:
        return "the device counted line errors (--strict)";
    case Verdict::NotSent:
        return "at least one command could not be sent";
    case Verdict::RecordNotWhole:
        return "the run's record is not whole";
    case Verdict::NothingSent:
        break;
    }
    return "not one command went out";
}

std::string reasonText(Verdict verdict, const RunOutcome& outcome) {
    switch (verdict) {
    case Verdict::Silent:
        if (outcome.silent > 0)
            return counted(outcome.silent, "silent command", "silent commands");
        // A cut of 2 reads "(2 were cut by the run's end)", a cut of 1 "(1 was cut by the run's
        // end)".
        if (outcome.answered > 0)
            return "not one reply was judged whole (" + counted(outcome.cut, "was", "were") +
                   " cut by the run's end)";
        // With no answers there is no count to give, so the general sentence after the switch is
        // used.
        break;
    case Verdict::NotSent: {
        std::string text =
            counted(outcome.notSent, "command could not be sent", "commands could not be sent");
        // Without an outage the bracket is left out, and one unsent command reads just "1 command
        // could not be sent".
        if (outcome.outages > 0)
            text += " (port away " + logformat::awayText(outcome.away, outcome.outages) + ")";
        return text;
    }
    case Verdict::BadReplies:
        return counted(outcome.bad, "reply was wrong, garbled or incomplete",
                       "replies were wrong, garbled or incomplete");
    case Verdict::LineErrors:
        return "the device counted " + counted(outcome.lineErrors, "line error", "line errors") +
               " (--strict)";
    case Verdict::RecordNotWhole: {
        std::string text = "the run's record is not whole: ";
        // Each entry after the first is preceded by " and ", so three entries read "A and B and
        // C".
        for (std::size_t i = 0; i < outcome.recordLost.size(); ++i)
            text += (i == 0 ? "" : " and ") + outcome.recordLost[i];
        return text;
    }
    case Verdict::Answered:
    case Verdict::PortNotOpened:
    case Verdict::BadOptions:
    case Verdict::NothingSent:
        break;
    }
    return std::string(verdictText(verdict, outcome));
}

std::vector<std::string> reasonsOf(const RunOutcome& outcome) {
    std::vector<std::string> reasons;
    // The reasons keep the order of the verdicts, so the first one belongs to the verdict that
    // verdictOf() returns.
    for (const Verdict verdict : verdictsOf(outcome))
        reasons.push_back(reasonText(verdict, outcome));
    return reasons;
}

} // namespace vemra::soak
