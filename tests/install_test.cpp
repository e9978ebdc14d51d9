// The installed copy, as `cmake --install` and the package lay it out: a tree installed under
// a scratch root before these tests (the install_tree test), looked at with the tools a desktop
// and a user read it with: the launcher run from it, man, desktop-file-validate, librsvg.

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"
#include "texts.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kRoot = VEMRA_INSTALL_ROOT;
const std::filesystem::path kBin = kRoot / "usr/bin";
const std::filesystem::path kShare = kRoot / "usr/share";
const std::vector<std::string> kPrograms = {"Vemra", "vemra-launch", "vemra-soak", "vemra-repeater",
                                            "vemra-report"};

struct Ran {
    std::optional<int> code;
    std::string out;
    std::string err;
};

Ran run(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& environment = {}) {
    test::ChildProcess child(argv, environment);
    const auto code = child.waitExit(60s);
    return {code, child.output(), child.errors()};
}

// Every "--name" in a text.
std::set<std::string> optionsIn(const std::string& text) {
    static const std::regex option("--[a-z][a-z0-9-]*[a-z0-9]");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.insert(it->str());
    return found;
}

// The options an installed program lists in its --help.
std::set<std::string> optionsOf(const std::string& program) {
    const auto help = run({(kBin / program).string(), "--help"});
    EXPECT_EQ(help.code, 0) << program << ": " << help.err;
    return optionsIn(help.out);
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// Asked only to print, the launcher makes no folder, with XDG_DATA_HOME set or with only HOME.
// Its help is the program's options but --dir, which it gives itself, under its own usage and
// a description of its folder; its version is the program's, under its own name.
TEST(Launcher, PrintsItsOwnHelpAndVersionAndMakesNothing) {
    test::TempDir home;
    const std::string launcher = (kBin / "vemra-launch").string();
    const auto help = run({(kBin / "Vemra").string(), "--help"});
    ASSERT_EQ(help.code, 0);
    auto expected = optionsIn(help.out.substr(help.out.find("\nOptions:\n")));
    expected.erase("--dir");
    const std::map<std::string, std::string> environments[] = {
        {{"XDG_DATA_HOME", (home / "data").string()}, {"HOME", home.path().string()}},
        {{"XDG_DATA_HOME", ""}, {"HOME", home.path().string()}},
    };
    for (const auto& environment : environments) {
        const auto version = run({launcher, "--version"}, environment);
        EXPECT_EQ(version.code, 0) << version.err;
        EXPECT_EQ(version.out, "vemra-launch " VEMRA_VERSION "\n");
        for (const char* asking : {"--help", "-h"}) {
            const auto printed = run({launcher, asking}, environment);
            EXPECT_EQ(printed.code, 0) << asking << ": " << printed.err;
            EXPECT_TRUE(printed.out.starts_with("Usage: vemra-launch [options]\n")) << printed.out;
            EXPECT_TRUE(test::contains(printed.out, "~/.local/share/vemra")) << printed.out;
            const auto options = printed.out.find("\nOptions:\n");
            ASSERT_NE(options, std::string::npos) << printed.out;
            EXPECT_EQ(joined(optionsIn(printed.out.substr(options))), joined(expected)) << asking;
            EXPECT_EQ(printed.out.substr(printed.out.find("\n\n", options)),
                      help.out.substr(help.out.find("\n\n", help.out.find("\nOptions:\n"))))
                << "the program's closing paragraph";
        }
        EXPECT_TRUE(test::entriesOf(home.path()).empty())
            << "made: " << joined(test::entriesOf(home.path()));
    }
    // A bad option beside --help: the program's message and exit code.
    const auto bad = run({launcher, "--no-such-option", "--help"}, environments[0]);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(test::contains(bad.err, "no-such-option")) << bad.err;
}

// To run the program the launcher makes the folder first and hands it over ahead of the options
// it was given. The program here is a stand-in beside the launcher that reports what it got (the
// window program itself runs on the folder in app_e2e_test, with its ports linked there).
TEST(Launcher, MakesTheFolderAndRunsTheProgramBesideItOnIt) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::copy_file(kBin / "vemra-launch", dir / "bin/vemra-launch");
    test::writeFile(dir / "bin/Vemra", "#!/bin/sh\n"
                                       "[ -d \"$2\" ] && echo 'a folder'\n"
                                       "printf '%s\\n' \"$@\"\n");
    std::filesystem::permissions(dir / "bin/Vemra", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_symlink(dir / "bin/vemra-launch", dir / "elsewhere/vemra-launch");
    const auto ran = run({(dir / "elsewhere/vemra-launch").string(), "--log", "run.log"},
                         {{"XDG_DATA_HOME", (dir / "data").string()}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    const auto folder = (dir / "data/vemra").string();
    EXPECT_EQ(ran.out, "a folder\n--dir\n" + folder + "\n--log\nrun.log\n")
        << "the program beside the launcher's real path";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(ManualPages, RenderWithoutAWarningAndSayWhatTheProgramsSay) {
    for (const auto& program : kPrograms) {
        const auto page = kShare / "man/man1" / (program + ".1.gz");
        ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
        // groff's warnings, all of them (a missing font, a bad escape, a line it cannot fit), in
        // a locale every machine has
        const auto shown = run({"/usr/bin/man", "--warnings=w", "-l", page.string()},
                               {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(shown.code, 0) << program;
        EXPECT_EQ(shown.err, "") << program;
        EXPECT_NE(shown.out.find("SYNOPSIS"), std::string::npos) << program;
        EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << program;
        EXPECT_NE(shown.out.find(program + " " VEMRA_VERSION), std::string::npos) << program;
        // whatis and apropos read the name line
        const auto name = run({"/usr/bin/lexgrog", page.string()});
        EXPECT_EQ(name.code, 0) << program << ": " << name.err;
        EXPECT_NE(name.out.find("\"" + program + " - "), std::string::npos) << name.out;
        // every other program's page and the log's format, under SEE ALSO
        const std::string seeAlso =
            shown.out.substr(std::min(shown.out.find("\nSEE ALSO\n"), shown.out.size()));
        for (const auto& other : kPrograms) {
            if (other != program) {
                EXPECT_TRUE(test::contains(seeAlso, other + "(1)")) << program << ": " << other;
            }
        }
        EXPECT_TRUE(test::contains(seeAlso, "/usr/share/doc/vemra/log-format.md")) << program;
        // every option of --help, and no other (the include file's text names options too)
        const auto wide = run({"/usr/bin/man", "-l", page.string()},
                              {{"MANWIDTH", "1000"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(joined(optionsIn(wide.out)), joined(optionsOf(program))) << program;
    }
}

TEST(DesktopEntry, IsValidAndInstalledWithItsLauncherAndIcon) {
    const std::filesystem::path source = VEMRA_SOURCE_DIR "/app/vemra.desktop";
    const auto checked = run({"/usr/bin/desktop-file-validate", source.string()});
    EXPECT_EQ(checked.code, 0);
    EXPECT_EQ(checked.out + checked.err, "") << "no error, warning or hint";

    const auto installed = kShare / "applications/vemra.desktop";
    ASSERT_EQ(test::readFile(installed), test::readFile(source));
    const std::string entry = test::readFile(installed);
    EXPECT_NE(entry.find("\nExec=vemra-launch\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(kBin / "vemra-launch"));
    EXPECT_NE(entry.find("\nIcon=vemra\n"), std::string::npos);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon(
            QString::fromStdString((kShare / "icons/hicolor" / name / "apps/vemra.png").string()));
        EXPECT_EQ(icon.width(), size) << name;
        EXPECT_EQ(icon.height(), size) << name;
        EXPECT_TRUE(icon.hasAlphaChannel()) << name;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(kShare / "icons/hicolor/scalable/apps/vemra.svg"));
}

// The scalable icon, as librsvg paints it for a desktop, is the drawing the PNGs were painted
// from: at the sizes where no line is widened to stay visible, it differs only along edges.
TEST(DesktopEntry, TheScalableIconIsThePaintedOnesDrawing) {
    test::TempDir dir;
    for (const int size : {128, 256}) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        const auto painted = dir / (name + ".png");
        const auto made = run({"/usr/bin/rsvg-convert", "-w", std::to_string(size), "-h",
                               std::to_string(size), "-o", painted.string(),
                               (kShare / "icons/hicolor/scalable/apps/vemra.svg").string()});
        ASSERT_EQ(made.code, 0) << made.err;
        const QImage ours =
            QImage(QString::fromStdString(
                       (kShare / "icons/hicolor" / name / "apps/vemra.png").string()))
                .convertToFormat(QImage::Format_ARGB32);
        const QImage theirs =
            QImage(QString::fromStdString(painted.string())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(theirs.size(), ours.size());
        int apart = 0; // pixels more than an eighth of the range apart, on white
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const auto onWhite = [](QRgb p, int channel) {
                    return (channel * qAlpha(p) + 255 * (255 - qAlpha(p))) / 255;
                };
                const QRgb a = ours.pixel(x, y);
                const QRgb b = theirs.pixel(x, y);
                const int most = std::max({std::abs(onWhite(a, qRed(a)) - onWhite(b, qRed(b))),
                                           std::abs(onWhite(a, qGreen(a)) - onWhite(b, qGreen(b))),
                                           std::abs(onWhite(a, qBlue(a)) - onWhite(b, qBlue(b)))});
                apart += most > 32;
            }
        }
        EXPECT_LT(apart, size * size / 200) << name << ": " << apart << " pixels apart";
    }
}

// The installed README speaks of the installed copy: what it names is there.
TEST(InstalledReadme, NamesOnlyWhatIsInstalled) {
    const auto readme = kShare / "doc/vemra/README.md";
    ASSERT_EQ(test::readFile(readme), test::readFile(VEMRA_SOURCE_DIR "/doc/README.installed.md"));
    const std::string text = test::readFile(readme);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const char* building : {"./run", "build/", "cmake"})
        EXPECT_EQ(lower.find(building), std::string::npos) << building;

    // An option in a command line (an indented line, a line it continues, or `a span`) is
    // that command's: one of the programs', or another's (systemctl's), which is not checked.
    // One named in the text is some program's.
    std::map<std::string, std::set<std::string>> options;
    std::set<std::string> anyProgram;
    for (const auto& program : kPrograms) {
        options[program] = optionsOf(program);
        anyProgram.insert(options[program].begin(), options[program].end());
    }
    const auto check = [&](const std::string& command, const std::string& words,
                           const std::string& line) {
        const std::set<std::string>* known = &anyProgram;
        if (options.contains(command))
            known = &options[command];
        else if (!command.empty() && !command.starts_with("-"))
            return;
        for (const auto& option : optionsIn(words))
            EXPECT_TRUE(known->contains(option))
                << option << " is not an option of "
                << (known == &anyProgram ? "any program" : command) << ": " << line;
    };
    const auto commandOf = [](const std::string& words) {
        std::istringstream in(words);
        std::string word;
        in >> word;
        if (word == "sudo")
            in >> word;
        return word;
    };
    std::istringstream lines(text);
    std::string line;
    std::string continued; // the command a line ending in a backslash goes on with
    const std::regex span("`([^`]*)`");
    while (std::getline(lines, line)) {
        if (line.starts_with("    ") || !continued.empty()) {
            const std::string command = continued.empty() ? commandOf(line) : continued;
            check(command, line, line);
            continued = line.ends_with("\\") ? command : "";
            continue;
        }
        std::string prose;
        std::size_t from = 0;
        for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
            check(commandOf((*it)[1].str()), (*it)[1].str(), line);
            prose += line.substr(from, it->position() - from);
            from = it->position() + it->length();
        }
        check("", prose + line.substr(from), line);
    }

    // Paths of the package: the files under /usr and /etc (but /etc/vemra, which the reader is
    // told to make), the service, the manual pages.
    const std::regex path("(/usr|/etc)/[A-Za-z0-9_./@-]*[A-Za-z0-9_@-]");
    for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it) {
        if (it->str().starts_with("/etc/vemra/"))
            continue;
        EXPECT_TRUE(std::filesystem::exists(kRoot / it->str().substr(1))) << it->str();
    }
    EXPECT_NE(text.find("`vemra-soak@.service`"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(kRoot / "usr/lib/systemd/system/vemra-soak@.service"));
    const std::regex manual("`man ([A-Za-z-]+)`");
    int pages = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), manual), end; it != end; ++it, ++pages)
        EXPECT_TRUE(std::filesystem::exists(kShare / "man/man1" / ((*it)[1].str() + ".1.gz")))
            << it->str();
    EXPECT_EQ(pages, static_cast<int>(kPrograms.size())) << "one manual per program";
}

// The installed README's table of exit codes gives each program every code its manual page
// lists.
TEST(InstalledReadme, GivesEveryExitCodeOfTheManualPages) {
    const std::string text = test::readFile(kShare / "doc/vemra/README.md");
    const auto table = text.find("\n## Exit codes\n");
    ASSERT_NE(table, std::string::npos);
    const auto rows = test::linesOf(text.substr(table));
    const std::regex code("\n {7}([0-9]+) ");
    for (const auto& program : kPrograms) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& line) {
            return line.starts_with("| ") && test::contains(line, "`" + program + "`");
        });
        ASSERT_NE(row, rows.end()) << program << " has no row";
        const auto shown =
            run({"/usr/bin/man", "-l", (kShare / "man/man1" / (program + ".1.gz")).string()},
                {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
        const auto from = shown.out.find("\nEXIT STATUS\n");
        ASSERT_NE(from, std::string::npos) << program;
        const std::string status = shown.out.substr(from, shown.out.find("\n\n\n", from) - from);
        int codes = 0;
        for (std::sregex_iterator it(status.begin(), status.end(), code), end; it != end;
             ++it, ++codes) {
            const std::regex given("(\\| |; |: )" + (*it)[1].str() + " ");
            EXPECT_TRUE(std::regex_search(*row, given))
                << program << ": exit code " << (*it)[1] << " is not in its row: " << *row;
        }
        EXPECT_GE(codes, 3) << program << ": " << status;
    }
}

} // namespace
} // namespace vemra
