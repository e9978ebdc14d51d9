/*
 * Compares each reading with the one kept from before and reports the difference. opened() sets
 * the starting point and must run first for each opening of the port; reading() then moves it
 * forward. Counts and inputs are handled separately, as either may be absent.
 */
#include "exercise/line_watch.h"

namespace vemra {

namespace {

std::uint64_t grown(std::uint64_t now, std::uint64_t before) noexcept {
    // A count lower than before gives 0 instead of wrapping round to a huge unsigned number.
    return now > before ? now - before : 0;
}

} // namespace

void LineWatch::opened(std::optional<LineCounts> counts,
                       std::optional<ModemInputs> inputs) noexcept {
    countsErrors_ = counts.has_value();
    hasInputs_ = inputs.has_value();
    last_ = counts.value_or(LineCounts{});
    inputs_ = inputs.value_or(ModemInputs{});
}

LineChange LineWatch::reading(std::optional<LineCounts> counts,
                              std::optional<ModemInputs> inputs) noexcept {
    LineChange change;
    // Counts absent at the opening have no starting point, so later ones are ignored until
    // opened() runs again. If a single reading lacks them, last_ stays and the next difference
    // covers the gap.
    if (counts && countsErrors_) {
        const LineCounts delta{grown(counts->frame, last_.frame),
                               grown(counts->parity, last_.parity),
                               grown(counts->overrun, last_.overrun),
                               grown(counts->breaks, last_.breaks),
                               grown(counts->bufferOverrun, last_.bufferOverrun),
                               grown(counts->cts, last_.cts),
                               grown(counts->dsr, last_.dsr),
                               grown(counts->ri, last_.ri),
                               grown(counts->dcd, last_.dcd)};
        if (delta.errors() > 0) {
            LineCounts errors = delta;
            // The difference also holds modem transitions, which are reported apart from the
            // errors.
            errors.cts = errors.dsr = errors.ri = errors.dcd = 0;
            change.newErrors = errors;
        }
        change.transitions = LineCounts{};
        change.transitions.cts = delta.cts;
        change.transitions.dsr = delta.dsr;
        change.transitions.ri = delta.ri;
        change.transitions.dcd = delta.dcd;
        change.sinceOpen = *counts;
        last_ = *counts;
    }
    if (inputs && !hasInputs_) {
        // A port server tells its modem lines when it first notifies them, which may come
        // after the opening: from then on they are watched as a device's.
        hasInputs_ = true;
        inputs_ = *inputs;
        change.inputs = *inputs;
    } else if (inputs && hasInputs_) {
        // A line that dropped and came back between two readings looks the same in the inputs, but
        // its count has grown by 2, so the change is still reported.
        const bool moved = change.transitions.cts + change.transitions.dsr + change.transitions.ri +
                               change.transitions.dcd >
                           0;
        if (*inputs != inputs_ || moved)
            change.inputs = *inputs;
        inputs_ = *inputs;
    }
    return change;
}

} // namespace vemra
