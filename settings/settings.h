#pragma once
// The program's settings: the window position and the serial port's number and speed, kept in
// "vemra.ini" beside the executable.
//
// How this works:
// - settingsPath() builds the file's path from the executable's path, afresh for every load
//   and every save: the directory part (up to and including the last "/"; empty when there is
//   none) followed by SettingsFileName, the whole cut to 255 characters. The executable's path
//   is at most 255 characters, so the directory stays whole and only the file name can be cut.
//   A cut path names some other file, perhaps the executable itself: the load then gives the
//   defaults without reading it, and the save fails without writing it.
// - loadSettings() is the start of the main window's show handler. It reads the four values in
//   table order, each through a fresh settings object and file access, and hands each one to
//   the target before the next is read: Left and Top cut to their low 16 bits as signed
//   numbers, Com to its low 16 bits as an unsigned number, Speed whole. No range is checked.
//   A value that is missing or not an integer gives its default. An exception thrown by a
//   setter leaves the load at once; the later values are neither read nor applied.
// - saveWindowPosition() is the whole of the destroy handler. It writes Left and then Top as
//   decimal text; a failed write throws Exception "Unable to write to <path>", and after a
//   failed Left the Top is not attempted. Nothing else in the file changes; the ComPort section
//   is never written.

#include "settings/profile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

inline constexpr std::string_view SettingsFileName = "vemra.ini";

// One value of the settings file.
struct SettingsKey {
    std::string_view section;
    std::string_view key;
    std::int32_t defaultValue;
};

inline constexpr SettingsKey LeftSetting{"WindowPosition", "Left", 100};
inline constexpr SettingsKey TopSetting{"WindowPosition", "Top", 100};
inline constexpr SettingsKey ComSetting{"ComPort", "Com", 2};
inline constexpr SettingsKey SpeedSetting{"ComPort", "Speed", 300};

// The settings file's path for the executable at `executablePath`.
std::string settingsPath(std::string_view executablePath);

// What the load sets: the main window's edges and the serial port's number and speed. Any of
// these may throw; the exception passes out of loadSettings.
class SettingsTarget {
public:
    virtual ~SettingsTarget() = default;
    virtual void setLeft(std::int16_t left) = 0;
    virtual void setTop(std::int16_t top) = 0;
    virtual void setComNumber(std::uint16_t comNumber) = 0;
    virtual void setBaud(std::int32_t baud) = 0;
};

// Reads Left, Top, Com and Speed from the file at `path` and applies each to `target` in turn.
void loadSettings(const std::string& path, SettingsTarget& target);

// A value text of the file at `path`, read as the program's own values are: the empty text when
// the path was cut and names some other file.
std::string readSettingsText(const std::string& path, std::string_view section,
                             std::string_view key);

// Sections of the file at `path`, read in one pass (readProfileSections); none when the path was
// cut.
std::vector<SectionLines> readSettingsSections(const std::string& path,
                                               const std::vector<SectionQuery>& queries);

// Writes Left and then Top to the file at `path`; throws Exception "Unable to write to <path>".
void saveWindowPosition(const std::string& path, std::int16_t left, std::int16_t top);

} // namespace vemra
