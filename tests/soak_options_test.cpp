// vemra-soak's options without a port: every bad command line in one table, the command line
// as it is kept, the port names.

#include "files.h"
#include "serial/comm_port_name.h"
#include "serial/target_schemes.h"
#include "soak/soak_options.h"
#include "soak/soak_port.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

// Puts the program's name in front, because parseOptions takes the whole command line with the
// program as its first word. args({"--port", "COM2"}) gives three strings. The items are read as
// UTF-8.
QStringList args(std::initializer_list<const char*> list) {
    QStringList result{QStringLiteral("vemra-soak")};
    for (const char* item : list)
        result << QString::fromUtf8(item);
    return result;
}

// One table of every bad command line: the soak's own options, the rack's, the options file.
struct BadCase {
    // GoogleTest wants parameter names that are unique within a suite and made of ASCII letters,
    // digits and underscores, so keep a new row's name to that.
    const char* name;
    // Without the program's name, which the test adds. DIR is replaced here as it is in the
    // message, and the elements are std::string so that a row can compute an over-long value such
    // as std::string(65, 'b').
    std::vector<std::string> arguments;
    std::string message; // DIR stands for the test's folder
};

// Carries only the parameter type. The folder and its files are made in the test body, so each row
// gets fresh ones and no row can see what another left behind.
class BadOptions : public testing::TestWithParam<BadCase> {};

// Works on its own copy of the text, so the table's rows stay as written. Each DIR is replaced,
// not just the first: in the arguments of a same-file row it stands in two words, and a message
// repeats the path the row gave. Text without DIR comes back unchanged.
std::string replaced(std::string text, const std::string& dir) {
    for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + 1))
        text.replace(at, 3, dir);
    return text;
}

// Lays out one folder holding what any row may need, runs the row's command line through
// parseOptions and compares the whole result: code, both outputs and the folder's entries. A row
// uses only a few of these files, so a change to one of them can affect several rows; look for its
// name in the table first.
TEST_P(BadOptions, AreOneLineAndExitCodeTwoAndMakeNoFile) {
    test::TempDir dir;
    // Holds KEY=value lines instead of options. The row that reads it expects the first line to be
    // quoted in the message, so the order of the two lines matters.
    test::writeFile(dir / "old.conf", "PORT=/dev/pts/7\nOPTIONS=--send HELP=4\n");
    test::writeFile(dir / "open.conf", "--port COM2\n--log \"DIR/a b.log\n");
    // The file named here keeps its literal DIR and so is no real path. The expected message
    // complains of the nesting and not of an unreadable file, so the inner file must be refused
    // before anything tries to read it.
    test::writeFile(dir / "nested.conf", "--options-file DIR/old.conf\n");
    // Serves two rows: the same options file named twice, and a --duration on the command line
    // that meets the one in here. The second shows that the given-once rule spans the command line
    // and the file together.
    test::writeFile(dir / "twice.conf", "--port COM2 --duration 1h\n");
    // Used as a target that is a folder, for --metrics and --options-file, and as a detour in
    // paths such as DIR/folder/../l.log, which lead back to the file beside it.
    std::filesystem::create_directory(dir / "folder");
    // A log that is already there, with a link to it. The link's target is relative and so is
    // resolved from the link's own folder, which makes s.xml and s.log one file under two names.
    test::writeFile(dir / "s.log", "an earlier run\n");
    std::filesystem::create_symlink("s.log", dir / "s.xml");
    // Leads to a file that does not exist yet. One row logs to DIR/nowhere.log and gives this link
    // to --junit, so the two must be found equal while neither can be opened or compared as an
    // existing file.
    std::filesystem::create_symlink("nowhere.log", dir / "dangling.xml");
    // The content goes in first, because the next step takes the write permission away.
    // permissions() replaces the whole mode by default, leaving 0444.
    test::writeFile(dir / "theirs.xml", "<testsuites/>\n");
    std::filesystem::permissions(dir / "theirs.xml", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    // A link to the read-only file: the message must give the state of the file it leads to, under
    // the name that was typed.
    std::filesystem::create_symlink("theirs.xml", dir / "mine.xml");
    // Opening a FIFO for writing in the ordinary blocking way waits for a reader, and there is
    // none here, so a check that simply opened its target would hang the test. An ASSERT, since
    // the FIFO's row means nothing without it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // One byte past the limit of 8192 for a word, and on the second line, as the message says. The
    // word is also far over the prompt's own limit of 1024, but the file reader's limit is the one
    // reported.
    test::writeFile(dir / "long-word.conf",
                    "--port COM2\n--prompt '" + std::string(8193, 'x') + "'\n");
    // 1024 KiB is 1048576 bytes, and this file has 1048577, the smallest size that must be
    // refused.
    test::writeFile(dir / "huge.conf", std::string(1024 * 1024 + 1, '#'));
    // Built by hand and not with args(), because each item first needs its DIR replaced.
    QStringList arguments{QStringLiteral("vemra-soak")};
    for (const std::string& item : GetParam().arguments)
        arguments << argumentText(replaced(item, dir.path().string()));
    // Must come after the last file is made and before the parse: taken earlier, the test's own
    // files would count as new; taken later, a file made by the parse would go unseen.
    const auto before = test::entriesOf(dir.path());
    const auto parsed = parseOptions(arguments, "1.0");
    // Has to be an ASSERT: std::get on the next line throws if the command line was accepted.
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    const auto& early = std::get<EarlyExit>(parsed);
    EXPECT_EQ(early.code, 2);
    EXPECT_EQ(early.out, "");
    // Compares the whole text, so a second line, a missing line feed or an unescaped control
    // character fails the row. The program's name in front and the line feed at the end are added
    // here, which is why the table's messages have neither.
    EXPECT_EQ(early.err, "vemra-soak: " + replaced(GetParam().message, dir.path().string()) + "\n");
    // Tells most in the rows whose paths could be created. With --junit DIR/x --log DIR/x both
    // names are writable, yet x must not appear, so the conflict has to be found before either
    // file is opened.
    EXPECT_EQ(test::entriesOf(dir.path()), before);
}

// Limits are tested one step past their edge: COM65536 where 65535 is the highest, a pause of
// 2147483648 where a signed 32-bit integer ends at 2147483647, a name of 65 letters, a prompt of
// 1025 bytes. The pattern's 4097 leaves out the HELP= in front of it. A same-file message names
// its two options in a fixed order, whatever the order typed: --junit DIR/x --log DIR/x still
// reports --log first. Where a row has one fault, keep the rest of its command line valid, or
// another message may come first.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadOptions,
    testing::Values(
        BadCase{"NoPort",
                {"--send", "HELP=4"},
                "name the port to exercise: --port COM2 (a COMn link in the program's folder or "
                "in --dir) or --port /dev/serial/by-id/NAME"},
        BadCase{"PortNeitherNameNorPath",
                {"--port", "adapter0"},
                "'adapter0' is neither a COMn name nor a device path; type --port COM2 or --port "
                "/dev/serial/by-id/NAME"},
        BadCase{"PortNumberTooLarge",
                {"--port", "COM65536"},
                "'COM65536' is neither a COMn name nor a device path; type --port COM2 or --port "
                "/dev/serial/by-id/NAME"},
        BadCase{"NetworkTargetWithoutItsPort",
                {"--port", "rfc2217://127.0.0.1"},
                "--port rfc2217://127.0.0.1 has no port after the host; type for example --port "
                "rfc2217://HOST:4001 or --port socket://HOST:4001"},
        BadCase{"PauseNotAnInteger",
                {"--port", "COM2", "--send", "HELP=4.5"},
                "--send HELP: '4.5' is not a valid integer value; a pause is whole seconds, "
                "such as --send HELP=4"},
        BadCase{"PauseWithTrailingBlank",
                {"--port", "COM2", "--send", "INFO=4 "},
                "--send INFO: '4 ' is not a valid integer value; a pause is whole seconds, such "
                "as --send INFO=4"},
        BadCase{"PauseEmpty",
                {"--port", "COM2", "--send", "SETS="},
                "--send SETS: '' is not a valid integer value; a pause is whole seconds, such as "
                "--send SETS=4"},
        BadCase{"PauseTooLarge",
                {"--port", "COM2", "--send", "ERRORS=2147483648"},
                "--send ERRORS: '2147483648' is not a valid integer value; a pause is whole "
                "seconds, such as --send ERRORS=4"},
        BadCase{"SendWithoutPause",
                {"--port", "COM2", "--send", "HELP"},
                "--send HELP needs the command and its pause in seconds, such as --send HELP=4"},
        BadCase{"UnknownCommand",
                {"--port", "COM2", "--send", "STATUS=4"},
                "there is no command 'STATUS'; the commands are INFO, ERRORS, SETS and HELP, as "
                "in --send HELP=4"},
        BadCase{"NegativePause",
                {"--port", "COM2", "--send", "HELP=-1"},
                "--send HELP: the pause -1 is negative; a pause is whole seconds from 0 up, such "
                "as --send HELP=4"},
        BadCase{"PortTwice",
                {"--port", "COM2", "--port", "COM3"},
                "--port is given more than once; give it once"},
        BadCase{"DurationTwice",
                {"--port", "COM2", "--duration", "1h", "--duration=2h"},
                "--duration is given more than once; give it once"},
        BadCase{"CommandTwice",
                {"--port", "COM2", "--send", "HELP=4", "--send", "Help=5"},
                "Help is given twice; give each command one --send"},
        // A check that could never run.
        BadCase{"ExpectForACommandNotSent",
                {"--port", "COM2", "--send", "HELP=4", "--expect", "info=^RPT"},
                "--expect info checks the replies to INFO, which no --send sends; add --send "
                "INFO=4 or leave the --expect out"},
        BadCase{"ExpectForTheDefaultsCommandsOnly",
                {"--port", "COM2", "--expect", "SETS=^F"},
                "--expect SETS checks the replies to SETS, which no --send sends; add --send "
                "SETS=4 or leave the --expect out"},
        BadCase{"PromptWithTheCheckOff",
                {"--port", "COM2", "--reply-timeout", "0", "--prompt", "> "},
                "--prompt needs the reply check, which --reply-timeout 0 turns off; give one of "
                "them only"},
        BadCase{"ExpectWithTheCheckOff",
                {"--port", "COM2", "--reply-timeout", "0.0", "--expect", "HELP=^Commands"},
                "--expect needs the reply check, which --reply-timeout 0 turns off; give one of "
                "them only"},
        BadCase{"StrictWithTheCheckOff",
                {"--port", "COM2", "--strict", "--reply-timeout", "0"},
                "--strict needs the reply check, which --reply-timeout 0 turns off; give one of "
                "them only"},
        BadCase{"LogReplyLimitNotASize",
                {"--port", "COM2", "--log-reply-limit", "1MB"},
                "'1MB' is not a size in bytes; type for example --log-reply-limit 16M (K, M and G "
                "count 1024, 1024 KiB and 1024 MiB; up to 1024G)"},
        BadCase{"LogReplyLimitZero",
                {"--port", "COM2", "--log-reply-limit", "0"},
                "'0' is not a size in bytes; type for example --log-reply-limit 16M (K, M and G "
                "count 1024, 1024 KiB and 1024 MiB; up to 1024G)"},
        BadCase{"SpeedNotANumber",
                {"--port", "COM2", "--speed", "fast"},
                "'fast' is not a line speed; type for example --speed 9600"},
        BadCase{"SpeedNegative",
                {"--port", "COM2", "--speed", "-9600"},
                "'-9600' is not a line speed; type for example --speed 9600"},
        BadCase{"DurationInWords",
                {"--port", "COM2", "--duration", "8 hours"},
                "'8 hours' is not a length of time; type for example --duration 8h, --duration "
                "90m or --duration 300s"},
        BadCase{"DurationZero",
                {"--port", "COM2", "--duration", "0s"},
                "'0s' is not a length of time; type for example --duration 8h, --duration 90m or "
                "--duration 300s"},
        BadCase{"MaxSilentZero",
                {"--port", "COM2", "--max-silent", "0"},
                "'0' is not a number of commands; type for example --max-silent 5"},
        BadCase{"MaxSilentWithoutTheCheck",
                {"--port", "COM2", "--max-silent", "5", "--reply-timeout", "0"},
                "--max-silent needs the reply check, which --reply-timeout 0 turns off; give one "
                "of them only"},
        BadCase{"SharedOptionStillChecked",
                {"--port", "COM2", "--codepage", "1252"},
                "there is no code page '1252' here; type --codepage 1251, --codepage 866 or "
                "--codepage 437"},
        BadCase{"UnknownOption",
                {"--port", "COM2", "--baud", "9600"},
                "there is no option 'baud'; type vemra-soak --help for the options"},
        BadCase{"Positional",
                {"--port", "COM2", "HELP"},
                "'HELP' is not an option; the program takes only options (see vemra-soak "
                "--help)"},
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

// Pauses are checked when parsed but kept as text, not as numbers. A leading blank, a $ for
// hexadecimal and -0 pass, while the table above refuses a trailing blank and -1.
TEST(Options, TheCommandsAndTheirPauseTextsAreKeptAsGiven) {
    const auto parsed = parseOptions(
        args({"--port", "COM3", "--send", "INFO= 7", "--send", "sets=$A", "--send", "HELP=-0",
              "--speed", "$2580", "--duration", "90m", "--max-silent", "20"}),
        "1.0");
    // The text after << is evaluated only when the assertion fails, so std::get<EarlyExit> does
    // not throw on a command line that was accepted.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    const auto& options = std::get<Options>(parsed);
    EXPECT_TRUE(options.port.byNumber());
    EXPECT_EQ(options.port.number, 3);
    EXPECT_EQ(options.port.label(), "COM3");
    EXPECT_EQ(options.pauses[Command::Info], " 7") << "the text as the pause box would hold it";
    // No value means the command is not sent at all. That differs from a pause of 0, which is a
    // valid pause.
    EXPECT_EQ(options.pauses[Command::Errors], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Sets], "$A") << "a name in any letter case";
    EXPECT_EQ(options.pauses[Command::Help], "-0");
    // $2580 is hexadecimal: 2*4096 + 5*256 + 8*16 = 8192 + 1280 + 128 = 9600.
    EXPECT_EQ(options.speed, 9600) << "by the integer text rule";
    EXPECT_EQ(options.duration, 90min);
    EXPECT_EQ(options.maxSilent, 20u);
    EXPECT_FALSE(options.common.log) << "the log goes to standard output";
    // The arguments joined by single blanks, without the program's name and without quotes. The
    // blank inside "INFO= 7" looks like any separator, so this text is a record to read and cannot
    // always be split back into the same arguments.
    EXPECT_EQ(options.given, "--port COM3 --send INFO= 7 --send sets=$A --send HELP=-0 --speed "
                             "$2580 --duration 90m --max-silent 20");
}

// HELP with a pause of 4 applies only when no --send is given. That is why the table refuses
// --expect SETS on a command line without --send: the default does not send SETS.
TEST(Options, WithoutSendTheWindowsStartUpStateIsSentAtDefaultSpeedUntilASignal) {
    const auto parsed = parseOptions(args({"--port", "COM2"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.pauses[Command::Info], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Errors], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Sets], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Help], "4");
    EXPECT_EQ(options.speed, kDefaultSpeed);
    // No value stands for no limit, here and for maxSilent below. Zero cannot stand for it, since
    // --duration 0s and --max-silent 0 are both refused.
    EXPECT_EQ(options.duration, std::nullopt);
    EXPECT_EQ(options.maxSilent, std::nullopt);
}

// The checks a run can make are taken: a pattern for a command that is sent (by --send or by
// default), the rules with the reply check on, and the log's bound for a reply.
TEST(Options, ChecksThatCanRunAreTaken) {
    // Each list is the accepted neighbour of refused rows in the table: a pattern for the command
    // sent by default, a pattern and rules with a timeout of 0.5 where 0 and 0.0 turn the check
    // off, and a timeout of 0 with nothing that needs the check. The second also matches "info" in
    // --send with "INFO" in --expect. The first list spells out its type so that the loop can
    // deduce it; the bare lists after it take the same type.
    for (const auto& list :
         {std::initializer_list<const char*>{"--port", "COM2", "--expect", "HELP=^Commands"},
          {"--port", "COM2", "--send", "info=1", "--expect", "INFO=^RPT", "--prompt", "> ",
           "--strict", "--reply-timeout", "0.5"},
          {"--port", "COM2", "--reply-timeout", "0"}}) {
        const auto parsed = parseOptions(args(list), "1.0");
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    }
    // K counts 1024 and may be typed in lower case: 64 * 1024 = 65536.
    const auto limited = parseOptions(args({"--port", "COM2", "--log-reply-limit", "64k"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(limited)) << std::get<EarlyExit>(limited).err;
    EXPECT_EQ(std::get<Options>(limited).common.logReplyLimit, 65536u);
    // The parser leaves the limit unset and does not fill in the default, so whoever reads
    // logReplyLimit has to handle the missing value.
    EXPECT_EQ(std::get<Options>(parseOptions(args({"--port", "COM2"}), "1.0")).common.logReplyLimit,
              std::nullopt)
        << "the default, 1 MiB";
}

// Neither option comes with a --port, though a run without one is refused, so both must be
// answered before the port is asked for. Their text goes to out, where a bad command line writes
// to err.
TEST(Options, HelpAndVersionEndAtOnceWithCodeZero) {
    const auto help = parseOptions(args({"--help"}), "1.2.3");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(help));
    EXPECT_EQ(std::get<EarlyExit>(help).code, 0);
    EXPECT_NE(std::get<EarlyExit>(help).out.find("--send NAME=PAUSE"), std::string::npos);
    EXPECT_NE(
        std::get<EarlyExit>(help).out.find("Exit codes, the first that applies: 2 bad options"),
        std::string::npos);
    // The line break and the indent are part of the text searched for, so wrapping this part of
    // the help differently fails here even if its words stay the same.
    EXPECT_NE(
        std::get<EarlyExit>(help).out.find("a bare number\n                           is seconds"),
        std::string::npos);
    // Compares the complete text, so -h cannot drift into a shorter help of its own.
    EXPECT_EQ(std::get<EarlyExit>(parseOptions(args({"-h"}), "1.2.3")).out,
              std::get<EarlyExit>(help).out);
    const auto version = parseOptions(args({"--version"}), "1.2.3");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(version));
    EXPECT_EQ(std::get<EarlyExit>(version).code, 0);
    // The version is the one handed to parseOptions, not one the parser knows by itself.
    EXPECT_EQ(std::get<EarlyExit>(version).out, "vemra-soak 1.2.3\n");
}

// --port's help names every kind of target the registry has, as it says what it is.
TEST(Options, TheHelpNamesEveryRegisteredKindOfTarget) {
    // Read as one line: the help wraps where it must.
    const std::string help =
        test::asOneLine(std::get<EarlyExit>(parseOptions(args({"--help"}), "1.2.3")).out);
    // Walks the registry itself, so a newly registered target fails this test until the help
    // describes it with the registry's own words.
    for (const TargetScheme* scheme : targetSchemes()) {
        // The bracket is left open on purpose of the search: the help may go on after the summary
        // before closing it.
        const std::string named = std::string(scheme->form) + " (" + std::string(scheme->summary);
        EXPECT_NE(help.find(named), std::string::npos) << named;
    }
}

// The table's bad --send rows name no log, so this covers the two together. --log comes first and
// the bad pause last, so a parser that opened the log as soon as it met the option would leave a
// file behind.
TEST(Options, ABadSoakOptionOpensNoLogFile) {
    test::TempDir dir;
    const std::string log = (dir / "run.log").string();
    const auto parsed =
        parseOptions(args({"--log", log.c_str(), "--port", "COM2", "--send", "HELP=x"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    EXPECT_FALSE(std::filesystem::exists(log));
}

// At most one of number and device is set. With neither, the text must be refused.
struct PortCase {
    const char* text;
    // Optional, because 0 is a real number here: COM0 is accepted and must not look like no
    // number. Sixteen bits hold just the accepted range, up to COM65535.
    std::optional<std::uint16_t> number; // a COMn name
    std::optional<std::string> device;   // a path
};

TEST(PortChoice, NamesAndPaths) {
    // A name is COM in capitals and a number without a leading zero or anything after it, so com2,
    // COM02 and COM2x are refused, although command names are taken in any letter case. A slash
    // makes the text a path, even when it ends in COM2. Doubled slashes and "." are removed from a
    // path. The test creates none of these paths, so the outcome rests on the text alone.
    const PortCase cases[] = {
        {"COM1", 1, {}},
        {"COM0", 0, {}},
        {"COM65535", 65535, {}},
        {"/srv/shelf/bay2/COM2", {}, "/srv/shelf/bay2/COM2"},
        {"/srv/shelf//bay2/./COM2", {}, "/srv/shelf/bay2/COM2"},
        {"COM", {}, {}},
        {"COM02", {}, {}},
        {"COM2x", {}, {}},
        {"com2", {}, {}},
        {"adapter0", {}, {}},
        {"", {}, {}},
    };
    for (const PortCase& c : cases) {
        // Names the row in any failure below, which would otherwise show only a line shared by all
        // rows.
        SCOPED_TRACE(c.text);
        const auto parsed = parsePortChoice(c.text);
        // Refused rows end here, because the code below dereferences the result.
        if (!c.number && !c.device) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        // The result is an optional around a variant, so there are two things to check: that there
        // is a value, and that it is a PortChoice. std::get_if returns null for another
        // alternative where std::get would throw. A failed ASSERT ends the whole test, so the rows
        // after it do not run.
        const auto* choice = std::get_if<PortChoice>(&*parsed);
        ASSERT_TRUE(choice);
        if (c.number) {
            EXPECT_TRUE(choice->byNumber());
            EXPECT_EQ(choice->number, *c.number);
        } else {
            EXPECT_FALSE(choice->byNumber());
            EXPECT_EQ(choice->device, *c.device);
            // A path's label is the cleaned path, not the text as typed: /srv/shelf//bay2/./COM2
            // is shown as /srv/shelf/bay2/COM2.
            EXPECT_EQ(choice->label(), *c.device);
        }
    }
}

// The label keeps the target exactly as typed, with the brackets that separate the colons of an
// IPv6 address from the one before the port. The description is built from that label, and the
// folder passed in does not appear in it.
TEST(PortChoice, ANetworkTargetIsThePortAndItsLabel) {
    const auto parsed = parsePortChoice("socket://[::1]:4001");
    ASSERT_TRUE(parsed);
    const auto& choice = std::get<PortChoice>(*parsed);
    EXPECT_FALSE(choice.byNumber());
    EXPECT_EQ(choice.label(), "socket://[::1]:4001");
    EXPECT_EQ(describeChoice(choice, "/opt/vemra", false),
              "socket://[::1]:4001 (the target given)");
}

// The slash is what makes this a path. The last part would be a valid COMn name, yet the result is
// a device under the current folder and not number 9.
TEST(PortChoice, ARelativePathIsMadeAbsoluteFromTheCurrentFolder) {
    const auto parsed = parsePortChoice("ports/COM9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<PortChoice>(*parsed).device, std::filesystem::current_path() / "ports/COM9");
}

TEST(PortChoice, TheDescriptionFollowsTheLinkOrSaysItLeadsNowhere) {
    test::TempDir dir;
    // /dev/null serves as a device that is present without any hardware. create_symlink takes the
    // target first and the link second.
    std::filesystem::create_symlink("/dev/null", dir / "adapter");
    // Nothing ever creates "gone", so this link dangles, as the link to an adapter does once its
    // device node has disappeared.
    std::filesystem::create_symlink(dir / "gone", dir / "unplugged");
    // The three forms: a link is described by where it leads, with the link itself after "via"; a
    // path that is no link is shown as given; a dangling link is shown under its own name, and the
    // missing target is not mentioned.
    EXPECT_EQ(describeDevicePath(dir / "adapter"),
              "/dev/null (via " + (dir / "adapter").string() + ")");
    EXPECT_EQ(describeDevicePath("/dev/null"), "/dev/null (the path given)");
    EXPECT_EQ(describeDevicePath(dir / "unplugged"),
              (dir / "unplugged").string() + " (leading nowhere)");
}

} // namespace
} // namespace vemra::soak
