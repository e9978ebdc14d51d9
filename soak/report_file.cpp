/*
 * Hands the contents to the atomic file writer as one piece and returns its result.
 */
#include "soak/report_file.h"

#include "base/atomic_file.h"

namespace vemra::soak {

bool replaceReport(const std::string& path, std::string_view contents, mode_t mode) {
    return replaceFileAtomically(
        path, [&](const PieceWriter& put) { return put(contents); }, mode);
}

} // namespace vemra::soak
