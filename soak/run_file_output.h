#pragma once
// A run output kept in a file replaced whole at every write, so that whoever reads it (CI,
// node_exporter) sees the last one or the one before, never a mix: a temporary beside it,
// synced and renamed over it (base/atomic_file.h). A file made here gets kRunFileMode
// whatever the umask (node_exporter's user must read the metrics); one that is there keeps its
// own. A write that fails is told once, until one succeeds again, and the file is lost for the
// verdict meanwhile.

#include "soak/run_output.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vemra::soak {

// Run files are for others to read: CI's collector, node_exporter's user.
inline constexpr mode_t kRunFileMode = 0644;

// True once `contents` are in place at `path`.
bool replaceRunFile(const std::string& path, std::string_view contents, mode_t mode);

class RunFileOutput : public RunOutput {
public:
    // `what` names the file in the failure's message ("the JUnit report"), `lostAs` in the
    // verdict's ("the JUnit report", "the metrics").
    RunFileOutput(std::string path, std::function<void(const std::string&)> tell,
                  std::string_view what, std::string_view lostAs);

    void write(const RunMoment& moment) final;
    std::vector<std::string> lost(const Session& session) const final;

    // The file's whole text as the run stands.
    virtual std::string text(const RunMoment& moment) const = 0;

private:
    std::string path_;
    std::function<void(const std::string&)> tell_;
    std::string what_;
    std::string lostAs_;
    std::optional<std::string> failing_; // why the last write failed
};

// A run file that a shelf keeps as one for all its bays (--junit, --metrics): a part of each bay,
// told of that bay's events, and the whole made of the parts in the bays' order.
class ShelfFileOutput : public RunFileOutput {
public:
    ShelfFileOutput(std::string path, std::function<void(const std::string&)> tell,
                    std::string_view what, std::string_view lostAs, ShelfBays bays)
        : RunFileOutput(std::move(path), std::move(tell), what, lostAs)
        , bays_(std::move(bays)) {}

    // The part of the bay `setup` describes, to be told of that bay's events; the bays are added
    // in the order ShelfBays gives them.
    virtual RunListener& addBay(const RunFileSetup& setup) = 0;

    std::string text(const RunMoment&) const final {
        return shelfText(bays_(), std::chrono::steady_clock::now() - started_);
    }

protected:
    // The whole file: `bays` as they stand, `length` since the shelf began.
    virtual std::string shelfText(std::span<const BayMoment> bays,
                                  std::chrono::nanoseconds length) const = 0;

private:
    ShelfBays bays_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace vemra::soak
