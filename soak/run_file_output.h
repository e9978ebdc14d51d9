#pragma once
// A run output kept in a file replaced whole at every write, so that whoever reads it (CI,
// node_exporter) sees the last one or the one before, never a mix: a temporary beside it,
// synced and renamed over it (base/atomic_file.h). A file made here gets kRunFileMode
// whatever the umask (node_exporter's user must read the metrics); one that is there keeps its
// own. A write that fails is told once, until one succeeds again, and the file is lost for the
// verdict meanwhile.

#include "soak/run_output.h"

#include <optional>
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

} // namespace vemra::soak
