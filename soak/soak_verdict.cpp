#include "soak/soak_verdict.h"

namespace vemra::soak {

Verdict verdictOf(const RunOutcome& outcome) noexcept {
    if (outcome.badOptions)
        return Verdict::BadOptions;
    if (!outcome.portOpenedAtStart)
        return Verdict::PortNotOpened;
    if (outcome.sent == 0)
        return Verdict::NothingSent;
    if (outcome.replyCheck && outcome.silent > 0)
        return Verdict::Silent;
    return Verdict::Answered;
}

std::string_view verdictText(Verdict verdict, bool replyCheck) noexcept {
    switch (verdict) {
    case Verdict::Answered:
        return replyCheck ? "every command that went out was answered"
                          : "commands went out (the reply check was off)";
    case Verdict::PortNotOpened:
        return "the port could not be opened when the run began";
    case Verdict::BadOptions:
        return "bad options";
    case Verdict::Silent:
        return "at least one command was silent";
    case Verdict::NothingSent:
        break;
    }
    return "not one command went out";
}

} // namespace vemra::soak
