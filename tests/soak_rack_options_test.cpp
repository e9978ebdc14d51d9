// vemra-soak's options for racks without a port, as they are kept: --name, --junit, --metrics,
// --wait-port, --default-log and the options file (its shell-like words: options_file_test.cpp;
// the bad ones are in soak_options_test.cpp's table).

#include "files.h"
#include "soak/options_file.h"
#include "soak/soak_options.h"
#include "table_names.h"
#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

// Takes std::string, so that paths built from a test's temporary folder can be passed as they are.
// The program's name goes first, as parseOptions expects.
QStringList args(const std::vector<std::string>& list) {
    QStringList result{QStringLiteral("vemra-soak")};
    for (const std::string& item : list)
        result << argumentText(item);
    return result;
}

TEST(RackOptions, AreKeptAsGiven) {
    test::TempDir dir;
    const std::string junit = (dir / "bay1.xml").string();
    const std::string metrics = (dir / "bay1.prom").string();
    const auto parsed = parseOptions(args({"--port", "COM2", "--name", "Bay_1.a-2", "--junit",
                                           junit, "--metrics", metrics, "--wait-port", "1h30m"}),
                                     "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.name, "Bay_1.a-2");
    ASSERT_TRUE(options.fileFor("junit") && options.fileFor("metrics"));
    EXPECT_EQ(*options.fileFor("junit"), junit);
    EXPECT_EQ(*options.fileFor("metrics"), metrics);
    EXPECT_EQ(options.waitPort, 90min);
    EXPECT_FALSE(std::filesystem::exists(junit)) << "the run makes the reports";
    EXPECT_TRUE(validName(std::string(kLongestName, 'x')));
}

// The limits leave room for every rule a device needs.
TEST(RackOptions, APromptAndAPatternAtTheirLimitsAreTaken) {
    const auto parsed = parseOptions(args({"--port", "COM2", "--prompt", std::string(1024, '>'),
                                           "--expect", "HELP=" + std::string(4096, 'C')}),
                                     "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    EXPECT_EQ(std::get<Options>(parsed).common.rules.prompt, std::string(1024, '>'));
}

// The file's words go in exactly where --options-file stood, between --name and --speed, and are
// then parsed like any others.
TEST(RackOptions, TheOptionsFilesWordsStandInItsPlace) {
    test::TempDir dir;
    // The log's name holds a blank, so it needs the quotes to remain one word; the comment after
    // it must not reach the options.
    test::writeFile(dir / "bay1.conf", "--port COM2\n--log '" + (dir / "a b.log").string() +
                                           "' # the log\n--send HELP=4\n");
    const auto parsed = parseOptions(
        args({"--name", "bay1", "--options-file", (dir / "bay1.conf").string(), "--speed", "300"}),
        "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    const auto& options = std::get<Options>(parsed);
    // Shows the options after the file has been put in: --options-file and its path are gone, and
    // so are the quotes and the comment.
    EXPECT_EQ(options.given, "--name bay1 --port COM2 --log " + (dir / "a b.log").string() +
                                 " --send HELP=4 --speed 300");
    // An ASSERT, because the next line reads through the optional and must not run when it is
    // empty.
    ASSERT_TRUE(options.common.log);
    EXPECT_EQ(options.common.log->path, (dir / "a b.log").string());
    EXPECT_EQ(options.speed, 300);
}

// The systemd unit gives every bay a log of its own by name (--default-log); a --log in the
// bay's options file replaces it, rather than being given twice, and the default is then not
// even made.
TEST(RackOptions, TheDefaultLogIsTheLogUnlessTheOptionsFileNamesOne) {
    const struct {
        const char* name;
        std::string file; // the options file
        const char* log;  // the log's file name, or none
    } cases[] = {
        {"the unit's", "--port COM2\n", "bay1.log"},
        {"the file's", "--port COM2\n--log 'own log.log'\n", "own log.log"},
        {"the file's, given as --log=", "--port COM2 --log=own.log\n", "own.log"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "bay1.conf", c.file);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path()); // the file's relative log
        const auto parsed =
            parseOptions(args({"--name", "bay1", "--options-file", (dir / "bay1.conf").string(),
                               "--default-log", (dir / "bay1.log").string()}),
                         "1.0");
        std::filesystem::current_path(cwd);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed))
            << c.name << ": " << std::get<EarlyExit>(parsed).err;
        const auto& options = std::get<Options>(parsed);
        ASSERT_TRUE(options.common.log) << c.name;
        EXPECT_EQ(options.common.log->path, (dir / c.log).string()) << c.name;
        const std::set<std::string> made = {"bay1.conf", c.log};
        EXPECT_EQ(test::entriesOf(dir.path()), made) << c.name;
    }
}

} // namespace
} // namespace vemra::soak
