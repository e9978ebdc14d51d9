#include "report/page_text.h"

#include <cstdio>

namespace vemra::report {

std::string countText(std::uint64_t value) {
    return std::to_string(value);
}

std::string msText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace vemra::report
