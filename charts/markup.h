#pragma once
// Text into HTML and SVG: escaped so that no text from a log can make markup, and always valid
// UTF-8 (a byte that starts no UTF-8 character shows as U+FFFD); numbers as short as they read.

#include <string>
#include <string_view>

namespace vemra::charts {

// `text` for an element's content or a quoted attribute value.
std::string escaped(std::string_view text);
// A coordinate or a figure with at most `decimals` decimals, trailing zeros dropped: "12.5",
// "40", "-3.2".
std::string number(double value, int decimals = 1);

} // namespace vemra::charts
