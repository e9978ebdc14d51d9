// vemra-soak's rules without a port: the verdict as an exit code, the command line, the port
// names.

#include "logformat/log_format.h"
#include "logformat/soak_verdict.h"
#include "serial/comm_port_name.h"
#include "serial/target_schemes.h"
#include "soak/soak_options.h"
#include "soak/soak_port.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

// The exit code is the first that applies: 2, 1, 4, 3, 7, 5, 6, 8, 0; the words name every one
// that applies, in that order.
struct VerdictCase {
    const char* name;
    RunOutcome outcome;
    Verdict verdict;
    std::vector<Verdict> all = {}; // every one that applies; empty: the verdict alone
    const char* words = "";        // the reasons as the run end line gives them; "": not checked
};

class VerdictTable : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, GivesTheFirstCodeThatAppliesAndNamesEveryReason) {
    const VerdictCase& c = GetParam();
    EXPECT_EQ(verdictOf(c.outcome), c.verdict);
    EXPECT_EQ(verdictsOf(c.outcome), c.all.empty() ? std::vector{c.verdict} : c.all);
    const auto reasons = reasonsOf(c.outcome);
    EXPECT_EQ(reasons.size(), c.all.empty() ? 1u : c.all.size());
    if (*c.words) {
        EXPECT_EQ(logformat::reasonsText(reasons), c.words);
    }
}

const std::string kLogLost = "the log (cannot write /dev/full: No space left on device, from "
                             "14:20:01.002)";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, VerdictTable,
    testing::Values(
        VerdictCase{"AllAnswered",
                    {.sent = 120, .answered = 120},
                    Verdict::Answered,
                    {},
                    "every command that went out was answered"},
        VerdictCase{"OneSilent",
                    {.sent = 120, .silent = 1, .answered = 119},
                    Verdict::Silent,
                    {},
                    "1 silent command"},
        VerdictCase{
            "AllSilent", {.sent = 5, .silent = 5}, Verdict::Silent, {}, "5 silent commands"},
        VerdictCase{"TheOnlyCommandStillOpenAtTheEnd",
                    {.sent = 1},
                    Verdict::Silent,
                    {},
                    "not one command that went out was answered"},
        VerdictCase{"BadRepliesWhenTheirTextIsJudged",
                    {.sent = 10, .answered = 10, .bad = 1, .judgesText = true},
                    Verdict::BadReplies,
                    {},
                    "1 reply was wrong, garbled or incomplete"},
        VerdictCase{"BadRepliesChangeNothingWhenTheirTextIsNotJudged",
                    {.sent = 10, .answered = 10, .bad = 1},
                    Verdict::Answered},
        VerdictCase{"SilentOutranksBadReplies",
                    {.sent = 10, .silent = 1, .answered = 9, .bad = 1, .judgesText = true},
                    Verdict::Silent,
                    {Verdict::Silent, Verdict::BadReplies}},
        VerdictCase{"LineErrorsWhenStrict",
                    {.sent = 10, .answered = 10, .lineErrors = 2, .strict = true},
                    Verdict::LineErrors,
                    {},
                    "the device counted 2 line errors (--strict)"},
        VerdictCase{"LineErrorsChangeNothingWhenNotStrict",
                    {.sent = 10, .answered = 10, .lineErrors = 2},
                    Verdict::Answered},
        VerdictCase{"BadRepliesOutrankLineErrors",
                    {.sent = 10,
                     .answered = 10,
                     .bad = 1,
                     .lineErrors = 2,
                     .judgesText = true,
                     .strict = true},
                    Verdict::BadReplies,
                    {Verdict::BadReplies, Verdict::LineErrors}},
        VerdictCase{"NothingSent", {.sent = 0}, Verdict::NothingSent},
        VerdictCase{"NotOpenedOutranksNothingSent",
                    {.portOpenedAtStart = false, .sent = 0},
                    Verdict::PortNotOpened},
        VerdictCase{"BadOptionsOutrankAll",
                    {.badOptions = true,
                     .portOpenedAtStart = false,
                     .sent = 0,
                     .notSent = 3,
                     .recordLost = {kLogLost}},
                    Verdict::BadOptions},
        VerdictCase{"CheckOffNeverSilent",
                    {.sent = 9, .silent = 3, .replyCheck = false},
                    Verdict::Answered,
                    {},
                    "commands went out (the reply check was off)"},
        VerdictCase{"CheckOffJudgesNothing",
                    {.sent = 9,
                     .bad = 3,
                     .lineErrors = 1,
                     .replyCheck = false,
                     .judgesText = true,
                     .strict = true,
                     .cut = 1},
                    Verdict::Answered},
        VerdictCase{"CheckOffNothingSent", {.sent = 0, .replyCheck = false}, Verdict::NothingSent},
        VerdictCase{"CheckOffNotOpened",
                    {.portOpenedAtStart = false, .replyCheck = false},
                    Verdict::PortNotOpened},
        // Commands that could not be sent fail the run, the reply check on or off.
        VerdictCase{"CommandsNotSentInAnOutage",
                    {.sent = 10, .answered = 10, .notSent = 7, .outages = 1, .away = 15200ms},
                    Verdict::NotSent,
                    {},
                    "7 commands could not be sent (port away 15.2 s in 1 outage)"},
        VerdictCase{"ARefusedWriteWithTheCheckOff",
                    {.sent = 9, .replyCheck = false, .notSent = 1},
                    Verdict::NotSent,
                    {},
                    "1 command could not be sent"},
        VerdictCase{
            "SilentOutranksNotSent",
            {.sent = 10, .silent = 1, .answered = 9, .notSent = 7, .outages = 2, .away = 75s},
            Verdict::Silent,
            {Verdict::Silent, Verdict::NotSent},
            "1 silent command; also 7 commands could not be sent (port away 1m 15s in 2 "
            "outages)"},
        VerdictCase{"NothingSentOutranksNotSent",
                    {.sent = 0, .notSent = 3, .outages = 1, .away = 3s},
                    Verdict::NothingSent,
                    {Verdict::NothingSent, Verdict::NotSent},
                    "not one command went out; also 3 commands could not be sent (port away 3.0 s "
                    "in 1 outage)"},
        VerdictCase{"NotSentOutranksBadReplies",
                    {.sent = 10, .answered = 10, .bad = 2, .judgesText = true, .notSent = 1},
                    Verdict::NotSent,
                    {Verdict::NotSent, Verdict::BadReplies},
                    "1 command could not be sent; also 2 replies were wrong, garbled or "
                    "incomplete"},
        // A record that is not whole never passes, and comes after every other code.
        VerdictCase{"RecordNotWhole",
                    {.sent = 10, .answered = 10, .recordLost = {kLogLost}},
                    Verdict::RecordNotWhole,
                    {},
                    "the run's record is not whole: the log (cannot write /dev/full: No space "
                    "left on device, from 14:20:01.002)"},
        VerdictCase{"RecordNotWholeWithTheCheckOff",
                    {.sent = 10, .replyCheck = false, .recordLost = {kLogLost, "the metrics"}},
                    Verdict::RecordNotWhole,
                    {},
                    "the run's record is not whole: the log (cannot write /dev/full: No space "
                    "left on device, from 14:20:01.002) and the metrics"},
        VerdictCase{
            "LineErrorsOutrankTheRecord",
            {.sent = 10, .answered = 10, .lineErrors = 1, .strict = true, .recordLost = {kLogLost}},
            Verdict::LineErrors,
            {Verdict::LineErrors, Verdict::RecordNotWhole}},
        VerdictCase{"NotOpenedAndTheRecordLost",
                    {.portOpenedAtStart = false, .recordLost = {kLogLost}},
                    Verdict::PortNotOpened,
                    {Verdict::PortNotOpened, Verdict::RecordNotWhole}},
        VerdictCase{"EveryReasonAtOnce",
                    {.sent = 10,
                     .silent = 1,
                     .answered = 9,
                     .bad = 1,
                     .lineErrors = 1,
                     .judgesText = true,
                     .strict = true,
                     .notSent = 1,
                     .recordLost = {kLogLost}},
                    Verdict::Silent,
                    {Verdict::Silent, Verdict::NotSent, Verdict::BadReplies, Verdict::LineErrors,
                     Verdict::RecordNotWhole}},
        // A reply the run's end cut short is answered but judged neither way.
        VerdictCase{"EveryReplyCut",
                    {.sent = 1, .answered = 1, .judgesText = true, .cut = 1},
                    Verdict::Silent,
                    {},
                    "not one reply was judged whole (1 was cut by the run's end)"},
        VerdictCase{"ACutReplyBesideJudgedOnes",
                    {.sent = 3, .answered = 3, .judgesText = true, .cut = 1},
                    Verdict::Answered,
                    {},
                    "every command that went out was answered, and every reply was as it should "
                    "be"},
        VerdictCase{"CutRepliesWithTheCheckOff",
                    {.sent = 1, .answered = 1, .replyCheck = false, .cut = 1},
                    Verdict::Answered}),
    test::ByName());

TEST(Verdict, CodesAreTheDocumentedOnes) {
    EXPECT_EQ(exitCodeOf(Verdict::Answered), 0);
    EXPECT_EQ(exitCodeOf(Verdict::PortNotOpened), 1);
    EXPECT_EQ(exitCodeOf(Verdict::BadOptions), 2);
    EXPECT_EQ(exitCodeOf(Verdict::Silent), 3);
    EXPECT_EQ(exitCodeOf(Verdict::NothingSent), 4);
    EXPECT_EQ(exitCodeOf(Verdict::BadReplies), 5);
    EXPECT_EQ(exitCodeOf(Verdict::LineErrors), 6);
    EXPECT_EQ(exitCodeOf(Verdict::NotSent), 7);
    EXPECT_EQ(exitCodeOf(Verdict::RecordNotWhole), 8);
}

QStringList args(std::initializer_list<const char*> list) {
    QStringList result{QStringLiteral("vemra-soak")};
    for (const char* item : list)
        result << QString::fromUtf8(item);
    return result;
}

struct BadCase {
    const char* name;
    std::vector<const char*> arguments;
    std::string message; // the whole line on standard error
};

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreOneLineAndExitCodeTwo) {
    const BadCase& c = GetParam();
    QStringList arguments{QStringLiteral("vemra-soak")};
    for (const char* item : c.arguments)
        arguments << QString::fromUtf8(item);
    const auto parsed = parseOptions(arguments, "1.0");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    const auto& early = std::get<EarlyExit>(parsed);
    EXPECT_EQ(early.code, 2);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "vemra-soak: " + c.message + "\n");
}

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
                "--help)"}),
    test::ByName());

TEST(Options, TheCommandsAndTheirPauseTextsAreKeptAsGiven) {
    const auto parsed = parseOptions(
        args({"--port", "COM3", "--send", "INFO= 7", "--send", "sets=$A", "--send", "HELP=-0",
              "--speed", "$2580", "--duration", "90m", "--max-silent", "20"}),
        "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    const auto& options = std::get<Options>(parsed);
    EXPECT_TRUE(options.port.byNumber());
    EXPECT_EQ(options.port.number, 3);
    EXPECT_EQ(options.port.label(), "COM3");
    EXPECT_EQ(options.pauses[Command::Info], " 7") << "the text as the pause box would hold it";
    EXPECT_EQ(options.pauses[Command::Errors], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Sets], "$A") << "a name in any letter case";
    EXPECT_EQ(options.pauses[Command::Help], "-0");
    EXPECT_EQ(options.speed, 9600) << "by the integer text rule";
    EXPECT_EQ(options.duration, 90min);
    EXPECT_EQ(options.maxSilent, 20u);
    EXPECT_FALSE(options.common.log) << "the log goes to standard output";
    EXPECT_EQ(options.given, "--port COM3 --send INFO= 7 --send sets=$A --send HELP=-0 --speed "
                             "$2580 --duration 90m --max-silent 20");
}

TEST(Options, WithoutSendTheWindowsStartUpStateIsSentAtDefaultSpeedUntilASignal) {
    const auto parsed = parseOptions(args({"--port", "COM2"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const auto& options = std::get<Options>(parsed);
    EXPECT_EQ(options.pauses[Command::Info], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Errors], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Sets], std::nullopt);
    EXPECT_EQ(options.pauses[Command::Help], "4");
    EXPECT_EQ(options.speed, kDefaultSpeed);
    EXPECT_EQ(options.duration, std::nullopt);
    EXPECT_EQ(options.maxSilent, std::nullopt);
}

// The checks a run can make are taken: a pattern for a command that is sent (by --send or by
// default), the rules with the reply check on, and the log's bound for a reply.
TEST(Options, ChecksThatCanRunAreTaken) {
    for (const auto& list :
         {std::initializer_list<const char*>{"--port", "COM2", "--expect", "HELP=^Commands"},
          {"--port", "COM2", "--send", "info=1", "--expect", "INFO=^RPT", "--prompt", "> ",
           "--strict", "--reply-timeout", "0.5"},
          {"--port", "COM2", "--reply-timeout", "0"}}) {
        const auto parsed = parseOptions(args(list), "1.0");
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<EarlyExit>(parsed).err;
    }
    const auto limited = parseOptions(args({"--port", "COM2", "--log-reply-limit", "64k"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<Options>(limited)) << std::get<EarlyExit>(limited).err;
    EXPECT_EQ(std::get<Options>(limited).common.logReplyLimit, 65536u);
    EXPECT_EQ(std::get<Options>(parseOptions(args({"--port", "COM2"}), "1.0")).common.logReplyLimit,
              std::nullopt)
        << "the default, 1 MiB";
}

TEST(Options, HelpAndVersionEndAtOnceWithCodeZero) {
    const auto help = parseOptions(args({"--help"}), "1.2.3");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(help));
    EXPECT_EQ(std::get<EarlyExit>(help).code, 0);
    EXPECT_NE(std::get<EarlyExit>(help).out.find("--send NAME=PAUSE"), std::string::npos);
    EXPECT_NE(
        std::get<EarlyExit>(help).out.find("Exit codes, the first that applies: 2 bad options"),
        std::string::npos);
    EXPECT_NE(
        std::get<EarlyExit>(help).out.find("a bare number\n                           is seconds"),
        std::string::npos);
    EXPECT_EQ(std::get<EarlyExit>(parseOptions(args({"-h"}), "1.2.3")).out,
              std::get<EarlyExit>(help).out);
    const auto version = parseOptions(args({"--version"}), "1.2.3");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(version));
    EXPECT_EQ(std::get<EarlyExit>(version).code, 0);
    EXPECT_EQ(std::get<EarlyExit>(version).out, "vemra-soak 1.2.3\n");
}

// --port's help names every kind of target the registry has, as it says what it is.
TEST(Options, TheHelpNamesEveryRegisteredKindOfTarget) {
    // Read as one line: the help wraps where it must.
    const std::string help =
        test::asOneLine(std::get<EarlyExit>(parseOptions(args({"--help"}), "1.2.3")).out);
    for (const TargetScheme* scheme : targetSchemes()) {
        const std::string named = std::string(scheme->form) + " (" + std::string(scheme->summary);
        EXPECT_NE(help.find(named), std::string::npos) << named;
    }
}

TEST(Options, ABadSoakOptionOpensNoLogFile) {
    test::TempDir dir;
    const std::string log = (dir / "run.log").string();
    const auto parsed =
        parseOptions(args({"--log", log.c_str(), "--port", "COM2", "--send", "HELP=x"}), "1.0");
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
    EXPECT_FALSE(std::filesystem::exists(log));
}

struct PortCase {
    const char* text;
    std::optional<std::uint16_t> number; // a COMn name
    std::optional<std::string> device;   // a path
};

TEST(PortChoice, NamesAndPaths) {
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
        SCOPED_TRACE(c.text);
        const auto parsed = parsePortChoice(c.text);
        if (!c.number && !c.device) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        const auto* choice = std::get_if<PortChoice>(&*parsed);
        ASSERT_TRUE(choice);
        if (c.number) {
            EXPECT_TRUE(choice->byNumber());
            EXPECT_EQ(choice->number, *c.number);
        } else {
            EXPECT_FALSE(choice->byNumber());
            EXPECT_EQ(choice->device, *c.device);
            EXPECT_EQ(choice->label(), *c.device);
        }
    }
}

TEST(PortChoice, ANetworkTargetIsThePortAndItsLabel) {
    const auto parsed = parsePortChoice("socket://[::1]:4001");
    ASSERT_TRUE(parsed);
    const auto& choice = std::get<PortChoice>(*parsed);
    EXPECT_FALSE(choice.byNumber());
    EXPECT_EQ(choice.label(), "socket://[::1]:4001");
    EXPECT_EQ(describeChoice(choice, "/opt/vemra", false),
              "socket://[::1]:4001 (the target given)");
}

TEST(PortChoice, ARelativePathIsMadeAbsoluteFromTheCurrentFolder) {
    const auto parsed = parsePortChoice("ports/COM9");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<PortChoice>(*parsed).device, std::filesystem::current_path() / "ports/COM9");
}

TEST(PortChoice, TheDescriptionFollowsTheLinkOrSaysItLeadsNowhere) {
    test::TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir / "adapter");
    std::filesystem::create_symlink(dir / "gone", dir / "unplugged");
    EXPECT_EQ(describeDevicePath(dir / "adapter"),
              "/dev/null (via " + (dir / "adapter").string() + ")");
    EXPECT_EQ(describeDevicePath("/dev/null"), "/dev/null (the path given)");
    EXPECT_EQ(describeDevicePath(dir / "unplugged"),
              (dir / "unplugged").string() + " (leading nowhere)");
}

} // namespace
} // namespace vemra::soak
