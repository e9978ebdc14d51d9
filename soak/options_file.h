#pragma once
// vemra-soak's options file (--options-file FILE): more options, written as on a command line
// and split into words as a shell splits them, so that a path with a blank survives:
//   # bay 1 of the shelf
//   --port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   --send HELP=4 --send INFO=10
//   --log "/var/log/vemra/bay 1.log"
// - Words are separated by blanks, tabs and line ends. '...' keeps everything inside as it is;
//   "..." too, but for a backslash before \ " $ ` or a line end; outside quotes a backslash
//   keeps the next character as it is, and a backslash at a line's end joins the lines.
// - A word that starts with # begins a comment to the end of its line.
// - Nothing is expanded: $, ~, * and ` are characters like any other.
// - The file's words take the place of --options-file FILE on the command line, and are then
//   checked as any option is (one given both there and in the file is given twice).

#include <QStringList>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vemra::soak {

// The words of `text`, or what is wrong with it ("line 3: the quote opened here is not
// closed").
std::variant<std::vector<std::string>, std::string> shellWords(std::string_view text);

// The words of each line of `text` that has any, with the number of the line they begin on: a
// line ends at a line end outside quotes that no backslash joins to the next.
struct WordLine {
    int line = 0;
    std::vector<std::string> words;
};
std::variant<std::vector<WordLine>, std::string> shellLines(std::string_view text);

// The lines of the shelf file at `path` (--shelf FILE: one bay's options a line), or the message
// for what is wrong with it. `program` names the program in advice.
std::variant<std::vector<WordLine>, std::string> readShelfFile(const std::string& path,
                                                               const std::string& program);

// `arguments` with --options-file FILE (also --options-file=FILE) replaced by the file's
// words, or the message for what is wrong (a file that cannot be read, a quote not closed, the
// option given twice or named in the file itself). `program` names the program in advice.
std::variant<QStringList, std::string> withOptionsFile(const QStringList& arguments,
                                                       const std::string& program);

} // namespace vemra::soak
