#pragma once
// The page's style sheet and script, each one file under report/assets/ built into the program
// (cmake/embed_assets.cmake), with the SHA-256 the build worked out of its bytes, as the page's
// Content-Security-Policy allows it by: "'sha256-...'".

#include <string_view>

namespace vemra::report::assets {

std::string_view styleSheet();
std::string_view styleSheetHash();
std::string_view script();
std::string_view scriptHash();

} // namespace vemra::report::assets
