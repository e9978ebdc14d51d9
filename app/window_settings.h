#pragma once
// What the window takes from the sections of vemra.ini it only reads (settings/window_sections.h),
// where the command line did not set it already: the ports [Ports] maps, and the run's log,
// reply timeout and reply rules. A key that cannot be used is left out, and the text of the
// standard error box that says why goes to `refused`, for the window to show.

#include "app/Uvemra.h"
#include "serial/comm_target.h"
#include "settings/window_sections.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vemra {

// [Ports] COMn=TARGET: a port mapped to a device path (relative to `folder`, the program's) or a
// network target, where --map did not map it. A key that is no port name, a port given twice and
// a target that is wrong are each left out.
PortMap portsFromSettings(const SectionLines& ports, const std::filesystem::path& folder,
                          const PortMap& fromOptions, const std::string& settingsFile,
                          std::vector<std::string>& refused);

// [Log] File= and ReplyTimeout=, [Reply] Prompt= and Strict=, [Expect] INFO= ... into the
// session of `setup`, where the command line did not set them: with them the run's setup is
// complete. A log that cannot be opened (its message first), or a rule that is wrong, is left
// out.
void takeRunSettings(const WindowSections& sections, const WindowSetup& setup,
                     const std::filesystem::path& folder, const std::string& settingsFile,
                     std::vector<std::string>& refused);

// The [Expect] keys, one per command, in the command table's order.
std::vector<std::string_view> expectKeys();

} // namespace vemra
