// The window program's command line: every bad option is one line on standard error and exit
// code 2; good ones open their files; Qt's own options pass.

#include "app/window_options.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

std::variant<WindowOptions, EarlyExit> parse(const QStringList& arguments) {
    return parseWindowOptions(QStringList{QStringLiteral("/opt/vemra/Vemra")} + arguments, "9.9");
}

struct BadCase {
    QStringList arguments;
    std::string error; // the whole line, without the program's name in front
};

TEST(WindowOptions, EachBadOptionIsOneLineAndExitCodeTwo) {
    test::TempDir dir;
    const QString missing = QString::fromStdString((dir / "no/such/run.log").string());
    const QString notAFolder = QString::fromStdString((dir / "nothing-here").string());
    for (const BadCase& c : {
             BadCase{{"--lgo", "x"}, "there is no option 'lgo'; type Vemra --help for the options"},
             BadCase{{"--log"},
                     "Missing value after '--log'. Type Vemra --help for the options and their "
                     "values."},
             BadCase{{"--codepage", "1252"},
                     "there is no code page '1252' here; type --codepage 1251, --codepage 866 or "
                     "--codepage 437"},
             BadCase{{"--reply-timeout", "soon"},
                     "'soon' is not a number of seconds; type for example --reply-timeout 2 or "
                     "--reply-timeout 0.5 (0 turns the reply check off)"},
             BadCase{{"--reply-timeout", "-1"},
                     "'-1' is not a number of seconds; type for example --reply-timeout 2 or "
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
             BadCase{{"COM2"},
                     "'COM2' is not an option; the program takes only options (see Vemra --help)"},
         }) {
        const auto parsed = parse(c.arguments);
        const auto* early = std::get_if<EarlyExit>(&parsed);
        ASSERT_NE(early, nullptr) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(early->code, 2);
        EXPECT_EQ(early->out, "");
        EXPECT_EQ(early->err, "Vemra: " + c.error + "\n");
    }
}

TEST(WindowOptions, HelpAndVersionEndAtOnceWithZero) {
    const auto help = std::get<EarlyExit>(parse({"--help"}));
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: Vemra [options]\n"));
    for (const char* option : {"--log FILE", "--capture FILE", "--reply-timeout SECONDS",
                               "--codepage 1251|866|437", "--dir DIR", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const auto version = std::get<EarlyExit>(parse({"--version"}));
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "Vemra 9.9\n");
}

TEST(WindowOptions, GoodOptionsOpenTheirFilesAndQtsOwnPass) {
    test::TempDir dir;
    const auto path = [&](const char* name) {
        return QString::fromStdString((dir / name).string());
    };
    const auto parsed =
        parse({"-platform", "offscreen", "--log", path("run.log"), "--capture", path("run.cap"),
               "--reply-timeout", "0.5", "--codepage", "866", "--dir", path("")});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    ASSERT_NE(options, nullptr) << std::get<EarlyExit>(parsed).err;
    ASSERT_TRUE(options->common.log);
    EXPECT_TRUE(options->common.log->fd.valid());
    EXPECT_TRUE(std::filesystem::exists(dir / "run.log"));
    ASSERT_TRUE(options->common.capture);
    EXPECT_TRUE(std::filesystem::exists(dir / "run.cap"));
    EXPECT_EQ(options->common.replyTimeout, 500ms);
    EXPECT_EQ(options->common.codePage, CodePage::Cp866);
    EXPECT_EQ(options->common.folder, std::filesystem::path(dir.path()) / "");
    EXPECT_EQ(options->given.substr(0, 27), "-platform offscreen --log /");
}

TEST(WindowOptions, NoOptionsChangeNothing) {
    const auto parsed = parse({});
    const auto* options = std::get_if<WindowOptions>(&parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->common.log);
    EXPECT_FALSE(options->common.capture);
    EXPECT_FALSE(options->common.replyTimeout);
    EXPECT_FALSE(options->common.codePage);
    EXPECT_FALSE(options->common.folder);
    EXPECT_EQ(options->given, "");
}

} // namespace
} // namespace vemra
