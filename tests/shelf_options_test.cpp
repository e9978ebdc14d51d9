// vemra-soak --shelf's options without a port: the command line's defaults and what a bay's line
// replaces, and every refusal as one line naming the bay's line, before any file is made.

#include "files.h"
#include "soak/run_output.h"
#include "soak/shelf_options.h"
#include "table_names.h"
#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

// DIR in `text` stands for the test's folder.
std::string inFolder(std::string text, const std::string& dir) {
    // Replaces every DIR, not just the first, because one text may name several files: with the
    // folder /tmp/t, "--log DIR/a.log" becomes "--log /tmp/t/a.log".
    for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + 1))
        text.replace(at, 3, dir);
    return text;
}

// Writes `shelf` to shelf.conf in `dir`, then parses a command line made of the program's name and
// `options`. DIR may stand in the shelf's text and in each option. The result holds either the
// whole shelf's options or the refusal, so a caller checks which one it has before std::get, which
// throws on the wrong one.
std::variant<ShelfOptions, EarlyExit> parsed(const test::TempDir& dir, const std::string& shelf,
                                             const std::vector<std::string>& options) {
    // The file has to be there before the parse reads it. It is written even when `options` name
    // another shelf, which is why the case of an unreadable shelf asks for none.conf.
    test::writeFile(dir / "shelf.conf", inFolder(shelf, dir.path().string()));
    // The program's name takes the first place, as in argv; `options` hold only what follows it.
    QStringList arguments{QStringLiteral("vemra-soak")};
    for (const std::string& option : options)
        arguments << argumentText(inFolder(option, dir.path().string()));
    return parseShelfOptions(arguments, "1.0", dir.path());
}

TEST(ShelfOptions, TheCommandLineGivesEveryBaysDefaultsAndABaysLineReplacesThem) {
    test::TempDir dir;
    const auto shelf =
        parsed(dir,
               "# shelf A\n\n--name a --port COM2 --log DIR/a.log\n--name b --port COM3 \\\n"
               "    --send INFO=1 --duration 2h --log DIR/b.log # its own\n",
               {"--shelf", "DIR/shelf.conf", "--dir", "DIR", "--send", "HELP=0", "--duration", "1h",
                "--reply-timeout", "0.5", "--junit", "DIR/shelf.xml"});
    // This must end the test on failure, since the std::get below would throw. The refusal's text
    // is fetched only when the check fails, so it is there to be read.
    ASSERT_TRUE(std::holds_alternative<ShelfOptions>(shelf)) << std::get<EarlyExit>(shelf).err;
    const ShelfOptions& options = std::get<ShelfOptions>(shelf);
    ASSERT_EQ(options.bays.size(), 2u);
    const Options& a = options.bays[0].options;
    const Options& b = options.bays[1].options;
    EXPECT_EQ(options.bays[0].line, 3);
    EXPECT_EQ(options.bays[1].line, 4);
    // Bay a has no --send of its own, so the command line's HELP=0 stands. The pause is compared
    // as text, not as a number.
    EXPECT_EQ(a.pauses[Command::Help], "0");
    EXPECT_EQ(a.duration, 1h);
    EXPECT_EQ(b.pauses[Command::Help], std::nullopt) << "its --send replaces every default one";
    EXPECT_EQ(b.pauses[Command::Info], "1");
    EXPECT_EQ(b.duration, 2h);
    EXPECT_EQ(b.common.replyTimeout, 500ms) << "a default it does not give";
    // The defaults that still hold come first, then the bay's own options in the order of its
    // line. The replaced --send HELP=0 and --duration 1h are gone, and so are --shelf, --junit,
    // the line's trailing comment and the backslash.
    EXPECT_EQ(b.given, "--dir " + dir.path().string() +
                           " --reply-timeout 0.5 --name b --port COM3 --send INFO=1 --duration 2h "
                           "--log " +
                           (dir / "b.log").string());
    EXPECT_TRUE(a.files.empty()) << "--junit is the shelf's";
    ASSERT_EQ(options.files.size(), 1u);
    EXPECT_EQ(options.files[0].path, (dir / "shelf.xml").string());
}

// Every output is either the shelf's, one file that a bay's line may not give, or each bay's
// own, which no two bays may share: a new output's row makes it one or the other.
TEST(ShelfOptions, EveryOutputIsTheShelfsOrEachBaysOwn) {
    // Both bays have a log here because a bay without one is refused for that instead. The --log
    // row needs the opposite: a bay's own --log would replace the default, and the two bays would
    // no longer share a file. That row therefore uses lines without --log.
    const std::string bays = "--name a --port COM2 --log DIR/a.log\n"
                             "--name b --port COM3 --log DIR/b.log\n";
    for (const OutputRow& row : outputRows()) {
        const std::string option = "--" + std::string(row.option);
        SCOPED_TRACE(option);
        // A new folder for each row, so nothing an earlier row left can affect the next.
        test::TempDir dir;
        const std::string file = dir.path().string() + "/x";
        // A row with makeShelfFile set is the shelf's output and must be refused on a bay's line.
        // Any other row is a bay's own output and must be refused when two bays end up with the
        // same file.
        if (row.makeShelfFile) {
            // The line has its name, port and log, so the added option is the only thing left to
            // refuse.
            const auto onABaysLine =
                parsed(dir, "--name a --port COM2 --log DIR/a.log " + option + " DIR/x\n",
                       {"--shelf", "DIR/shelf.conf", "--dir", "DIR"});
            ASSERT_TRUE(std::holds_alternative<EarlyExit>(onABaysLine));
            EXPECT_EQ(std::get<EarlyExit>(onABaysLine).err,
                      "vemra-soak: the shelf " + dir.path().string() +
                          "/shelf.conf, line 1: " + option +
                          " is the shelf's, one file for every bay: give it on the command "
                          "line\n");
        } else {
            // Given on the command line, it would be both bays' file.
            const auto shared = parsed(
                dir, row.option == "log" ? "--name a --port COM2\n--name b --port COM3\n" : bays,
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR", option, "DIR/x"});
            ASSERT_TRUE(std::holds_alternative<EarlyExit>(shared));
            EXPECT_EQ(std::get<EarlyExit>(shared).err,
                      "vemra-soak: the shelf " + dir.path().string() +
                          "/shelf.conf, line 2: " + option + " " + file + " is line 1's (a) " +
                          option + " too; give every bay files of its own\n");
        }
    }
}

struct BadCase {
    const char* name;
    std::string shelf; // the file's text
    // The fields are filled in order, so a case that gives a message must write its options out as
    // well; this default serves only a case that stops before them.
    std::vector<std::string> options = {"--shelf", "DIR/shelf.conf", "--dir", "DIR"};
    // Without the final line feed, which the test adds along with the prefix; DIR may stand in it.
    std::string message; // after "vemra-soak: "
};

class BadShelf : public testing::TestWithParam<BadCase> {};

TEST_P(BadShelf, IsOneLineNamingTheBaysLineAndExitCodeTwoAndMakesNoFile) {
    const BadCase& c = GetParam();
    test::TempDir dir;
    test::writeFile(dir / "device", "");
    // COM2 and COM3 lead to the same file, so they are two names for one device, which
    // TwoLinksToOneDevice relies on. Cases about something else give a second bay /dev/pts/98 or
    // /dev/pts/99 where it has a port, or the port clash could be reported in place of theirs.
    std::filesystem::create_symlink(dir / "device", dir / "COM2");
    std::filesystem::create_symlink(dir / "device", dir / "COM3");
    // parsed() writes this file again with the case's text. It is made here first so that it is
    // already in `before`; otherwise the comparison at the end would see it as a new entry.
    test::writeFile(dir / "shelf.conf", "");
    const auto before = test::entriesOf(dir.path());
    const auto shelf = parsed(dir, c.shelf, c.options);
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(shelf));
    const EarlyExit& early = std::get<EarlyExit>(shelf);
    EXPECT_EQ(early.code, 2);
    EXPECT_EQ(early.out, "");
    // The whole text is compared, so a second line or a missing line feed fails as well as a wrong
    // word.
    EXPECT_EQ(early.err, "vemra-soak: " + inFolder(c.message, dir.path().string()) + "\n");
    EXPECT_EQ(test::entriesOf(dir.path()), before) << "no log, no file of the shelf";
}

// Begins the message of a refusal that concerns one line. Refusals of the whole file or of the
// command line have no line to name and are written out in full. DIR stays in it until the test
// puts the folder in.
const std::string kShelf = "the shelf DIR/shelf.conf, ";

INSTANTIATE_TEST_SUITE_P(
    Lines, BadShelf,
    testing::Values(
        BadCase{
            "ANameTwice",
            "--name a --port COM2 --log DIR/a.log\n--name a --port /dev/pts/99 --log DIR/b.log\n",
            {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
            kShelf + "line 2: the name a is line 1's too; give every bay a name of its own"},
        BadCase{"APortTwice",
                "--name a --port COM2 --log DIR/a.log\n--name b --port DIR/COM2 --log DIR/b.log\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: the port DIR/COM2 is line 1's (a) too; give every bay a port of "
                         "its own"},
        BadCase{"TwoLinksToOneDevice",
                "--name a --port COM2 --log DIR/a.log\n--name b --port COM3 --log DIR/b.log\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: the port DIR/COM3 is line 1's (a) too; give every bay a port of "
                         "its own"},
        BadCase{"OneNetworkPortTwice",
                "--name a --port rfc2217://127.0.0.1:4001 --log DIR/a.log\n"
                "--name b --port rfc2217://127.0.0.1:4001 --log DIR/b.log\n",
                {"--shelf", "DIR/shelf.conf"},
                kShelf + "line 2: the port rfc2217://127.0.0.1:4001 is line 1's (a) too; give "
                         "every bay a port of its own"},
        BadCase{"ALogTwice",
                "--name a --port COM2 --log DIR/x.log\n--name b --port /dev/pts/98 "
                "--log DIR/./x.log\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: --log DIR/./x.log is line 1's (a) --log too; give every bay "
                         "files of its own"},
        BadCase{"ADefaultLogForEveryBay",
                "--name a --port COM2\n--name b --port /dev/pts/98\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR", "--log", "DIR/all.log"},
                kShelf + "line 2: --log DIR/all.log is line 1's (a) --log too; give every bay "
                         "files of its own"},
        BadCase{"ABayWithoutALog",
                "--name a --port COM2 --log=DIR/a.log\n--name b --port /dev/pts/98\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: every bay needs a --log of its own: add --log b.log"},
        BadCase{
            "ALogTwiceOnceWithAnEqualsSign",
            "--name a --port COM2 --log=DIR/x.log\n--name b --port /dev/pts/98 --log DIR/x.log\n",
            {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
            kShelf + "line 2: --log DIR/x.log is line 1's (a) --log too; give every bay "
                     "files of its own"},
        BadCase{"ABayWithoutAName",
                "--name a --port COM2 --log DIR/a.log\n--port /dev/pts/98 --log DIR/b.log\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: every bay needs its --name, which names it in the shelf's "
                         "files: add --name bay2"},
        BadCase{"ALineRefusedOnItsOwnIsNamedByTheLineItBeginsOn",
                "# shelf A\n\n--name a --port COM2 --log DIR/a.log\n--name b --port /dev/pts/98 "
                "\\\n   --send HELP=x\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 4: --send HELP: 'x' is not a valid integer value; a pause is whole "
                         "seconds, such as --send HELP=4"},
        BadCase{"ADefaultRefusedIsEveryBaysLine",
                "--name a --port COM2\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR", "--speed", "fast"},
                kShelf + "line 1: 'fast' is not a line speed; type for example --speed 9600"},
        BadCase{"TheShelfsFileOnABaysLine",
                "--name a --port COM2 --junit DIR/a.xml\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 1: --junit is the shelf's, one file for every bay: give it on the "
                         "command line"},
        BadCase{"HelpOnABaysLine",
                "--name a --port COM2 --help\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 1: --help is not a bay's option"},
        BadCase{"AQuoteNotClosed",
                "--name a --port COM2\n--name b --log 'DIR/b.log\n",
                {"--shelf", "DIR/shelf.conf", "--dir", "DIR"},
                kShelf + "line 2: the quote ' opened there is not closed; close it with another '"},
        BadCase{"NoBay",
                "# nothing yet\n",
                {"--shelf", "DIR/shelf.conf"},
                "the shelf DIR/shelf.conf holds no bay; give each bay a line of its options, "
                "such as --name bay1 --port /dev/serial/by-id/NAME"},
        BadCase{"NoShelfFile",
                "",
                {"--shelf", "DIR/none.conf"},
                "cannot read the shelf DIR/none.conf (No such file or directory); give --shelf a "
                "file you may read, one bay's options a line, such as vemra-soak --shelf "
                "/etc/vemra/shelf/shelf1.conf"},
        BadCase{"ShelfTwice",
                "--name a --port COM2\n",
                {"--shelf", "DIR/shelf.conf", "--shelf=DIR/shelf.conf"},
                "--shelf is given more than once; give it once"},
        BadCase{"TheShelfsFilesTheSame",
                "--name a --port COM2\n",
                {"--shelf", "DIR/shelf.conf", "--junit", "DIR/x", "--metrics", "DIR/./x"},
                "--junit and --metrics name the same file; give each a file of its own"},
        BadCase{"TheShelfsJunitInAFolderThatIsNotThere",
                "--name a --port COM2\n",
                {"--shelf", "DIR/shelf.conf", "--junit", "DIR/no/shelf.xml"},
                "cannot write --junit DIR/no/shelf.xml (its folder: No such file or directory); "
                "give a file in a folder you may write, such as --junit ~/bay1.junit.xml"}),
    test::ByName());

} // namespace
} // namespace vemra::soak
