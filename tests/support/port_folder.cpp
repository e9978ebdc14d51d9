/*
 * Each plug makes a new pty in lines_ and points the COM links at it; unplugging swaps a link for
 * a dangling one and leaves the line open.
 */
#include "port_folder.h"

#include <string>
#include <system_error>

namespace vemra::test {

std::filesystem::path PortFolder::com(int number) const {
    return dir_ / ("COM" + std::to_string(number));
}

PtyPair& PortFolder::plug(std::initializer_list<int> numbers) {
    PtyPair& line = lines_.emplace_back();
    for (const int number : numbers)
        line.linkAs(com(number));
    return line;
}

void PortFolder::unplug(int number) const {
    std::error_code ignored;
    // Removed first, because create_symlink fails where the name exists.
    std::filesystem::remove(com(number), ignored);
    std::filesystem::create_symlink(dir_ / "unplugged", com(number));
}

} // namespace vemra::test
