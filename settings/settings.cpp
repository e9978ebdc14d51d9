#include "settings.h"

#include "base/errors.h"
#include "base/short_string.h"
#include "ini_file.h"
#include "profile.h"

namespace vemra {

namespace {

// A path whose file name was cut to keep it within 255 characters names some other file (in the
// worst case the executable itself): it is never read or written.
bool namesTheSettingsFile(std::string_view path) {
    return path.ends_with(SettingsFileName) &&
           (path.size() == SettingsFileName.size() ||
            path[path.size() - SettingsFileName.size() - 1] == '/');
}

std::int32_t read(const std::string& path, const SettingsKey& setting) {
    if (!namesTheSettingsFile(path))
        return setting.defaultValue;
    return TIniFile(path).ReadInteger(setting.section, setting.key, setting.defaultValue);
}

void write(const std::string& path, const SettingsKey& setting, std::int32_t value) {
    if (!namesTheSettingsFile(path))
        throw Exception("Unable to write to " + path);
    TIniFile(path).WriteInteger(setting.section, setting.key, value);
}

} // namespace

std::string settingsPath(std::string_view executablePath) {
    const auto slash = executablePath.rfind('/');
    std::string path(slash == std::string_view::npos ? std::string_view()
                                                     : executablePath.substr(0, slash + 1));
    path += SettingsFileName;
    return std::string(utf8Prefix(path));
}

void loadSettings(const std::string& path, SettingsTarget& target) {
    // Conversions to the narrower types keep the low bits (modulo 2^16), with no range test.
    target.setLeft(static_cast<std::int16_t>(read(path, LeftSetting)));
    target.setTop(static_cast<std::int16_t>(read(path, TopSetting)));
    target.setComNumber(static_cast<std::uint16_t>(read(path, ComSetting)));
    target.setBaud(read(path, SpeedSetting));
}

std::string readSettingsText(const std::string& path, std::string_view section,
                             std::string_view key) {
    return namesTheSettingsFile(path) ? readProfileString(section, key, path) : std::string();
}

std::vector<SectionLines> readSettingsSections(const std::string& path,
                                               const std::vector<SectionQuery>& queries) {
    return namesTheSettingsFile(path) ? readProfileSections(queries, path)
                                      : std::vector<SectionLines>(queries.size());
}

void saveWindowPosition(const std::string& path, std::int16_t left, std::int16_t top) {
    write(path, LeftSetting, left);
    write(path, TopSetting, top);
}

} // namespace vemra
