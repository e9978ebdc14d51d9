/*
 * Fills in from the settings file what the command line left open, for the port map and for the
 * session. Values from the options are checked first and win. Entries that are refused add a
 * message to the caller's list while the remaining ones still take effect, so one bad line does
 * not stop the others.
 */
#include "app/window_settings.h"

#include "exercise/command_table.h"
#include "exercise/run_options.h"
#include "exercise/session.h"
#include "serial/comm_port_name.h"

#include <map>
#include <utility>

namespace vemra {

namespace {

// The box's text for a key of the settings file at `path` that is left out, and why.
std::string leftOutText(std::string_view section, std::string_view key, const std::string& path,
                        const std::string& why) {
    return "[" + std::string(section) + "] " + std::string(key) + "= in " + path +
           " is left out: " + why;
}

// The reply rules of the settings file where the command line gave none.
ReplyRules replyRulesFrom(const WindowSections& sections, const Session& session,
                          const std::string& settingsFile, std::vector<std::string>& refused) {
    // The session's rules so far are the command line's, and each one given there wins.
    ReplyRules rules = session.replyRules();
    const auto leftOut = [&](std::string_view section, std::string_view key,
                             const std::string& why) {
        refused.push_back(leftOutText(section, key, settingsFile, why));
    };
    // An empty prompt text counts as not set, so a failure to parse it is not reported.
    if (!rules.prompt) {
        auto prompt = promptFromText(sections.prompt, session.codePage());
        if (auto* bytes = std::get_if<std::string>(&prompt))
            rules.prompt = std::move(*bytes);
        else if (!sections.prompt.empty())
            leftOut(kReplySection, kPromptKey, std::get<RuleError>(prompt).message);
    }
    // The file can switch strict on but cannot switch off what the command line set.
    rules.strict = rules.strict || sections.strict == "1";
    // The file's texts are indexed by table row, the patterns by the row's command value, so the
    // two indexes must not be swapped.
    for (std::size_t row = 0; row < kCommandCount; ++row) {
        const CommandRow& entry = CommandTable[row];
        const std::string& text = sections.expect[row];
        if (rules.patterns[entry.command] || text.empty())
            continue;
        auto pattern = patternFromText(text);
        if (auto* compiled = std::get_if<ReplyPattern>(&pattern))
            rules.patterns[entry.command] = std::move(*compiled);
        else
            leftOut(kExpectSection, entry.text, std::get<RuleError>(pattern).message);
    }
    return rules;
}

} // namespace

// The order matters: replyRulesFrom reads the `expect` texts by the same row numbers.
std::vector<std::string_view> expectKeys() {
    std::vector<std::string_view> keys;
    for (const CommandRow& entry : CommandTable)
        keys.push_back(entry.text);
    return keys;
}

PortMap portsFromSettings(const SectionLines& ports, const std::filesystem::path& folder,
                          const PortMap& fromOptions, const std::string& settingsFile,
                          std::vector<std::string>& refused) {
    const auto leftOut = [&](const std::string& key, const std::string& why) {
        refused.push_back(leftOutText(kPortsSection, key, settingsFile, why));
    };
    // Counted by port number before any line is used, so that a repeated port is known at its
    // first line.
    std::map<std::uint16_t, int> seen;
    for (const auto& [key, text] : ports) {
        if (const auto number = portNumberFrom(key))
            ++seen[*number];
    }
    PortMap mapped;
    for (const auto& [key, text] : ports) {
        const auto number = portNumberFrom(key);
        if (!number) {
            leftOut(key, "it is no port name such as COM2");
            continue;
        }
        // Taking the count leaves 0 behind. For a port on two lines, the first line reads 2 and
        // reports it, the second reads 0 and is skipped, so there is one message and neither line
        // is mapped.
        const int times = std::exchange(seen[*number], 0);
        if (times == 0)
            continue; // said already
        if (times > 1) {
            leftOut(key, "the port is mapped " + std::to_string(times) + " times");
            continue;
        }
        // Tested before the target is parsed, so a wrong target for a port the options already map
        // gives no message.
        if (text.empty() || fromOptions.contains(*number))
            continue;
        auto target = parseTarget(text, folder);
        if (auto* error = std::get_if<std::string>(&target))
            leftOut(key, *error);
        else
            mapped[*number] = std::move(std::get<PortTarget>(target));
    }
    return mapped;
}

void takeRunSettings(const WindowSections& sections, const WindowSetup& setup,
                     const std::filesystem::path& folder, const std::string& settingsFile,
                     std::vector<std::string>& refused) {
    Session& session = *setup.session;
    if (!setup.replyTimeoutFromOption) {
        // A text that yields no timeout falls back to the default without a message.
        const auto timeout = replyTimeoutFrom(sections.replyTimeout);
        session.setReplyTimeout(timeout.value_or(kDefaultReplyTimeout));
    }
    // The rules are built from those the session holds now, so the command line's must be set
    // before this call.
    session.setReplyRules(replyRulesFrom(sections, session, settingsFile, refused));
    if (setup.logFromOption || sections.logFile.empty())
        return;
    // An absolute log path replaces `folder` in this join; a relative one starts at it.
    const std::string logPath = (folder / sections.logFile).string();
    auto opened = openForAppending(logPath);
    // release() hands the descriptor over to the session, so `opened` does not close it on return.
    // A failure goes to the front of the list, ahead of the messages already gathered.
    if (auto* log = std::get_if<AppendFile>(&opened))
        session.setLog(log->fd.release(), log->path);
    else
        refused.insert(refused.begin(), "Unable to write to " + logPath);
}

} // namespace vemra
