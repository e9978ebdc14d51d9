#pragma once
// vemra-soak's reports checked by the real tools their readers trust: xmllint against the JUnit
// schema kept with the tests (tests/junit.xsd), promtool on the metrics. Each gives what the
// tool said against the file, or "" when it found nothing wrong.

#include <filesystem>
#include <string>

namespace vemra::test {

std::string junitSchemaErrors(const std::filesystem::path& file);
std::string metricsErrors(const std::filesystem::path& file);

} // namespace vemra::test
