/*
 * Builds a soak run from command-line options and drives it by hand, checking both the run's
 * counts and the bytes that reach the device end of COM2.
 */
#include "soak_rig.h"

#include "files.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace vemra::test {

using namespace std::chrono_literals;

SoakRig::SoakRig(const QStringList& options)
    : com2(dir.plug(2))
    , logPath((dir / "run.log").string()) {
    QStringList arguments{QStringLiteral("vemra-soak"),
                          QStringLiteral("--dir"),
                          QString::fromStdString(dir.path().string()),
                          QStringLiteral("--port"),
                          QStringLiteral("COM2"),
                          QStringLiteral("--log"),
                          QString::fromStdString(logPath)};
    // Options that end in an early exit, such as a wrong one, leave no run to build, so they
    // throw.
    auto parsed = soak::parseOptions(arguments + options, "1.1.0");
    if (auto* early = std::get_if<EarlyExit>(&parsed))
        throw std::invalid_argument(early->err);
    run = std::make_unique<soak::SoakRun>(std::move(std::get<soak::Options>(parsed)), dir.path(),
                                          "vemra-soak");
}

bool SoakRig::start() {
    // The run's start() gives a value only on failure, hence the negation.
    const bool started = !run->start();
    run->tickTimer().stop();
    return started;
}

void SoakRig::ticks(int count) {
    // Stops early once the run has an exit code.
    for (int i = 0; i < count && !run->exitCode(); ++i)
        run->tick();
}

bool SoakRig::commandArrives(const std::string& text) {
    // The comparison is exact: for "INFO" it reads 5 bytes, so unread bytes of an earlier command
    // make it fail.
    return com2.read(text.size() + 1, 5s) == text + "\r";
}

std::string SoakRig::end() {
    run->end(soak::SoakRun::EndReason::Signal, SIGTERM);
    return readFile(logPath);
}

bool SoakRig::tickUntilSent(Command command, std::uint64_t sent) {
    for (int tick = 0; tick < 100 && counts(command).sent < sent; ++tick)
        ticks(1);
    // If the count overshot, this is false and nothing is read from COM2.
    return counts(command).sent == sent && commandArrives(std::string(commandRow(command).text));
}

const CommandCounts& SoakRig::counts(Command command) const {
    return run->session().counts().commands[command];
}

} // namespace vemra::test
