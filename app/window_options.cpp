/*
 * Turns the window program's command line into one WindowOptions value, or into an EarlyExit when
 * the program should stop instead. Options shared with other code are declared and read through
 * the common helpers, while the port maps, the two extra views and the language are handled here.
 * Qt's own options are declared as well, so that the parser knows them, though their values are
 * not read here. Checks that can fail run before the common options are read, because that step
 * opens files, and the first failure ends the parse.
 */
#include "window_options.h"

#include "serial/comm_port_name.h"
#include "serial/target_schemes.h"

namespace vemra {

namespace {

// Used to declare the option, to allow its repetition and to read its values, so the three cannot
// drift apart.
const QString kMap = QStringLiteral("map");
// Starts with a semicolon because it is appended to a message that is already a clause of its own.
const char* const kMapExample = "; type for example --map COM2=rfc2217://HOST:4001";

// --map COMn=TARGET, each port once, or the message for the first that is bad.
std::variant<PortMap, std::string> readPortMaps(const QCommandLineParser& parser) {
    PortMap ports;
    for (const QString& value : parser.values(kMap)) {
        const std::string text = optionText(value);
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return "--map " + text + " needs a port and its target" + kMapExample;
        const std::string name = text.substr(0, equals);
        const auto number = portNumberFrom(name);
        if (!number)
            return "--map: '" + name + "' is no port name such as COM2" + kMapExample;
        // The view points into `text`, which lives until the end of this pass of the loop. With
        // the equals sign last, the target is empty and parseTarget has to judge it.
        auto target = parseTarget(std::string_view(text).substr(equals + 1), {});
        if (auto* error = std::get_if<std::string>(&target))
            return "--map " + name + ": " + *error + kMapExample;
        // emplace leaves an existing entry alone and reports false, which is how a repeat is
        // caught. The key is the port's number, not the name as typed, so two spellings that give
        // the same number clash as well.
        if (!ports.emplace(*number, std::get<PortTarget>(std::move(target))).second)
            return "--map " + portName(*number) + " is given twice; map each port once";
    }
    return ports;
}

// Qt's own options, which the application object takes out of the command line itself.
const char* const kQtOptionsWithValue[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "session",
                                           "display",
                                           "geometry",
                                           "name",
                                           "title",
                                           "visual",
                                           "dialogs",
                                           "style",
                                           "stylesheet",
                                           "qmljsdebugger"};
// Kept apart from the list above because these take no value; declared with one, they would
// swallow the argument that follows.
const char* const kQtFlags[] = {"reverse", "nograb",      "dograb",
                                "sync",    "widgetcount", "testability"};

// Laid out by hand: the options declared in parseWindowOptions carry no description, so a new one
// must be added here too. The command names and target forms come from functions and follow their
// lists.
std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " [options]\n"
           "Exercises the RS-232 port of a repeater: sends the ticked commands, each followed by\n"
           "its pause, and shows what the repeater answers. Settings and the COMn port links\n"
           "live beside the program (or in --dir).\n"
           "\n"
           "Options:\n"
           "  --log FILE               append a session log, for people, to FILE\n"
           "  --capture FILE           append the received bytes, exactly as they came, to FILE\n"
           "  --reply-timeout SECONDS  a command is silent when nothing but its echo came back\n"
           "                           within SECONDS (default 2; 0 turns the check off)\n"
           "  --codepage 1251|866|437  show, type and log bytes in that code page (1251)\n"
           "  --dir DIR                use DIR in place of the program's own folder\n"
           "  --prompt TEXT            the text that ends every reply; \\r \\n \\t \\xNN \\\\ are\n"
           "                           escapes (a reply without it is incomplete)\n"
           "  --expect NAME=PATTERN    a Perl-style regular expression the reply to the command\n"
           "                           NAME (" +
           commandNamesText() +
           ") must match (a reply\n"
           "                           that does not is wrong); once per command\n"
           "  --strict                 line errors the device counts fail the run too\n"
           "  --log-reply-limit SIZE   keep at most SIZE bytes of one reply in the log (1M;\n"
           "                           K, M and G as in 64K); the rest is counted\n" +
           helpEntry("  --map COMn=TARGET",
                     "open COMn at TARGET: a device path, a port server's " + schemeFormsText() +
                         "; once per port, it wins over [Ports] in vemra.ini and over a COMn "
                         "link") +
           "  --monitor                open a live view beside the window: counts and the last\n"
           "                           reply per command, the port's lines, the reply times of\n"
           "                           the last ten minutes\n"
           "  --traffic                open a traffic view beside the window: every line that\n"
           "                           goes out or comes in with its time, as text or in hex,\n"
           "                           with each reply's outcome; search, copy and save\n"
           "  --language en|ru         the window's own texts in English, or as designed in\n"
           "                           Russian (the default)\n"
           "  -h, --help               show this text\n"
           "  --version                show the program's version\n"
           "\n"
           "In vemra.ini, [Log] File= (relative to the program's folder) and ReplyTimeout= do\n"
           "the same as --log and --reply-timeout, [Reply] Prompt= and Strict=1 as --prompt\n"
           "and --strict, [Expect] INFO= (and the other commands) as --expect, [Ports] COM2=\n"
           "as --map COM2= (for the openings after the window's show), [Window] Language=en\n"
           "as --language en; the options win.\n";
}

} // namespace

std::variant<WindowOptions, EarlyExit> parseWindowOptions(const QStringList& arguments,
                                                          const std::string& version) {
    const std::string program = programName(arguments, "Vemra");
    QCommandLineParser parser;
    // Lets a long name follow a single dash, as in "-platform"; by default Qt would read that as
    // the short options p, l, a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addCommonOptions(parser);
    parser.addOption(QCommandLineOption(kMap, QString(), QStringLiteral("COMn=TARGET")));
    const QCommandLineOption monitor(QStringLiteral("monitor"));
    parser.addOption(monitor);
    const QCommandLineOption traffic(QStringLiteral("traffic"));
    parser.addOption(traffic);
    const QCommandLineOption language(QStringLiteral("language"), QString(),
                                      QStringLiteral("en|ru"));
    parser.addOption(language);
    QStringList qtOptions; // the application object's to judge, given once or more
    // Declared so that the parser accepts them instead of reporting unknown options. Their names
    // are also gathered, to be passed below with the options that may be repeated.
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
        qtOptions << option.names();
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Nothing below may read the parser until this has returned empty; a value here is the
    // finished answer and is handed straight back.
    if (auto early = parseCommandLine(parser, arguments, program, version, helpText(program),
                                      qtOptions + repeatableCommonOptions() + QStringList{kMap}))
        return std::move(*early);

    // Before the common options, which open the log and capture files.
    auto ports = readPortMaps(parser);
    if (auto* error = std::get_if<std::string>(&ports))
        return badOption(program, *error);
    // Stays empty when the option is not given, which lets windowLanguage turn to the settings
    // file.
    std::optional<WindowLanguage> chosen;
    if (parser.isSet(language)) {
        const std::string name = optionText(parser.value(language));
        chosen = languageNamed(name);
        // Unlike a bad name in the settings file, which falls back to Russian, one typed here
        // stops the program. It does so before readCommonOptions, so no log or capture file has
        // been opened yet.
        if (!chosen)
            return badOption(program, "there is no language '" + name +
                                          "' for the window here; type --language en (English) "
                                          "or --language ru (Russian, as designed)");
    }
    auto common = readCommonOptions(parser, program);
    if (auto* error = std::get_if<std::string>(&common))
        return badOption(program, *error);
    // Both std::get calls are sure to find their type, since the error alternatives returned
    // above. The values are matched by position, and the monitor and traffic flags are both bool,
    // so swapping them would still compile.
    return WindowOptions{std::move(std::get<CommonOptions>(common)),
                         std::move(std::get<PortMap>(ports)),
                         optionsAsGiven(arguments),
                         parser.isSet(monitor),
                         parser.isSet(traffic),
                         chosen};
}

} // namespace vemra
