/*
 * Gathers the window's value texts by sending one list of section queries through a single pass
 * over the settings file and picking the answers apart by position and key.
 */
#include "settings/window_sections.h"

#include "settings/settings.h"

namespace vemra {

WindowSections readWindowSections(const std::string& settingsFile,
                                  const std::vector<std::string_view>& commandNames) {
    // The answers are taken by index below, so a query put in between these moves the later ones.
    const std::vector<SectionQuery> queries = {
        {kLogSection, {kLogFileKey, kReplyTimeoutKey}},
        {kReplySection, {kPromptKey, kStrictKey}},
        {kExpectSection, commandNames},
        {kPortsSection, {}, kMostPortKeys},
    };
    // A cut path still gives one empty answer per query, so the indexes up to read[3] hold.
    const std::vector<SectionLines> read = readSettingsSections(settingsFile, queries);
    WindowSections sections{.logFile = valueOf(read[0], kLogFileKey),
                            .replyTimeout = valueOf(read[0], kReplyTimeoutKey),
                            .prompt = valueOf(read[1], kPromptKey),
                            .strict = valueOf(read[1], kStrictKey),
                            .expect = {},
                            .ports = read[3]};
    for (const std::string_view name : commandNames)
        sections.expect.push_back(valueOf(read[2], name));
    return sections;
}

std::string readLanguageText(const std::string& settingsFile) {
    return readSettingsText(settingsFile, kWindowSection, kLanguageKey);
}

} // namespace vemra
