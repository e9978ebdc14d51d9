#pragma once
// Watching a port's line between readings: what the device counted since the last reading (its
// counts are since the port opened) and how its modem inputs changed. Pure: each reading is
// given, nothing is read here.

#include "base/line_state.h"

#include <optional>

namespace vemra {

struct LineChange {
    // Errors counted since the last reading, and since the port opened; only when there are new
    // ones.
    std::optional<LineCounts> newErrors;
    LineCounts sinceOpen;
    // The inputs now, when one of them changed (or went and came back) since the last reading,
    // and each one's transitions meanwhile.
    std::optional<ModemInputs> inputs;
    LineCounts transitions; // only the modem fields
};

class LineWatch {
public:
    // The port has opened: its first reading.
    void opened(std::optional<LineCounts> counts, std::optional<ModemInputs> inputs) noexcept;
    // A later reading; what changed since the one before. Inputs that the opening did not have
    // and a later reading has (a port server's first notification) count as changed.
    LineChange reading(std::optional<LineCounts> counts,
                       std::optional<ModemInputs> inputs) noexcept;

    bool countsErrors() const noexcept { return countsErrors_; }
    bool hasModemLines() const noexcept { return hasInputs_; }

private:
    bool countsErrors_ = false;
    bool hasInputs_ = false;
    LineCounts last_;
    ModemInputs inputs_;
};

} // namespace vemra
