#pragma once
// The sections of the settings file that the window program only reads and never writes, as
// their value texts; what they mean is the window's to say (app/window_sections.h).
// - [Log] File= and ReplyTimeout=, [Reply] Prompt= and Strict=, [Expect] NAME= per command and
//   [Ports] COMn=, read in one pass over the file as the window first shows.
// - [Window] Language=, read as the program starts, before any window is made.
// Keys match in any letter case, and the first of a key's lines is the one read, as everywhere
// in the file (profile.h). A path that was cut reads as no file (settings.h).

#include "settings/profile.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

inline constexpr std::string_view kLogSection = "Log";
inline constexpr std::string_view kLogFileKey = "File";
inline constexpr std::string_view kReplyTimeoutKey = "ReplyTimeout";
inline constexpr std::string_view kReplySection = "Reply";
inline constexpr std::string_view kPromptKey = "Prompt";
inline constexpr std::string_view kStrictKey = "Strict";
inline constexpr std::string_view kExpectSection = "Expect"; // a key per command, by its name
inline constexpr std::string_view kPortsSection = "Ports";   // COMn=TARGET
inline constexpr std::string_view kWindowSection = "Window";
inline constexpr std::string_view kLanguageKey = "Language";

// More [Ports] lines than ports anyone maps; the rest of a section that long is not read.
inline constexpr std::size_t kMostPortKeys = 256;

struct WindowSections {
    std::string logFile;
    std::string replyTimeout;
    std::string prompt;
    std::string strict;
    // [Expect]: per name asked for, in that order, its text (empty: none).
    std::vector<std::string> expect;
    // [Ports]: its key lines in the order of the file, each key as often as it is given.
    SectionLines ports;
};

// The sections as the window first shows, [Expect] for the commands `commandNames`.
WindowSections readWindowSections(const std::string& settingsFile,
                                  const std::vector<std::string_view>& commandNames);

// [Window] Language=.
std::string readLanguageText(const std::string& settingsFile);

} // namespace vemra
