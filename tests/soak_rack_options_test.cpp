// vemra-soak's options for racks without a port: --name, --junit, --metrics, --wait-port,
// --default-log and the options file (its shell-like words: options_file_test.cpp).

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

QStringList args(const std::vector<std::string>& list) {
    QStringList result{QStringLiteral("vemra-soak")};
    for (const std::string& item : list)
        result << argumentText(item);
    return result;
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message; // DIR stands for the test's folder
};

class BadRackOptions : public testing::TestWithParam<BadCase> {};

std::string replaced(std::string text, const std::string& dir) {
    for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + 1))
        text.replace(at, 3, dir);
    return text;
}

TEST_P(BadRackOptions, AreOneLineAndExitCodeTwoAndMakeNoFile) {
    test::TempDir dir;
    test::writeFile(dir / "old.conf", "PORT=/dev/pts/7\nOPTIONS=--send HELP=4\n");
    test::writeFile(dir / "open.conf", "--port COM2\n--log \"DIR/a b.log\n");
    test::writeFile(dir / "nested.conf", "--options-file DIR/old.conf\n");
    test::writeFile(dir / "twice.conf", "--port COM2 --duration 1h\n");
    std::filesystem::create_directory(dir / "folder");
    test::writeFile(dir / "s.log", "an earlier run\n");
    std::filesystem::create_symlink("s.log", dir / "s.xml");
    std::filesystem::create_symlink("nowhere.log", dir / "dangling.xml");
    test::writeFile(dir / "theirs.xml", "<testsuites/>\n");
    std::filesystem::permissions(dir / "theirs.xml", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    std::filesystem::create_symlink("theirs.xml", dir / "mine.xml");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    test::writeFile(dir / "long-word.conf",
                    "--port COM2\n--prompt '" + std::string(8193, 'x') + "'\n");
    test::writeFile(dir / "huge.conf", std::string(1024 * 1024 + 1, '#'));
    QStringList arguments{QStringLiteral("vemra-soak")};
    for (const std::string& item : GetParam().arguments)
        arguments << argumentText(replaced(item, dir.path().string()));
    const auto before = test::entriesOf(dir.path());
    const auto parsed = parseOptions(arguments, "1.0");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    const auto& early = std::get<EarlyExit>(parsed);
    EXPECT_EQ(early.code, 2);
    EXPECT_EQ(early.err, "vemra-soak: " + replaced(GetParam().message, dir.path().string()) + "\n");
    EXPECT_EQ(test::entriesOf(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadRackOptions,
    testing::Values(
        BadCase{"NameWithABlank",
                {"--port", "COM2", "--name", "bay 1"},
                "--name bay 1: a name is 1 to 64 letters A-Z a-z, digits and . _ -, such as "
                "--name bay1"},
        BadCase{"NameEmpty",
                {"--port", "COM2", "--name", ""},
                "--name : a name is 1 to 64 letters A-Z a-z, digits and . _ -, such as --name "
                "bay1"},
        BadCase{"NameTooLong",
                {"--port", "COM2", "--name", std::string(65, 'b')},
                "--name " + std::string(65, 'b') +
                    ": a name is 1 to 64 letters A-Z a-z, digits and . _ -, such as --name bay1"},
        BadCase{"NameNotAscii",
                {"--port", "COM2", "--name", "стенд1"},
                "--name стенд1: a name is 1 to 64 letters A-Z a-z, digits and . _ -, such as "
                "--name bay1"},
        BadCase{"MetricsWithoutName",
                {"--port", "COM2", "--metrics", "DIR/bay1.prom"},
                "--metrics needs --name, so that the series of every bay differ: add --name bay1"},
        BadCase{"JunitInAFolderThatIsNotThere",
                {"--port", "COM2", "--junit", "DIR/no/bay1.xml"},
                "cannot write --junit DIR/no/bay1.xml (its folder: No such file or directory); "
                "give a file in a folder you may write, such as --junit ~/bay1.junit.xml"},
        BadCase{"MetricsIsAFolder",
                {"--port", "COM2", "--name", "b", "--metrics", "DIR/folder"},
                "cannot write --metrics DIR/folder (it is a folder); give a file in a folder you "
                "may write, such as --metrics ~/bay1.prom"},
        BadCase{"JunitALinkToAFileThatCannotBeWritten",
                {"--port", "COM2", "--junit", "DIR/mine.xml"},
                "cannot write --junit DIR/mine.xml (it is read-only); give a file in a folder you "
                "may write, such as --junit ~/bay1.junit.xml"},
        BadCase{"MetricsAFileThatCannotBeWritten",
                {"--port", "COM2", "--name", "b", "--metrics", "DIR/theirs.xml"},
                "cannot write --metrics DIR/theirs.xml (it is read-only); give a file in a folder "
                "you may write, such as --metrics ~/bay1.prom"},
        BadCase{"JunitAFifo",
                {"--port", "COM2", "--junit", "DIR/fifo"},
                "cannot write --junit DIR/fifo (it is not a regular file); give a file in a "
                "folder you may write, such as --junit ~/bay1.junit.xml"},
        BadCase{"JunitAndMetricsTheSameFile",
                {"--port", "COM2", "--name", "b", "--junit", "DIR/x", "--metrics", "DIR/x"},
                "--junit and --metrics name the same file; give each a file of its own"},
        BadCase{"JunitIsTheLog",
                {"--port", "COM2", "--junit", "DIR/x", "--log", "DIR/x"},
                "--log and --junit name the same file; give each a file of its own"},
        BadCase{"JunitIsTheLogSpeltOtherwise",
                {"--port", "COM2", "--log", "DIR/l.log", "--junit", "DIR/./l.log"},
                "--log and --junit name the same file; give each a file of its own"},
        BadCase{"JunitIsTheLogThroughAFolderAndBack",
                {"--port", "COM2", "--log", "DIR/l.log", "--junit", "DIR/folder/../l.log"},
                "--log and --junit name the same file; give each a file of its own"},
        BadCase{"MetricsIsTheLogSpeltOtherwise",
                {"--port", "COM2", "--name", "b", "--log", "DIR/l.log", "--metrics", "DIR//l.log"},
                "--log and --metrics name the same file; give each a file of its own"},
        BadCase{"JunitIsALinkToTheLog",
                {"--port", "COM2", "--log", "DIR/s.log", "--junit", "DIR/s.xml"},
                "--log and --junit name the same file; give each a file of its own"},
        BadCase{"JunitIsALinkToWhereTheLogWillBe",
                {"--port", "COM2", "--log", "DIR/nowhere.log", "--junit", "DIR/dangling.xml"},
                "--log and --junit name the same file; give each a file of its own"},
        BadCase{"CaptureIsTheJunit",
                {"--port", "COM2", "--capture", "DIR/c", "--junit", "DIR/folder/../c"},
                "--capture and --junit name the same file; give each a file of its own"},
        BadCase{"CaptureIsTheLog",
                {"--port", "COM2", "--log", "DIR/same.log", "--capture", "DIR/same.log"},
                "--log and --capture name the same file; give each a file of its own"},
        BadCase{"CaptureIsTheExistingLogThroughALink",
                {"--port", "COM2", "--log", "DIR/s.xml", "--capture", "DIR/./s.log"},
                "--log and --capture name the same file; give each a file of its own"},
        BadCase{"JunitIsTheDefaultLog",
                {"--port", "COM2", "--junit", "DIR/x", "--default-log", "DIR/x"},
                "--default-log and --junit name the same file; give each a file of its own"},
        BadCase{"DefaultLogInAFolderThatIsNotThere",
                {"--port", "COM2", "--default-log", "DIR/no/bay1.log"},
                "cannot open DIR/no/bay1.log for appending (No such file or directory); give "
                "--default-log a file you may write, such as --default-log ~/vemra.log"},
        BadCase{"DefaultLogEmpty",
                {"--port", "COM2", "--default-log", ""},
                "--default-log needs a file name: --default-log FILE"},
        BadCase{"DefaultLogTwice",
                {"--port", "COM2", "--default-log", "DIR/a.log", "--default-log", "DIR/b.log"},
                "--default-log is given more than once; give it once"},
        BadCase{"JunitTwice",
                {"--port", "COM2", "--junit", "DIR/a.xml", "--junit", "DIR/b.xml"},
                "--junit is given more than once; give it once"},
        BadCase{"ControlCharactersInAValueAreEscaped",
                {"--port", "COM2\x1b]0;title\x07"},
                "'COM2\\x1B]0;title\\x07' is neither a COMn name nor a device path; type "
                "--port COM2 or --port /dev/serial/by-id/NAME"},
        BadCase{"ALineFeedInAValueStaysInItsLine",
                {"--port", "COM2", "--send", "HELP=4\nvemra-soak: forged"},
                "--send HELP: '4\\x0Avemra-soak: forged' is not a valid integer value; a pause "
                "is whole seconds, such as --send HELP=4"},
        BadCase{"PromptPastItsLimit",
                {"--port", "COM2", "--prompt", std::string(1025, '>')},
                "--prompt: a prompt is at most 1024 bytes as typed, and this one has 1025; give "
                "the text the device ends each reply with, such as '> '"},
        BadCase{"PatternPastItsLimit",
                {"--port", "COM2", "--expect", "HELP=" + std::string(4097, 'C')},
                "--expect HELP: a pattern is at most 4096 bytes, and this one has 4097"},
        BadCase{"OptionsFileWordPastItsLimit",
                {"--options-file", "DIR/long-word.conf"},
                "the options file DIR/long-word.conf, line 2: a word of more than 8192 bytes, "
                "more than any option takes"},
        BadCase{"OptionsFilePastItsLimit",
                {"--options-file", "DIR/huge.conf"},
                "cannot read the options file DIR/huge.conf (it is over 1024 KiB, more than any "
                "options file needs); give --options-file a file you may read, such as "
                "vemra-soak --options-file /etc/vemra/soak/bay1.conf"},
        BadCase{"WaitPortNotATime",
                {"--port", "COM2", "--wait-port", "soon"},
                "'soon' is not a length of time; type for example --wait-port 90s or --wait-port "
                "5m"},
        BadCase{"WaitPortZero",
                {"--port", "COM2", "--wait-port", "0"},
                "'0' is not a length of time; type for example --wait-port 90s or --wait-port 5m"},
        BadCase{"OptionsFileMissing",
                {"--options-file", "DIR/none.conf"},
                "cannot read the options file DIR/none.conf (No such file or directory); give "
                "--options-file a file you may read, such as vemra-soak --options-file "
                "/etc/vemra/soak/bay1.conf"},
        BadCase{"OptionsFileAFolder",
                {"--options-file=DIR/folder"},
                "cannot read the options file DIR/folder (it is not a regular file); give "
                "--options-file a file you may read, such as vemra-soak --options-file "
                "/etc/vemra/soak/bay1.conf"},
        BadCase{"OptionsFileWithoutName",
                {"--port", "COM2", "--options-file"},
                "--options-file needs a file name: --options-file /etc/vemra/soak/bay1.conf"},
        BadCase{"OptionsFileOfTheOldUnit",
                {"--options-file", "DIR/old.conf"},
                "the options file DIR/old.conf holds 'PORT=/dev/pts/7'; write its options as "
                "on the command line, such as --port /dev/serial/by-id/NAME --send HELP=4"},
        BadCase{"OptionsFileWithAnOpenQuote",
                {"--options-file", "DIR/open.conf"},
                "the options file DIR/open.conf, line 2: the quote \" opened there is not closed; "
                "close it with another \""},
        BadCase{"OptionsFileNamingAnother",
                {"--options-file", "DIR/nested.conf"},
                "the options file DIR/nested.conf names another options file; give its options "
                "in the one file"},
        BadCase{"OptionsFileTwice",
                {"--options-file", "DIR/twice.conf", "--options-file", "DIR/twice.conf"},
                "--options-file is given more than once; give it once"},
        BadCase{"AnOptionBothThereAndInTheFile",
                {"--duration", "2h", "--options-file", "DIR/twice.conf"},
                "--duration is given more than once; give it once"}),
    test::ByName());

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
    EXPECT_EQ(options.junit, junit);
    EXPECT_EQ(options.metrics, metrics);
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

TEST(RackOptions, TheOptionsFilesWordsStandInItsPlace) {
    test::TempDir dir;
    test::writeFile(dir / "bay1.conf", "--port COM2\n--log '" + (dir / "a b.log").string() +
                                           "' # the log\n--send HELP=4\n");
    const auto parsed = parseOptions(
        args({"--name", "bay1", "--options-file", (dir / "bay1.conf").string(), "--speed", "300"}),
        "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.given, "--name bay1 --port COM2 --log " + (dir / "a b.log").string() +
                                 " --send HELP=4 --speed 300");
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
