/*
 * Runs an outside checker on a report file and turns its exit code and output into one string,
 * empty for success.
 */
#include "report_checks.h"

#include "child_process.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace vemra::test {

namespace {

using namespace std::chrono_literals;

std::string complaintsOf(ChildProcess& tool, const std::string& what) {
    const auto code = tool.waitExit(60s);
    // An empty optional never equals 0, so a tool still running after 60 s is reported as "no
    // end".
    if (code == 0)
        return "";
    return what + " exited with " + (code ? std::to_string(*code) : std::string("no end")) + ":\n" +
           tool.output() + tool.errors();
}

} // namespace

std::string junitSchemaErrors(const std::filesystem::path& file) {
    ChildProcess xmllint(
        {"/usr/bin/xmllint", "--noout", "--schema", VEMRA_JUNIT_SCHEMA, file.string()});
    return complaintsOf(xmllint, "xmllint --schema on " + file.string());
}

std::string metricsErrors(const std::filesystem::path& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return "cannot read " + file.string();
    // promtool reads the metrics from standard input, so the file becomes its descriptor 0; the
    // test's own copy can be closed once the child has started.
    ChildProcess promtool({"/usr/bin/promtool", "check", "metrics"}, {}, {}, {{0, in}});
    ::close(in);
    return complaintsOf(promtool, "promtool check metrics on " + file.string());
}

} // namespace vemra::test
