#pragma once
// The session log's lines, made from the run's events. Plain UTF-8 text for people, one event a
// line. Each line starts with the local date and time of its event's beginning, to the
// millisecond, and, where the event concerns a port, the port:
//   2026-12-22 06:38:30.331 COM2 > HELP
//   2026-12-22 06:38:30.402 COM2 < HELP: INFO ERRORS SETS HELP
//   2026-12-22 06:38:31.020 COM2 > typed: привет
//   2026-12-22 06:38:34.331 COM2 ! no reply to HELP within 2.0 s
//   2026-12-22 06:38:35.000 = COM2 speed 300
// Received and typed bytes are gathered into lines (log_text.h) and written as log text in the
// run's code page. Lines are given out in the order their events end; a received line ends at
// its LF or after 0.5 s of quiet, so a command that goes out while a reply line is still open
// is written before it. The formatter is pure: every event carries its times.

#include "logformat/log_format.h"
#include "logformat/log_text.h"
#include "logformat/log_timestamp.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vemra {

class SessionLogFormatter {
public:
    explicit SessionLogFormatter(CodePage page) noexcept
        : page_(page) {}

    // A whole line of `text` about `port` (empty: no port).
    void line(WallTime began, SteadyTime steady, std::string_view port, std::string_view text,
              std::string& out);
    void received(WallTime wall, SteadyTime steady, std::string_view port,
                  std::span<const std::uint8_t> bytes, std::string& out);
    void typed(WallTime wall, SteadyTime steady, std::string_view port,
               std::span<const std::uint8_t> bytes, std::string& out);

    // Gives out the gathered lines that have been quiet for long enough by `now`.
    void expire(SteadyTime now, std::string& out);
    // Gives out every gathered line (a port closed, the run ended).
    void finish(std::string& out);
    // When a gathered line will be quiet for long enough; nothing while none is open.
    std::optional<SteadyTime> nextDeadline() const noexcept;

private:
    // Received or typed bytes: their gatherer, the port of the open line, and the line's mark.
    struct Stream {
        LineGatherer gatherer;
        std::string_view marker;
        std::string port;
    };

    void feed(Stream& stream, WallTime wall, SteadyTime steady, std::string_view port,
              std::span<const std::uint8_t> bytes, std::string& out);
    LineGatherer::Emit into(const Stream& stream, std::string& out);
    void startLine(std::string& out, WallTime began, std::string_view port);

    CodePage page_;
    LocalTimestamps timestamps_;
    Stream received_{LineGatherer::forReceived(), logformat::kReceivedPrefix, {}};
    Stream typed_{LineGatherer::forTyped(), logformat::kTypedPrefix, {}};
};

} // namespace vemra
