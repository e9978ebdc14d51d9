// The window program's command line: every bad option is one line on standard error and exit
// code 2; good ones open their files; Qt's own options pass.

#include "app/window_options.h"
#include "child_process.h"
#include "files.h"
#include "serial/target_schemes.h"
#include "temp_dir.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Puts a program path in front, where argv[0] would be, and passes a fixed version, so the tests
// list just the options and can expect 9.9 in the output. The result holds either the options or
// an early exit, not both.
std::variant<WindowOptions, EarlyExit> parse(const QStringList& arguments) {
    return parseWindowOptions(QStringList{QStringLiteral("/opt/vemra/Vemra")} + arguments, "9.9");
}

// One refused command line and what it must say. The test adds "Vemra: " in front and the newline
// behind, then compares the whole of err, so a changed word in a message must be changed here too.
struct BadCase {
    QStringList arguments;
    std::string error; // the whole line, without the program's name in front
};

// Makes the paths once, then runs each bad command line through parse. Among them are the things
// opening can trip over: a missing folder, a folder in place of a file, a pipe, a link, and two
// spellings of one name.
TEST(WindowOptions, EachBadOptionIsOneLineAndExitCodeTwo) {
    test::TempDir dir;
    const QString missing = QString::fromStdString((dir / "no/such/run.log").string());
    const QString notAFolder = QString::fromStdString((dir / "nothing-here").string());
    const QString aFile = QString::fromStdString((dir / "a-file").string());
    test::writeFile(dir / "a-file", "x");
    // Nobody opens this pipe for reading. A plain blocking open for writing would wait for a
    // reader, so its case also shows that parsing comes back with an error instead of hanging.
    const QString fifo = QString::fromStdString((dir / "fifo").string());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The target is relative to the link's own folder, so link and a-file are two names of one
    // file. Comparing the path texts alone would miss that.
    std::filesystem::create_symlink("a-file", dir / "link");
    const QString same = QString::fromStdString((dir / "same.log").string());
    // The same place, spelled with a "." in between. There is no same.log beforehand, so the match
    // cannot rest on two files already there.
    const QString sameAgain = QString::fromStdString((dir / "." / "same.log").string());
    const QString link = QString::fromStdString((dir / "link").string());
    // Some cases turn on a detail. The escape and bell bytes in a port name come back as the
    // visible text \x1B and \x07, so they cannot steer the terminal. COM2 and com2 count as one
    // port. 3000000 is a number but lies over the limit of 2147483, so it gets the same message as
    // a word.
    for (const BadCase& c : {
             BadCase{{"--log", same, "--capture", sameAgain},
                     "--log and --capture name the same file; give each a file of its own"},
             BadCase{{"--log", link, "--capture", aFile},
                     "--log and --capture name the same file; give each a file of its own"},
             BadCase{{"--map", "COM2\x1b]0;title\x07=/dev/pts/7"},
                     "--map: 'COM2\\x1B]0;title\\x07' is no port name such as COM2; type for "
                     "example --map COM2=rfc2217://HOST:4001"},
             BadCase{{"--lgo", "x"}, "there is no option 'lgo'; type Vemra --help for the options"},
             BadCase{{"--log"},
                     "missing value after '--log'; type Vemra --help for the options and their "
                     "values"},
             BadCase{{"--codepage", "1252"},
                     "there is no code page '1252' here; type --codepage 1251, --codepage 866 or "
                     "--codepage 437"},
             BadCase{{"--reply-timeout", "soon"},
                     "'soon' is not a number of seconds from 0 to 2147483; type for example "
                     "--reply-timeout 2 or "
                     "--reply-timeout 0.5 (0 turns the reply check off)"},
             BadCase{{"--reply-timeout", "-1"},
                     "'-1' is not a number of seconds from 0 to 2147483; type for example "
                     "--reply-timeout 2 or "
                     "--reply-timeout 0.5 (0 turns the reply check off)"},
             BadCase{{"--log", missing},
                     "cannot open " + missing.toStdString() +
                         " for appending (No such file or directory); give --log a file you may "
                         "write, such as --log ~/vemra.log"},
             BadCase{{"--capture", QString::fromStdString(dir.path().string())},
                     "cannot open " + dir.path().string() +
                         " for appending (Is a directory); give --capture a file you may write, "
                         "such as --capture ~/vemra.cap"},
             BadCase{{"--dir", notAFolder},
                     "--dir '" + notAFolder.toStdString() +
                         "' is not a folder; give the folder that holds vemra.ini and the COMn "
                         "links, such as Vemra --dir ~/.local/share/vemra"},
             BadCase{{"--dir", aFile},
                     "--dir '" + aFile.toStdString() +
                         "' is not a folder; give the folder that holds vemra.ini and the COMn "
                         "links, such as Vemra --dir ~/.local/share/vemra"},
             BadCase{{"--reply-timeout", "3000000"},
                     "'3000000' is not a number of seconds from 0 to 2147483; type for example "
                     "--reply-timeout 2 or --reply-timeout 0.5 (0 turns the reply check off)"},
             BadCase{{"--codepage", "866", "--codepage=437"},
                     "--codepage is given more than once; give it once"},
             BadCase{{"--log", fifo},
                     "cannot open " + fifo.toStdString() +
                         " for appending (it is a pipe that nobody reads); give --log a file you "
                         "may write, such as --log ~/vemra.log"},
             BadCase{{"COM2"},
                     "'COM2' is not an option; the program takes only options (see Vemra --help)"},
             BadCase{{"--map", "COM2"},
                     "--map COM2 needs a port and its target; type for example --map "
                     "COM2=rfc2217://HOST:4001"},
             BadCase{{"--map", "PORT2=/dev/pts/7"},
                     "--map: 'PORT2' is no port name such as COM2; type for example --map "
                     "COM2=rfc2217://HOST:4001"},
             BadCase{{"--map", "COM2=rfc2217://127.0.0.1"},
                     "--map COM2: rfc2217://127.0.0.1 has no port after the host; type for example "
                     "--map COM2=rfc2217://HOST:4001"},
             BadCase{{"--map", "COM2=socket://[::1]:4001", "--map", "com2=/dev/pts/7"},
                     "--map COM2 is given twice; map each port once"},
             BadCase{{"--language", "de"},
                     "there is no language 'de' for the window here; type --language en "
                     "(English) or --language ru (Russian, as designed)"},
             BadCase{{"--language", "english"},
                     "there is no language 'english' for the window here; type --language en "
                     "(English) or --language ru (Russian, as designed)"},
             BadCase{{"--language", "en", "--language", "ru"},
                     "--language is given more than once; give it once"},
         }) {
        // Kept in a variable because get_if gives a pointer into it, which must not outlive it.
        const auto parsed = parse(c.arguments);
        const auto* early = std::get_if<EarlyExit>(&parsed);
        // Ends the test at the first command line that is accepted, since early would be null in
        // the checks below. Those are EXPECTs, so a wrong message still lets the remaining cases
        // run.
        ASSERT_NE(early, nullptr) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(early->code, 2);
        EXPECT_EQ(early->out, "");
        EXPECT_EQ(early->err, "Vemra: " + c.error + "\n");
    }
}

// std::get throws when parse gave options instead, and that fails the test, so no separate check
// for an early exit is needed.
TEST(WindowOptions, HelpAndVersionEndAtOnceWithZero) {
    const auto help = std::get<EarlyExit>(parse({"--help"}));
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(std::get<EarlyExit>(parse({"-h"})).out, help.out);
    EXPECT_TRUE(help.out.starts_with("Usage: Vemra [options]\n"));
    // Searched in the text as printed, so the help must not break a line between an option and the
    // name of its value.
    for (const char* option : {"--log FILE", "--capture FILE", "--reply-timeout SECONDS",
                               "--codepage 1251|866|437", "--dir DIR", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const auto version = std::get<EarlyExit>(parse({"--version"}));
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "Vemra 9.9\n");
}

// --map's help names every kind of target the registry has, as it says what it is.
TEST(WindowOptions, TheHelpNamesEveryRegisteredKindOfTarget) {
    // Read as one line: the help wraps where it must.
    const std::string help = test::asOneLine(std::get<EarlyExit>(parse({"--help"})).out);
    // Walks the registry itself, so a scheme added there but not to the help fails here without
    // any change to this test.
    for (const TargetScheme* scheme : targetSchemes()) {
        // The bracket stays open, so the help may say more after the summary before closing it.
        const std::string named = std::string(scheme->form) + " (" + std::string(scheme->summary);
        EXPECT_NE(help.find(named), std::string::npos) << named;
    }
}

TEST(WindowOptions, EachMapNamesAPortAndItsTarget) {
    // Uses both ways of writing a value, --map VALUE and --map=VALUE, and gives the ports out of
    // numerical order.
    const auto parsed = parse({"--map", "COM2=rfc2217://127.0.0.1:4001", "--map=COM7=ports/usb0",
                               "--map", "COM1=socket://[::1]:4001"});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    // What follows << is evaluated just when the assertion fails. By then parsed is known to hold
    // an EarlyExit, so std::get can read its error.
    ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).err;
    // Ports are looked up by COM number, not by position: at(2) is the first one given and at(7)
    // the second.
    ASSERT_EQ(options->ports.size(), 3u);
    EXPECT_EQ(targetText(options->ports.at(2)), "rfc2217://127.0.0.1:4001");
    EXPECT_EQ(targetText(options->ports.at(1)), "socket://[::1]:4001");
    // A relative path stays relative here: it starts at the program's folder, known later.
    EXPECT_EQ(options->ports.at(7).device, "ports/usb0");
}

TEST(WindowOptions, GoodOptionsOpenTheirFilesAndQtsOwnPass) {
    test::TempDir dir;
    const auto path = [&](const char* name) {
        return QString::fromStdString((dir / name).string());
    };
    // Both files have content beforehand, so the reads below can tell appending from starting the
    // file afresh.
    test::writeFile(dir / "run.log", "an earlier run\n");
    test::writeFile(dir / "run.cap", "earlier bytes");
    // -style comes twice and passes, while a repeated --codepage or --language is refused.
    const auto parsed =
        parse({"-platform", "offscreen", "-geometry", "400x500", "-style", "fusion", "-style",
               "windows", "--log", path("run.log"), "--capture", path("run.cap"), "--reply-timeout",
               "0.5", "--codepage", "866", "--dir", path("")});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).err;
    ASSERT_TRUE(options->common.log);
    ASSERT_TRUE(options->common.log->fd.valid());
    // Writes to the descriptor directly, with no buffer in between, so readFile sees the 9 bytes
    // at once.
    EXPECT_EQ(::write(options->common.log->fd.get(), "this run\n", 9), 9);
    EXPECT_EQ(test::readFile(dir / "run.log"), "an earlier run\nthis run\n") << "appended to";
    ASSERT_TRUE(options->common.capture);
    EXPECT_EQ(::write(options->common.capture->fd.get(), "+", 1), 1);
    EXPECT_EQ(test::readFile(dir / "run.cap"), "earlier bytes+") << "appended to";
    // The fraction must survive: keeping whole seconds would turn 0.5 into 0, which switches the
    // reply check off.
    EXPECT_EQ(options->common.replyTimeout, 500ms);
    EXPECT_EQ(options->common.codePage, CodePage::Cp866);
    // path("") ends in a slash, and a trailing slash counts when paths are compared; the / ""
    // gives the expected path the same ending.
    EXPECT_EQ(options->common.folder, std::filesystem::path(dir.path()) / "");
    // Compares just the first 19 characters, the length of "-platform offscreen", as temporary
    // paths follow later. It shows that given includes Qt's own options.
    EXPECT_EQ(options->given.substr(0, 19), "-platform offscreen");
}

// Every option is checked before any file is made: a bad one leaves nothing behind, and a file
// that was there before is kept.
TEST(WindowOptions, ABadOptionLeavesNoFileBehind) {
    test::TempDir dir;
    const QString log = QString::fromStdString((dir / "new.log").string());
    const QString capture = QString::fromStdString((dir / "new.cap").string());
    const QString folder = QString::fromStdString(dir.path().string());
    // Each of these three lines pairs a usable file with something refused: an unknown code page,
    // a --dir that is no folder, and a folder given as the capture file.
    EXPECT_TRUE(std::holds_alternative<EarlyExit>(parse({"--log", log, "--codepage", "junk"})));
    EXPECT_TRUE(std::holds_alternative<EarlyExit>(parse({"--capture", capture, "--dir", log})));
    // This refusal comes from a file that cannot be opened, not from a badly written value, and
    // the log named before it must still leave no trace.
    EXPECT_TRUE(std::holds_alternative<EarlyExit>(parse({"--log", log, "--capture", folder})));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.cap"));

    // With the log there beforehand, leaving nothing behind must not turn into deleting or
    // emptying it.
    test::writeFile(dir / "new.log", "an earlier run\n");
    EXPECT_TRUE(std::holds_alternative<EarlyExit>(parse({"--log", log, "--capture", folder})));
    EXPECT_EQ(test::readFile(dir / "new.log"), "an earlier run\n");
}

// File names are bytes: one that is not UTF-8 is opened as it was given.
TEST(WindowOptions, NamesThatAreNotUtf8AreKeptAsGiven) {
    test::TempDir dir;
    // The bytes FF and FE occur in no valid UTF-8 text, while a Linux file name may hold any byte
    // but zero and the slash.
    const std::string log = (dir / "x\xff.log").string();
    const std::string folder = (dir / "d\xfe").string();
    std::filesystem::create_directory(folder);
    // QString::fromStdString would decode these names as UTF-8 and put replacement characters for
    // the two bytes, naming other files. argumentText has to carry them so that parsing can give
    // them back.
    const auto parsed = parse({"--log", argumentText(log), "--dir", argumentText(folder)});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).err;
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(options->common.log->path, log);
    EXPECT_EQ(options->common.folder, std::filesystem::path(folder));
    EXPECT_EQ(options->given, "--log " + log + " --dir " + folder);
}

TEST(WindowOptions, AFolderThatCannotBeReadIsRefusedAtOnce) {
    test::TempDir dir;
    const std::string folder = (dir / "closed").string();
    std::filesystem::create_directory(folder);
    ::chmod(dir.path().c_str(), 0755); // the folder around it may be searched
    ::chmod(folder.c_str(), 0);
    // Root reads every folder: the check runs as nobody then.
    const int status = test::runInChild([&] {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. The step cannot be undone, so in the test process itself it would hold for the
        // tests that follow.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        const auto parsed = parse({"--dir", argumentText(folder)});
        // The outcome leaves the child as its exit code, because an EXPECT failing in here would
        // be recorded in the child alone.
        const auto* early = std::get_if<EarlyExit>(&parsed);
        if (!early)
            return 1;
        return early->err == "Vemra: --dir '" + folder +
                                 "' cannot be read (Permission denied); give a folder you may "
                                 "read, such as Vemra --dir ~/.local/share/vemra\n"
                   ? 0
                   : 2;
    });
    ::chmod(folder.c_str(), 0700);
    // A child ended by a signal has no exit code, so WEXITSTATUS means something only once this
    // holds.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: another message, 3: no user nobody";
}

TEST(WindowOptions, NoOptionsChangeNothing) {
    // The list is empty, but parse still puts the program's path in front.
    const auto parsed = parse({});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->common.log);
    EXPECT_FALSE(options->common.capture);
    // Unset differs from 0, which turns the reply check off.
    EXPECT_FALSE(options->common.replyTimeout);
    EXPECT_FALSE(options->common.codePage);
    EXPECT_FALSE(options->common.folder);
    EXPECT_FALSE(options->monitor);
    EXPECT_FALSE(options->traffic);
    EXPECT_FALSE(options->language);
    EXPECT_EQ(options->given, "");
}

// --traffic and --language: the traffic view, and the window's texts in a language by its name
// in any letter case.
TEST(WindowOptions, TheTrafficViewAndTheWindowsLanguage) {
    const struct {
        QStringList arguments;
        bool traffic;
        // Empty when --language is not given, which differs from Russian: an empty option leaves
        // the choice to the settings file, while ru overrides it.
        std::optional<WindowLanguage> language;
    } cases[] = {
        {{"--traffic"}, true, std::nullopt},
        {{"--language", "en"}, false, WindowLanguage::English},
        {{"--language=EN", "--traffic", "--monitor"}, true, WindowLanguage::English},
        {{"--language", "ru"}, false, WindowLanguage::Russian},
        {{"--language", "Ru"}, false, WindowLanguage::Russian},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.arguments);
        const auto* options = std::get_if<WindowOptions>(&parsed);
        ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).err;
        EXPECT_EQ(options->traffic, c.traffic) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(options->language, c.language) << c.arguments.join(' ').toStdString();
        // given repeats the arguments as typed, so EN stays in capitals although it is read as
        // English.
        EXPECT_EQ(options->given, c.arguments.join(' ').toStdString());
    }
    const auto help = std::get<EarlyExit>(parse({"--help"}));
    for (const char* option : {"--traffic", "--language en|ru", "[Window] Language=en"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

} // namespace
} // namespace vemra
