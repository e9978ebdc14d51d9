// The programs' shared command-line front: how an option whose description is made of parts is
// laid out in a help text.

#include "cli/command_line.h"
#include "table_names.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

// One option's head and description go through helpEntry, and the result must equal the row's text
// to the last space and newline.
struct HelpCase {
    std::string name;
    std::string head;
    // An owning string, because the last row builds its description by concatenation and a pointer
    // into that temporary would dangle.
    std::string description;
    std::string text;
};

// Descriptions start after 27 characters: the 11 of "  --dir DIR" take 16 spaces of padding. "
// --port COMn|DEVICE|TARGET" is itself 27 long, which leaves no gap, so its description moves to
// the next line. In the last row the run of a's fills the width exactly and must stay on the
// head's line, while " b" wraps and loses its space.
const HelpCase kHelpCases[] = {
    {"short, on the head's line", "  --dir DIR", "use DIR", "  --dir DIR                use DIR\n"},
    {"wrapped at the width, continued at the column", "  --map COMn=TARGET",
     "open COMn at TARGET: a device path, a port server's rfc2217://HOST:PORT (RFC 2217) or "
     "socket://HOST:PORT (raw TCP); once per port",
     "  --map COMn=TARGET        open COMn at TARGET: a device path, a port server's\n"
     "                           rfc2217://HOST:PORT (RFC 2217) or socket://HOST:PORT\n"
     "                           (raw TCP); once per port\n"},
    {"a head that leaves no room stands alone", "  --port COMn|DEVICE|TARGET", "the port",
     "  --port COMn|DEVICE|TARGET\n"
     "                           the port\n"},
    {"a line of exactly the width", "  --x", std::string(kHelpWidth - kHelpColumn, 'a') + " b",
     "  --x                      " + std::string(kHelpWidth - kHelpColumn, 'a') +
         "\n                           b\n"},
};

class HelpEntry : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpEntry, IsLaidOutAsTheHandWrittenOnesAre) {
    EXPECT_EQ(helpEntry(GetParam().head, GetParam().description), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, HelpEntry, testing::ValuesIn(kHelpCases), test::ByName());

} // namespace
} // namespace vemra
