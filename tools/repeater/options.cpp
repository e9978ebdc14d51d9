/*
 * Turns the command line into an Options value, a request for help or version, or an error that
 * says what to type instead. parseOptions() splits each argument, finds its row in kRows and calls
 * the row's function, which checks one value and stores it. What depends on several options is
 * noted in Given and checked by checkTogether() after the last argument, so the order in which
 * options are typed does not matter there. The first error ends the parsing, and values stored
 * before it are discarded with the local Options.
 */
#include "tools/repeater/options.h"

#include "base/integer_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace vemra::repeater {

namespace {

constexpr long kMaxDelayMs = 60'000;
// 30 days are 2,592,000,000 ms, more than a signed 32-bit number holds, which is why
// parseDuration() counts in long long.
constexpr std::chrono::milliseconds kMaxDuration = std::chrono::days(30);

// Splits "--name=value" into its parts; "--name" alone gives no value.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view arg) {
    // The first '=' splits, so a value may hold more of them: "--dir=a=b" gives "--dir" and "a=b".
    // "--dir=" gives an empty value, which is not the same as none. An argument without the
    // leading "--" stays whole.
    const auto eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string_view::npos)
        return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {arg, std::nullopt};
}

// 'text', for a message.
std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out.append(text);
    out += '\'';
    return out;
}

// What is wrong with the value of `option` (`given`, or none at all), then what to type instead.
// `wanted` reads after both "needs" and "is not".
UsageError wrongValue(std::string_view option, std::optional<std::string_view> given,
                      std::string_view wanted, std::string_view example) {
    // Makes two kinds of sentence: "'x' is not a speed ..." for a value that was given, and
    // "--ack-speed needs a speed ..." when there was none.
    std::string text = given ? quoted(*given) + " is not " : std::string(option) + " needs ";
    text.append(wanted);
    text.append("; type for example ").append(option).append(" ").append(example);
    return UsageError{std::move(text)};
}

// Adds COMfrom up to COMto, all of `item` of a --port list.
std::optional<UsageError> addPortRange(std::string_view item, unsigned from, unsigned to,
                                       std::vector<std::string>& ports) {
    // Tested before the subtraction below, which is unsigned and would wrap for a range that goes
    // downwards.
    if (to < from)
        return UsageError{"the range " + quoted(item) + " goes downwards; type --port COM" +
                          std::to_string(to) + "-COM" + std::to_string(from)};
    // The range adds to - from + 1 ports, hence >= and not >. With a cap of 1024 and an empty
    // list, COM1-COM1024 gives 0 + 1023 and passes, while COM1-COM1025 gives 1024 and is refused.
    // It also comes before the loop, so a huge range costs nothing.
    if (ports.size() + (to - from) >= kMaxPorts)
        return UsageError{"that is more than " + std::to_string(kMaxPorts) +
                          " ports; type fewer, such as --port COM1-COM" +
                          std::to_string(kMaxPorts)};
    for (unsigned n = from; n <= to; ++n) {
        std::string port = "COM" + std::to_string(n);
        // `ports` holds what earlier items and earlier --port options added, so a repeat is found
        // across all of them: "--port COM1 --port 2" is refused at COM1. The text comparison is
        // enough because isPortName() allows one spelling per number.
        if (std::ranges::find(ports, port) != ports.end())
            return UsageError{"the port " + port + " is given twice; type each port once"};
        ports.push_back(std::move(port));
    }
    return std::nullopt;
}

// Adds the ports of one item of a --port list: "COMn", "COMa-COMb" for COMa up to COMb, or a
// count N for COM1 up to COMN.
std::optional<UsageError> addPorts(std::string_view item, std::vector<std::string>& ports) {
    // A bare number is a count, not a port: "3" adds COM1, COM2 and COM3, while port 3 alone is
    // typed "COM3".
    if (const auto count = wholeNumber<unsigned>(item)) {
        if (*count == 0)
            return UsageError{"'0' counts no ports; type a count from 1 to " +
                              std::to_string(kMaxPorts) +
                              ", such as --port 64 for COM1 up to COM64"};
        // The range up to kMaxPorts + 1 is one port too long even for an empty list, so
        // addPortRange() refuses it with its own message and adds nothing.
        if (*count > kMaxPorts)
            return addPortRange(item, 1, kMaxPorts + 1, ports); // refused as more than the most
        return addPortRange(item, 1, *count, ports);
    }
    // Without a dash, find() gives npos, `first` becomes the whole item and `last` the same, so
    // "COM4" is handled as the range from COM4 to COM4. In "COM1-COM2-COM3" the part after the
    // first dash is "COM2-COM3", which is no port name.
    const auto dash = item.find('-');
    const std::string_view first = item.substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : item.substr(dash + 1);
    if (!isPortName(first) || !isPortName(last))
        return UsageError{quoted(item) + " is not a port name; type for example --port COM2, " +
                          "--port COM1-COM64 for a range, or --port 64 for COM1 up to COM64"};
    // Both numbers can be dereferenced because isPortName() has already read the same digits as an
    // unsigned short. The 3 skips "COM".
    return addPortRange(item, *wholeNumber<unsigned>(first.substr(3)),
                        *wholeNumber<unsigned>(last.substr(3)), ports);
}

// The ports of one --listen value after its kind: "PORT" (0: any free one), or "FIRST-LAST" for
// FIRST up to LAST; none when the text is neither.
std::optional<std::pair<std::uint16_t, std::uint16_t>> listenPorts(std::string_view text) {
    // A single port becomes a range of one, so "4000" gives the pair 4000, 4000 and "4000-4002"
    // gives 4000, 4002. The callers cannot tell "4000" from "4000-4000" by the pair and look for
    // the dash themselves when it matters.
    const auto dash = text.find('-');
    const auto first = wholeNumber<std::uint16_t>(text.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : wholeNumber<std::uint16_t>(text.substr(dash + 1));
    if (!first || !last)
        return std::nullopt;
    return std::pair{*first, *last};
}

// Adds the listeners of one --listen value, "rfc2217:PORT" or "tcp:PORT", or a range of ports
// "rfc2217:FIRST-LAST", one listener on each.
std::optional<UsageError> addListen(std::string_view text, std::vector<Listen>& listens) {
    // The value is cut at its first colon, so "tcp:4000-4002" gives the kind "tcp" and the rest
    // "4000-4002". Without a colon the rest is empty and the general message further down applies.
    const auto colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Tested before the ports are read, so that somebody who types a host is told about the host
    // and not just that the value is wrong.
    if (colon != std::string_view::npos && (kind == "rfc2217" || kind == "tcp") &&
        rest.find_first_of(":/") != std::string_view::npos) {
        // The message keeps the port that was typed, if there is one: "tcp:localhost:4000" leads
        // to "--listen tcp:4000". Where the last part is no port, as in "tcp:localhost/x", 2217 is
        // offered.
        const auto last = rest.substr(rest.find_last_of(":/") + 1);
        const std::string port = wholeNumber<std::uint16_t>(last) ? std::string(last) : "2217";
        return UsageError{quoted(text) + " names a host, but a listener is on 127.0.0.1 only; " +
                          "type the port alone, for example --listen " + std::string(kind) + ":" +
                          port};
    }
    const auto ports = listenPorts(rest);
    if (colon == std::string_view::npos || (kind != "rfc2217" && kind != "tcp") || !ports)
        return wrongValue("--listen", text,
                          "rfc2217:PORT or tcp:PORT, PORT from 0 to 65535 (0: any free one)",
                          "rfc2217:2217");
    const auto [first, last] = *ports;
    const bool range = rest.find('-') != std::string_view::npos;
    const std::string example = "--listen " + std::string(kind) + ":";
    // Port 0 means any free port, so counting up from it makes no sense. The dash decides: "0"
    // alone is fine, "0-0" is refused.
    if (range && first == 0)
        return UsageError{"a range of ports cannot hold 0 (any free one); type for example " +
                          example + "4000-4099"};
    // Has to come before the cap, which subtracts first from last and counts on a result that is
    // not negative.
    if (last < first)
        return UsageError{"the range " + quoted(text) + " goes downwards; type " + example +
                          std::to_string(last) + "-" + std::to_string(first)};
    // Counts as addPortRange() does, with the listeners of earlier --listen options included. For
    // a cap of 1024 the example reads 4000-5023, which is exactly 1024 ports.
    if (listens.size() + (last - first) >= kMaxPorts)
        return UsageError{"that is more than " + std::to_string(kMaxPorts) +
                          " listeners; type fewer, such as " + example + "4000-" +
                          std::to_string(4000 + kMaxPorts - 1)};
    const ListenKind listenKind = kind == "tcp" ? ListenKind::Tcp : ListenKind::Rfc2217;
    // The counter is wider than the 16-bit ports on purpose: for a range up to 65535 a 16-bit one
    // would wrap to 0 and the loop would not end.
    for (unsigned port = first; port <= last; ++port) {
        // The kind plays no part, since "rfc2217:4000" and "tcp:4000" would both need the same
        // port of 127.0.0.1. Port 0 may be repeated, as each such listener gets a free port of its
        // own.
        if (port != 0 &&
            std::ranges::any_of(listens, [&](const Listen& l) { return l.port == port; }))
            return UsageError{"the port " + std::to_string(port) +
                              " is given twice; type each port once, or 0 for any free one"};
        listens.push_back({listenKind, static_cast<std::uint16_t>(port)});
    }
    return std::nullopt;
}

// The count that an option "--NAME-every N" sets, or none for another option.
unsigned* everyOption(Options& options, std::string_view name) {
    // Pairs each name with a pointer to the member it sets, so one function can store all these
    // counts. --line-errors-every stands apart below because its count lives in options.faults,
    // and a pointer to a member of another type does not fit this list.
    for (const auto& [option, member] : {std::pair{"--mute-every", &Options::muteEvery},
                                         std::pair{"--garble-every", &Options::garbleEvery},
                                         std::pair{"--wrong-every", &Options::wrongEvery},
                                         std::pair{"--no-prompt-every", &Options::noPromptEvery}}) {
        if (name == option)
            return &(options.*member);
    }
    if (name == "--line-errors-every")
        return &options.faults.lineErrorsEvery;
    return nullptr;
}

// The flag that an option of an rfc2217 fault without a value sets, or none for another option.
bool* faultFlag(Options& options, std::string_view name) {
    // Same scheme as everyOption(), with members of ComPortFaults. A further flag needs an entry
    // here as well as its row in kRows, because takeFaultFlag() uses the pointer without a test.
    for (const auto& [option, member] :
         {std::pair{"--refuse-com-port", &ComPortFaults::refuseComPort},
          std::pair{"--never-ack", &ComPortFaults::neverAck},
          std::pair{"--never-negotiate", &ComPortFaults::neverNegotiate}}) {
        if (name == option)
            return &(options.faults.*member);
    }
    return nullptr;
}

// What is wrong with the listeners' faults given (in `faults`, by option name in the order
// given), if anything.
std::optional<UsageError> checkFaults(const Options& options,
                                      const std::vector<std::string_view>& faults) {
    // One rfc2217 listener among several is enough; the faults are then accepted even if the
    // others are tcp.
    const bool anyRfc2217 = std::ranges::any_of(
        options.listens, [](const Listen& l) { return l.kind == ListenKind::Rfc2217; });
    for (const std::string_view fault : faults) {
        // --drop-after is the one fault in the list that suits a tcp listener too, so it asks for
        // a listener of either kind, and the next test leaves it out.
        if (fault == "--drop-after" && options.listens.empty())
            return UsageError{"--drop-after is for listeners, and there is none; type for example "
                              "--listen tcp:0 --drop-after 5s"};
        // The example repeats the option with a value that fits it: --ack-speed leads to "--listen
        // rfc2217:0 --ack-speed 1200", while a flag such as --never-ack is shown without a value.
        if (fault != "--drop-after" && !anyRfc2217)
            return UsageError{std::string(fault) +
                              " is for rfc2217 listeners, and there is none; type for example "
                              "--listen rfc2217:0 " +
                              std::string(fault) +
                              (fault == "--garbage"        ? " endless"
                               : fault == "--ack-speed"    ? " 1200"
                               : fault.ends_with("-every") ? " 3"
                                                           : "")};
    }
    // Each of these decides on its own what the server sends, so two cannot both hold.
    std::vector<std::string_view> ways;
    for (const std::string_view fault : faults) {
        if (fault == "--refuse-com-port" || fault == "--never-ack" ||
            fault == "--never-negotiate" || fault == "--garbage")
            ways.push_back(fault);
    }
    // Each is compared with the first by name, so typing the same one twice is accepted, as in
    // "--never-ack --never-ack". "--never-ack --garbage storm" is refused, naming both in the
    // order typed.
    for (const std::string_view other : ways) {
        if (other != ways.front())
            return UsageError{std::string(ways.front()) + " and " + std::string(other) +
                              " exclude each other; type only one of them"};
    }
    // These two are not in `ways`, since they go together with the other faults there; with a
    // server that sends nothing they would have no effect, so the combination is refused instead
    // of being ignored.
    if (options.faults.neverNegotiate) {
        for (const std::string_view fault : faults) {
            if (fault == "--ack-speed" || fault == "--line-errors-every")
                return UsageError{"--never-negotiate sends nothing, which " + std::string(fault) +
                                  " would; type only one of them"};
        }
    }
    return std::nullopt;
}

// What the options given so far leave to be checked once all are known.
struct Given {
    // Notes that the option was typed. Options alone does not show it, because a time stored by
    // hand can equal the default of 1s.
    bool returnAfter = false;
    // Likewise for --seed, where typing the default 1 would otherwise look the same as typing
    // nothing.
    bool seed = false;
    // The views point into the arguments handed to parseOptions(), whose text has to last until
    // checkTogether() has run.
    std::vector<std::string_view> faults; // the listeners' faults given, by name, in order
};

// Takes one option's value (none when it was given without one) into `options`, or says what is
// wrong with it.
using Take = std::optional<UsageError> (*)(std::string_view name,
                                           std::optional<std::string_view> value, Options& options,
                                           Given& given);

// takesValue settles two things in parseOptions(): whether "--name=value" is allowed, and whether
// the next argument is used up as the value. One `take` function may serve several rows, which is
// why it is given the name.
struct Row {
    std::string_view name;
    bool takesValue;
    Take take;
};

// The value of `text` when it is a whole number from `lowest` to `highest`; none for no text.
template <class Int>
std::optional<Int> numberIn(std::optional<std::string_view> text, Int lowest, Int highest) {
    // Both ends belong to the range. Missing text, text that is no whole number and a number
    // outside the range all give none; the caller passes the original text to wrongValue(), which
    // words the missing case differently.
    const auto n = text ? wholeNumber<Int>(*text) : std::nullopt;
    if (!n || *n < lowest || *n > highest)
        return std::nullopt;
    return n;
}

std::optional<UsageError> takeEcho(std::string_view, std::optional<std::string_view>,
                                   Options& options, Given&) {
    options.echo = true;
    return std::nullopt;
}

std::optional<UsageError> takePorts(std::string_view name, std::optional<std::string_view> list,
                                    Options& options, Given&) {
    if (!list)
        return wrongValue(name, list, "a port name", "COM2");
    // Handles one item per turn, so "COM1,COM4-COM6" calls addPorts() with "COM1" and then with
    // "COM4-COM6". For the last item `comma` is npos and substr() takes all that is left. Repeated
    // --port options go on adding to the same list.
    std::string_view rest = *list;
    while (true) {
        const auto comma = rest.find(',');
        if (auto error = addPorts(rest.substr(0, comma), options.ports))
            return error;
        if (comma == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

std::optional<UsageError> takeListen(std::string_view name, std::optional<std::string_view> text,
                                     Options& options, Given&) {
    if (!text)
        return wrongValue(name, text, "rfc2217:PORT or tcp:PORT", "rfc2217:2217");
    return addListen(*text, options.listens);
}

std::optional<UsageError> takeDir(std::string_view name, std::optional<std::string_view> dir,
                                  Options& options, Given&) {
    // An empty folder, as in "--dir=", is reported as a missing one: passing no value gives "--dir
    // needs a folder", where the empty text would give "'' is not a folder".
    if (!dir || dir->empty())
        return wrongValue(name, std::nullopt, "a folder", "~/shelf");
    options.dir = std::filesystem::path(*dir);
    return std::nullopt;
}

// The rows that lead here are --refuse-com-port, --never-ack and --never-negotiate, the names
// faultFlag() knows, so the pointer it returns is not null. The name is also noted for
// checkFaults(), which can judge it only when all listeners are known.
std::optional<UsageError> takeFaultFlag(std::string_view name, std::optional<std::string_view>,
                                        Options& options, Given& given) {
    *faultFlag(options, name) = true;
    given.faults.push_back(name);
    return std::nullopt;
}

std::optional<UsageError> takeAckSpeed(std::string_view name, std::optional<std::string_view> text,
                                       Options& options, Given& given) {
    // The whole 32-bit range is open, 0 included, so a speed that makes no sense for a real line
    // can be answered too.
    const auto speed = numberIn<std::uint32_t>(text, 0, UINT32_MAX);
    if (!speed)
        return wrongValue(name, text, "a speed from 0 to 4294967295", "1200");
    options.faults.ackSpeed = *speed;
    given.faults.push_back(name);
    return std::nullopt;
}

std::optional<UsageError> takeGarbage(std::string_view name, std::optional<std::string_view> text,
                                      Options& options, Given& given) {
    static constexpr std::array<std::pair<std::string_view, Garbage>, 3> kinds{
        {{"endless", Garbage::Endless},
         {"truncated", Garbage::Truncated},
         {"storm", Garbage::Storm}}};
    // With no value the test fails for each kind, so a bare --garbage ends in the same message as
    // an unknown kind, worded as "needs".
    const auto* const kind =
        std::ranges::find_if(kinds, [&](const auto& k) { return text && k.first == *text; });
    if (kind == kinds.end())
        return wrongValue(name, text, "endless, truncated or storm", "endless");
    // Unlike most options, where a later value replaces the earlier one, a second and different
    // kind is refused. Typing "storm" twice is accepted.
    if (options.faults.garbage && *options.faults.garbage != kind->second)
        return UsageError{"--garbage is given twice; type one kind of garbage"};
    options.faults.garbage = kind->second;
    given.faults.push_back(name);
    return std::nullopt;
}

// --delay and --jitter.
std::optional<UsageError> takeWait(std::string_view name, std::optional<std::string_view> text,
                                   Options& options, Given&) {
    // 0 and 60000 are both accepted. A jitter of 0 counts as no jitter when checkTogether() looks
    // at --seed.
    const auto ms = numberIn<long>(text, 0, kMaxDelayMs);
    if (!ms)
        return wrongValue(name, text,
                          "a number of milliseconds from 0 to " + std::to_string(kMaxDelayMs),
                          name == "--delay" ? "200" : "500");
    (name == "--delay" ? options.delay : options.jitter) = std::chrono::milliseconds(*ms);
    return std::nullopt;
}

std::optional<UsageError> takeEvery(std::string_view name, std::optional<std::string_view> text,
                                    Options& options, Given& given) {
    // Counting starts at 1: with 1 each one is affected, with 3 the 3rd, 6th and so on. A 0 is
    // refused, so an option of this kind cannot be used to switch its fault off.
    const auto n = numberIn<unsigned>(text, 1, UINT_MAX);
    if (!n)
        return wrongValue(name, text, "a whole number above zero", "5");
    *everyOption(options, name) = *n;
    // This one alone depends on the rfc2217 protocol and needs checkFaults(). The other four act
    // on the repeater itself, whether it sits on a pty port or behind a listener.
    if (name == "--line-errors-every")
        given.faults.push_back(name);
    return std::nullopt;
}

std::optional<UsageError> takeThreads(std::string_view name, std::optional<std::string_view> text,
                                      Options& options, Given&) {
    const auto n = numberIn<unsigned>(text, 1, kMaxThreads);
    if (!n)
        return wrongValue(name, text,
                          "a number of threads from 1 to " + std::to_string(kMaxThreads), "4");
    options.threads = *n;
    return std::nullopt;
}

std::optional<UsageError> takeSeed(std::string_view name, std::optional<std::string_view> text,
                                   Options& options, Given& given) {
    // 0 is a seed like any other, so the fact that one was typed is recorded separately and not
    // read from the number.
    const auto seed = numberIn<std::uint64_t>(text, 0, UINT64_MAX);
    if (!seed)
        return wrongValue(name, text, "a whole number from 0 to 18446744073709551615", "7");
    options.seed = *seed;
    given.seed = true;
    return std::nullopt;
}

std::optional<UsageError> takeReplySize(std::string_view name, std::optional<std::string_view> text,
                                        Options& options, Given&) {
    const auto bytes = numberIn<std::size_t>(text, 0, kMaxReplySize);
    if (!bytes)
        return wrongValue(name, text,
                          "a number of bytes from 0 to " + std::to_string(kMaxReplySize), "65536");
    options.replySize = *bytes;
    return std::nullopt;
}

// The options whose value is a time with its unit.
std::optional<UsageError> takeTime(std::string_view name, std::optional<std::string_view> text,
                                   Options& options, Given& given) {
    // parseDuration() has already refused negative times and those above 30 days, so only zero is
    // left to judge here.
    const auto duration = text ? parseDuration(*text) : std::nullopt;
    // For these two, zero means "at once": silent from the start, or each client closed as soon as
    // it has come. The remaining times need to be above zero; a hang-up repeated every 0 ms, for
    // one, would leave no time between two of them.
    const bool zeroAllowed = name == "--silent-after" || name == "--drop-after";
    if (!duration || (!zeroAllowed && duration->count() == 0))
        return wrongValue(name, text,
                          std::string("a time") + (zeroAllowed ? "" : " above zero") +
                              " with its unit (500ms, 10s, 2m or 1h; at most 30 days)",
                          "10s");
    if (name == "--silent-after") {
        options.silentAfter = *duration;
    } else if (name == "--drop-after") {
        options.dropAfter = *duration;
        given.faults.push_back(name);
    } else if (name == "--return-after") {
        options.returnAfter = *duration;
        given.returnAfter = true;
    } else {
        // What is left is --hangup-after or --hangup-every, which share one time and differ in the
        // flag.
        const bool repeats = name == "--hangup-every";
        // A time that is already set came from one of the two, and the flag tells which.
        // "--hangup-every 1m --hangup-every 2m" ends with 2m, while mixing the two names is
        // refused in either order.
        if (options.hangupAfter && options.hangupRepeats != repeats)
            return UsageError{"--hangup-after and --hangup-every exclude each other; "
                              "type only one of them"};
        options.hangupAfter = *duration;
        options.hangupRepeats = repeats;
    }
    return std::nullopt;
}

// Every option but --help, -h and --version, which end the parsing.
constexpr std::array<Row, 24> kRows{{
    {"--echo", false, takeEcho},
    {"--port", true, takePorts},
    {"--listen", true, takeListen},
    {"--dir", true, takeDir},
    {"--threads", true, takeThreads},
    {"--refuse-com-port", false, takeFaultFlag},
    {"--never-ack", false, takeFaultFlag},
    {"--never-negotiate", false, takeFaultFlag},
    {"--ack-speed", true, takeAckSpeed},
    {"--garbage", true, takeGarbage},
    {"--delay", true, takeWait},
    {"--jitter", true, takeWait},
    {"--mute-every", true, takeEvery},
    {"--garble-every", true, takeEvery},
    {"--wrong-every", true, takeEvery},
    {"--no-prompt-every", true, takeEvery},
    {"--line-errors-every", true, takeEvery},
    {"--seed", true, takeSeed},
    {"--reply-size", true, takeReplySize},
    {"--silent-after", true, takeTime},
    {"--hangup-after", true, takeTime},
    {"--hangup-every", true, takeTime},
    {"--return-after", true, takeTime},
    {"--drop-after", true, takeTime},
}};

// Names have to match in full, so a shortened "--ech" finds nothing. The pointer refers to the
// constant table and stays valid while the program runs.
const Row* rowOf(std::string_view name) {
    const auto* const row = std::ranges::find(kRows, name, &Row::name);
    return row == kRows.end() ? nullptr : &*row;
}

// What is wrong with the options together, once each has been taken; fills in the default ports.
std::optional<UsageError> checkTogether(Options& options, const Given& given) {
    // --return-after has a default and would be harmless by itself; it is refused so that a
    // hang-up option left out by mistake gets noticed.
    if (given.returnAfter && !options.hangupAfter)
        return UsageError{"--return-after needs --hangup-after or --hangup-every; type for example "
                          "--hangup-every 1m --return-after 2s"};
    // Tests the final jitter, so "--seed 7 --jitter 500" works in either order, while "--jitter 0
    // --seed 7" is refused.
    if (given.seed && options.jitter.count() == 0)
        return UsageError{
            "--seed needs --jitter above zero; type for example --jitter 500 --seed 7"};
    if (auto error = checkFaults(options, given.faults))
        return error;
    // The default ports apply when neither kind of line was asked for; with --listen alone there
    // are no pty ports.
    if (options.ports.empty() && options.listens.empty())
        options.ports = {"COM1", "COM2"};
    // Has to follow the defaults: "--hangup-after 10s" alone hangs up COM1 and COM2 and is
    // accepted, whereas together with just "--listen tcp:0" it would have no port to act on.
    if (options.ports.empty() && options.hangupAfter)
        return UsageError{std::string(options.hangupRepeats ? "--hangup-every" : "--hangup-after") +
                          " hangs up pty ports, and with only --listen there are none; type "
                          "--port COM1 as well, or --drop-after for the listeners"};
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        std::chrono::milliseconds size;
    };
    // "ms" before "s" and "m", which it ends with and starts with.
    static constexpr std::array<Unit, 4> units{{{"ms", std::chrono::milliseconds(1)},
                                                {"s", std::chrono::seconds(1)},
                                                {"m", std::chrono::minutes(1)},
                                                {"h", std::chrono::hours(1)}}};
    // The first suffix that fits decides and no later one is tried. "500ms" therefore has to meet
    // "ms" first: under "s" the number would read "500m" and the time would be refused. "10" has
    // no unit and falls through to none.
    for (const Unit& unit : units) {
        if (!text.ends_with(unit.suffix))
            continue;
        const auto count = wholeNumber<long long>(text.substr(0, text.size() - unit.suffix.size()));
        // Compares the count with the limit divided by the unit, so the product below cannot
        // overflow. For hours the quotient is 30 * 24 = 720: "720h" passes and "721h" does not.
        if (!count || *count < 0 || *count > kMaxDuration / unit.size)
            return std::nullopt;
        return unit.size * *count;
    }
    return std::nullopt;
}

bool isPortName(std::string_view name) {
    if (!name.starts_with("COM"))
        return false;
    const std::string_view digits = name.substr(3);
    // Leading zeros are refused so that each port has one name: "COM0" and "COM10" pass, "COM01"
    // does not. The search for ports given twice relies on it.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return false;
    // The type sets the upper end, COM65535, and addPorts() counts on this having succeeded when
    // it reads the digits again.
    return wholeNumber<unsigned short>(digits).has_value();
}

ParseResult parseOptions(const std::vector<std::string_view>& args, std::string_view program) {
    Options options;
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto [name, inlineValue] = splitOption(args[i]);
        // These three have no row in kRows, so they are recognised here and kept from being
        // reported as unknown below.
        const bool early = name == "--help" || name == "-h" || name == "--version";
        const Row* row = rowOf(name);
        // Refuses "--echo=1" and "--help=x" instead of quietly dropping the value. An unknown name
        // with a value passes this test and is reported as unknown further down.
        if (inlineValue && (early || (row && !row->takesValue)))
            return UsageError{std::string(name) + " takes no value; type " + std::string(name) +
                              " alone"};
        // Answers as soon as it is reached, so later mistakes do not matter: "--help --nonsense"
        // shows the help, while "--nonsense --help" reports the unknown option.
        if (name == "--help" || name == "-h")
            return ShowHelp{};
        if (name == "--version")
            return ShowVersion{};
        if (!row) {
            // The wording depends on the leading dash: "--prot=COM1" gives "there is no option
            // '--prot'", without its value, and a stray "COM1" gives "'COM1' is not an option".
            const std::string what = args[i].starts_with('-')
                                         ? "there is no option " + quoted(name)
                                         : quoted(args[i]) + " is not an option";
            return UsageError{what + "; type " + std::string(program) + " --help for the options"};
        }
        std::optional<std::string_view> value = inlineValue;
        // The next argument is taken as it stands, even when it looks like an option: "--port
        // --echo" complains that '--echo' is not a port name. With "--port=" the value is there,
        // though empty, so nothing further is used up. At the end of the line the value stays none
        // and the row's function says what it needs.
        if (row->takesValue && !value && i + 1 < args.size())
            value = args[++i];
        if (auto error = row->take(name, value, options, given))
            return *error;
    }
    // Runs once, after the last argument, because a fault may be typed before the listener it
    // belongs to.
    if (auto error = checkTogether(options, given))
        return *error;
    return options;
}

std::string usage(std::string_view program) {
    // The limits and defaults in the text below are typed by hand, such as 1024 ports, 64 threads,
    // 60000 ms and 262144 bytes. A change to kMaxPorts, kMaxThreads, kMaxDelayMs or kMaxReplySize,
    // or a new row in kRows, has to be repeated there.
    std::string text;
    text += "Usage: ";
    text += program;
    text += R"( [--port COMn[,COMm...]|N]... [--dir DIR]
       [--listen rfc2217:PORT|tcp:PORT]... [--threads N] [--echo] [--delay MS]
       [--mute-every N] [--silent-after TIME] [--reply-size BYTES]
       [--hangup-after TIME | --hangup-every TIME] [--return-after TIME]
       [--garble-every N] [--wrong-every N] [--no-prompt-every N] [--jitter MS [--seed N]]
       [--refuse-com-port | --never-ack | --never-negotiate | --garbage KIND]
       [--ack-speed N] [--drop-after TIME] [--line-errors-every N]

A simulated radio repeater for trying Vemra without the real device. For each port it
makes a pseudo-terminal and links it as DIR/COMn, where Vemra finds its ports, then answers
the commands INFO, ERRORS, SETS and HELP like the repeater does. With --listen it serves
a repeater on the network too, as a serial device server does.

Options:
  --port COMn[,COMm...]  ports to simulate (repeatable; default COM1 and COM2); COMa-COMb
                         stands for COMa up to COMb, e.g. --port COM1-COM64, and a count
                         N for COM1 up to COMN, e.g. --port 1000; at most 1024
  --dir DIR              where to put the COMn links, made (as mkdir -p) if it does not
                         exist yet (default: the directory of this program, which is
                         where Vemra is built)
  --listen rfc2217:PORT|tcp:PORT
                         serve a repeater of its own on 127.0.0.1:PORT, and on no other
                         address (repeatable; PORT 0: any free one): rfc2217 speaks
                         Telnet Com Port Control (RFC 2217), tcp carries the bytes as
                         they are. FIRST-LAST for PORT, e.g. rfc2217:4000-4999, serves
                         one on each port from FIRST up to LAST; at most 1024. One
                         client at a time: another one gets the text
                         "Port already in use" and is closed. With --listen and no
                         --port, no ptys are made
  --threads N            serve the lines on N threads (1..64, default 1), dealt out to
                         them in turn, so that a command on each of a thousand lines at
                         once is answered on time; the lines of different ports then
                         interleave in the log as the threads come to them
  --echo                 send every received character back, as many devices do
  --delay MS             wait MS milliseconds (0..60000) before each reply (default 0)
  -h, --help             show this text
  --version              show the version

Misbehaving on purpose (TIME is a whole number with its unit: 500ms, 10s, 2m, 1h):
  --mute-every N         answer nothing to every Nth command of each port (the Nth, 2Nth,
                         ...): no reply, no prompt; the echo still follows --echo
  --silent-after TIME    from TIME after start on, send nothing at all (no echo, no reply;
                         replies held back by --delay and not yet due are dropped)
  --reply-size BYTES     pad the reply to every command with filler lines before its
                         prompt to BYTES (up to 262144), to flood the program with replies
  --hangup-after TIME    TIME after start, close every port's pty: the program on the
                         other side sees a hang-up, and the link leads nowhere until the
                         port comes back as a new pty, linked under the same name
  --hangup-every TIME    the same, again each time a port has been back for TIME
  --return-after TIME    how long a port stays away after a hang-up (default 1s)
  --garble-every N       put the bytes 0x01 0x7F into every Nth reply of each port, after
                         the first character of its first line; the prompt still ends it
  --wrong-every N        answer with another command's reply every Nth time: INFO and
                         SETS swap theirs, ERRORS and HELP theirs, anything else gets INFO's
  --no-prompt-every N    leave the prompt "> " off the end of every Nth reply
  --jitter MS            wait a further 0..MS milliseconds (MS up to 60000) before each
                         reply, drawn from a fixed seed, so that runs repeat exactly; a
                         reply never overtakes the one before it
  --seed N               draw --jitter from N instead (0..2^64-1; default 1)

  --garble-every, --wrong-every and --no-prompt-every count the same replies: those to
  commands of that port (a muted or silent command gets none, and the prompt for an empty
  line is none). One reply can be wrong, garbled and without its prompt at once;
  --reply-size pads it before it is garbled or cut. All but --hangup-after, --hangup-every
  and --return-after apply to the repeater of each listener too.

Faults of the listeners (--drop-after for every listener, the others for rfc2217 ones):
  --refuse-com-port      answer the client's WILL COM-PORT-OPTION (44) with DONT 44
  --never-ack            agree to the options, but never answer a COM-PORT command
  --never-negotiate      accept a client, then send nothing at all; what it sends is read
                         and dropped
  --ack-speed N          answer every SET-BAUDRATE with the speed N (0..4294967295), not
                         with the one asked for
  --garbage endless|truncated|storm
                         endless: after the client's WILL 44, send DO 44 and IAC SB 44,
                         then bytes without end and never IAC SE; truncated: after it,
                         send DO 44 and IAC SB 44 6, then close; storm: from the start,
                         send WILL and DO of every option 50..250, round after round
  --drop-after TIME      close each client's connection TIME after accepting it
  --line-errors-every N  send a NOTIFY-LINESTATE with a framing error (0x08) before every
                         Nth reply of each connection
  --refuse-com-port, --never-ack, --never-negotiate and --garbage exclude each other.

A command is a line ended by CR (CR LF and LF work too); case does not matter. Lines
longer than 255 characters are answered with "?LINE TOO LONG", anything unknown with
"?UNKNOWN COMMAND: <text>". Every reply ends with the prompt "> ".

Standard output, one line each, flushed at once:
  <DIR>/COMn -> /dev/pts/N       once per port at start, and again when it comes back
  ready                          once, when every port answers
  HH:MM:SS.mmm COMn TEXT         each received command line, empty ones excepted
                                 (local time; TEXT as received, escaped: "\\" for a
                                 backslash, "\xHH" for bytes outside 0x20..0x7E and for
                                 blanks at either end, "\..." appended when cut at 255,
                                 then " \muted" or " \silent" when it got no answer,
                                 or how its reply misbehaves: " \wrong", " \garbled",
                                 " \no-prompt", " \jitter=Nms" (N: the further wait))
  HH:MM:SS.mmm COMn \hung-up     the port has hung up
  HH:MM:SS.mmm COMn \back        it answers again (after its new link line)
  HH:MM:SS.mmm COMn \released    its holder has gone (killed, say) and left it exclusive:
                                 the flag is cleared, so the next holder can open it
  listening rfc2217 on 127.0.0.1:PORT
  listening tcp on 127.0.0.1:PORT
                                 once per --listen at start, before "ready", PORT being
                                 the one it got
  HH:MM:SS.mmm rfc2217:PORT TEXT each command a listener received, as for COMn (tcp:PORT
                                 for a tcp listener, here and below)
  HH:MM:SS.mmm rfc2217:PORT \connected
                                 a client has come; \closed: it has gone (or was
                                 closed), \dropped: closed by --drop-after, \busy:
                                 another one was turned away
  HH:MM:SS.mmm rfc2217:PORT \speed=N
                                 the client set the speed N (SET-BAUDRATE)

An existing DIR/COMn is never replaced, except a link into /dev/pts/ left by a simulator
that was killed. Each port needs 3 open files and each listener 2, beside 16 for the
program itself: the soft limit of open files is raised as far as they need, and when the
hard limit is lower the program says so and ends before it makes anything. SIGINT,
SIGTERM or SIGHUP remove the links and end the program with exit code 0. Exit code 1: a
port or a listener could not be set up, or the open files would not do; 2: wrong command
line.
)";
    return text;
}

} // namespace vemra::repeater
