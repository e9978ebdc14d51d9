/*
 * Puts a run file's text in place and remembers the last write's failure: write() sets or clears
 * failing_, and lost() turns it into the verdict's reason.
 */
#include "soak/run_file_output.h"

#include "base/atomic_file.h"
#include "logformat/log_format.h"

#include <cerrno>
#include <cstring>

namespace vemra::soak {

bool replaceRunFile(const std::string& path, std::string_view contents, mode_t mode) {
    return replaceFileAtomically(
        path, [&](const PieceWriter& put) { return put(contents); }, mode);
}

RunFileOutput::RunFileOutput(std::string path, std::function<void(const std::string&)> tell,
                             std::string_view what, std::string_view lostAs)
    : path_(std::move(path))
    , tell_(std::move(tell))
    , what_(what)
    , lostAs_(lostAs) {}

void RunFileOutput::write(const RunMoment& moment) {
    if (replaceRunFile(path_, text(moment), kRunFileMode)) {
        failing_.reset();
        return;
    }
    const std::string why =
        "cannot write " + logformat::outside(path_) + ": " + std::strerror(errno);
    // Must come before failing_ is set below: an empty failing_ marks the first failure of a
    // streak.
    if (!failing_)
        tell_(why + "; " + what_ + " is out of date");
    // Overwritten at each failure, so lost() gives the latest reason.
    failing_ = why;
}

std::vector<std::string> RunFileOutput::lost(const Session&) const {
    if (!failing_)
        return {};
    return {lostAs_ + " (" + *failing_ + ")"};
}

} // namespace vemra::soak
