#pragma once
// A report file replaced whole at every write, so that whoever reads it (CI, node_exporter) sees
// the last one or the one before, never a mix: a temporary beside it, synced and renamed over
// it (settings/atomic_file.h). A file made here gets `mode` whatever the umask (node_exporter's
// user must read the metrics); one that is there keeps its own.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace vemra::soak {

// True once `contents` are in place at `path`.
bool replaceReport(const std::string& path, std::string_view contents, mode_t mode);

} // namespace vemra::soak
