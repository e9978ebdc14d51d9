/*
 * Runs a shelf of bays, or one bay alone, in the test's process while the test plays the devices
 * on the ptys. ShelfRig writes and parses a shelf file and keeps each bay's arguments; BayAlone
 * makes a single run from one bay's arguments, moved to its own folder. Call start() before
 * ticks(), since it stops the timer that would tick as well. Both then tick through
 * tickAndAnswer(), which compares the bytes a device wrote with those its session received.
 * alike() and suiteIn() prepare the resulting texts for comparison.
 */
#include "shelf_rig.h"

#include "files.h"
#include "wait.h"

#include <chrono>
#include <csignal>
#include <regex>
#include <stdexcept>

namespace vemra::test {

using namespace std::chrono_literals;

// A command may come in pieces, or several at once: "HELP\rIN" is answered with "OK HELP", and
// "IN" stays in `pending` until a later call finds its CR.
void PlayedDevice::answer() {
    const std::string came = line->read(65536, 0ms);
    received += came;
    pending += came;
    for (auto at = pending.find('\r'); at != std::string::npos; at = pending.find('\r')) {
        const std::string reply = "OK " + pending.substr(0, at) + "\r\n";
        line->write(reply);
        // Counts the CR LF too (9 bytes for "OK HELP"), as everyReplyTaken() compares it with all
        // the bytes received.
        written += reply.size();
        pending.erase(0, at + 1);
    }
}

namespace {

// Ticks `tick` and lets the devices answer, then waits until `taken` holds (every reply seen).
template <class Tick, class Taken>
void tickAndAnswer(int count, Tick&& tick, std::vector<PlayedDevice*> devices, Taken&& taken) {
    for (int i = 0; i < count; ++i) {
        tick();
        // The condition never holds, so this is a plain pause of 2 ms.
        waitFor([] { return false; }, 2ms); // the commands reach the devices
        for (PlayedDevice* device : devices)
            device->answer();
        // Waiting here keeps a reply in the tick that asked for it, before the next one begins.
        waitFor(taken, 5s);
    }
}

// The session has read everything the device wrote.
bool everyReplyTaken(const Session& session, const PlayedDevice& device) {
    // Both are totals since the start, so this also holds after a tick that sent nothing.
    return session.counts().bytesReceived == device.written;
}

} // namespace

ShelfRig::ShelfRig(const std::vector<std::string>& lines, const QStringList& defaults) {
    std::string text;
    for (std::string line : lines) {
        for (auto at = line.find("DIR"); at != std::string::npos; at = line.find("DIR", at))
            line.replace(at, 3, dir.path().string());
        text += line + "\n";
    }
    writeFile(dir / "shelf.conf", text);
    // Line i gets the pty of COM(i+2). The lines must name the ports in that order, one bay each,
    // because ticks() pairs bay i with device i.
    for (std::size_t i = 0; i < lines.size(); ++i)
        devices.push_back({&dir.plug(static_cast<int>(i) + 2), {}, {}});
    QStringList arguments{QStringLiteral("vemra-soak"), QStringLiteral("--shelf"),
                          QString::fromStdString((dir / "shelf.conf").string()),
                          QStringLiteral("--dir"), QString::fromStdString(dir.path().string())};
    for (QString option : defaults)
        arguments << option.replace(QStringLiteral("DIR"),
                                    QString::fromStdString(dir.path().string()));
    auto parsed = soak::parseShelfOptions(arguments, "1.1.0", dir.path());
    // Options the parser turns down end the test's set-up with the parser's own message.
    if (auto* early = std::get_if<EarlyExit>(&parsed))
        throw std::invalid_argument(early->err);
    // Read before the options are moved into the shelf below. A bay without a log gets an empty
    // path, so that the index stays the bay's number.
    for (const soak::Bay& bay : std::get<soak::ShelfOptions>(parsed).bays) {
        logPaths.push_back(bay.options.common.log ? bay.options.common.log->path : "");
        bayArguments.push_back(bay.arguments);
    }
    shelf = std::make_unique<soak::Shelf>(std::move(std::get<soak::ShelfOptions>(parsed)),
                                          dir.path(), "vemra-soak");
}

bool ShelfRig::start() {
    // A value from the shelf's start() means it has ended already, so the result is turned round:
    // true when the shelf is running.
    const bool ended = shelf->start().has_value();
    shelf->tickTimer().stop();
    return !ended;
}

void ShelfRig::ticks(int count) {
    std::vector<PlayedDevice*> played;
    for (PlayedDevice& device : devices)
        played.push_back(&device);
    tickAndAnswer(
        count, [&] { shelf->tick(); }, played,
        [&] {
            for (std::size_t i = 0; i < shelf->size(); ++i) {
                if (!everyReplyTaken(shelf->bay(i).session(), devices[i]))
                    return false;
            }
            return true;
        });
}

void ShelfRig::end() {
    shelf->signalled(SIGTERM);
}

std::string ShelfRig::log(std::size_t bay) const {
    return readFile(logPaths.at(bay));
}

BayAlone::BayAlone(const ShelfRig& rig, std::size_t bay) {
    QStringList arguments;
    // Only the folder changes in the arguments, so the run's files land in its own folder under
    // the same names.
    for (QString word : rig.bayArguments.at(bay))
        arguments << word.replace(QString::fromStdString(rig.dir.path().string()),
                                  QString::fromStdString(dir.path().string()));
    auto parsed = soak::parseOptions(arguments, "1.1.0");
    if (auto* early = std::get_if<EarlyExit>(&parsed))
        throw std::invalid_argument(early->err);
    auto& options = std::get<soak::Options>(parsed);
    // The port number comes from the bay's options, so a bay on COM3 finds its device on COM3 here
    // too.
    device.line = &dir.plug(options.port.number);
    // Copied before the options are moved into the run; the bay must have a log.
    logPath_ = options.common.log->path;
    run = std::make_unique<soak::SoakRun>(std::move(options), dir.path(), "vemra-soak");
    suite = std::make_unique<soak::JunitSuite>(run->runFileSetup());
    series = std::make_unique<soak::MetricsSeries>(run->runFileSetup());
    run->session().addListener(suite.get());
    run->session().addListener(series.get());
}

// Members go in reverse order, `series` and `suite` before `run`, so without this the session
// would outlive its listeners while still pointing to them.
BayAlone::~BayAlone() {
    run->session().removeListener(suite.get());
    run->session().removeListener(series.get());
}

bool BayAlone::start() {
    const bool started = !run->start();
    run->tickTimer().stop();
    return started;
}

void BayAlone::ticks(int count) {
    tickAndAnswer(
        count, [&] { run->tick(); }, {&device},
        [&] { return everyReplyTaken(run->session(), device); });
}

void BayAlone::end() {
    run->end(soak::SoakRun::EndReason::Signal, SIGTERM);
}

std::string BayAlone::log() const {
    return readFile(logPath_);
}

// The order of the replacements matters: whole dates with times go before bare clocks, or
// "2026-12-22 08:00:01.500" would end as "2026-12-22 T" instead of "T". A bare clock is replaced
// only when it has milliseconds.
std::string alike(std::string text, const std::string& folder) {
    for (auto at = folder.empty() ? std::string::npos : text.find(folder); at != std::string::npos;
         at = text.find(folder, at))
        text.replace(at, folder.size(), "DIR");
    static const std::regex kDateTime(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3})?");
    static const std::regex kClock("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}");
    static const std::regex kPty("/dev/pts/[0-9]+");
    static const std::regex kMilliseconds("[0-9]+(\\.[0-9]+)? ms");
    static const std::regex kTotal("total [0-9][^,]*,");
    static const std::regex kTime("time=\"[0-9.]+\"");
    text = std::regex_replace(text, kDateTime, "T");
    text = std::regex_replace(text, kClock, "T");
    text = std::regex_replace(text, kPty, "/dev/pts/N");
    text = std::regex_replace(text, kMilliseconds, "X ms");
    text = std::regex_replace(text, kTotal, "total S,");
    return std::regex_replace(text, kTime, "time=\"S\"");
}

} // namespace vemra::test

namespace vemra::test {

// The closing quote in the search keeps "bay1" from finding "bay10". For an unknown bay the second
// search starts at npos and finds nothing either. The 15 is the length of the closing line with
// its indent and line feed, which the result includes.
std::string suiteIn(const std::string& xml, const std::string& bay) {
    const auto from = xml.find("  <testsuite name=\"vemra " + bay + "\"");
    const auto to = xml.find("  </testsuite>\n", from);
    return from == std::string::npos || to == std::string::npos ? std::string()
                                                                : xml.substr(from, to + 15 - from);
}

} // namespace vemra::test
