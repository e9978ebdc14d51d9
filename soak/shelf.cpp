/*
 * Runs many bays in one process. The constructor makes the shelf's files, then a SoakRun per bay,
 * and hooks each bay's part of each file to that bay's session. start() begins the bays, writes
 * the files and starts the timers: one ticks the bays that are sending, and one per file rewrites
 * it. Each bay's end handler leads to bayEnded(), which calls finish() once every bay has an exit
 * code, to settle the shelf's own.
 */
#include "soak/shelf.h"

#include "logformat/log_format.h"

#include <algorithm>
#include <cstdio>

namespace vemra::soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 100ms;
// How long the tick sends before it reads what has come meanwhile.
constexpr auto kReadBetween = 250us;

// The verdicts from worst to best, as the exit code takes the first that applies.
constexpr int kWorstFirst[] = {2, 1, 4, 3, 7, 5, 6, 8, 0};

// A lower rank is worse: 4 has rank 2 and 3 has rank 3, so 4 wins. A code not in the table ranks
// 9, after 0, so a new verdict needs its place there.
int rankOf(int code) {
    const auto at = std::find(std::begin(kWorstFirst), std::end(kWorstFirst), code);
    return static_cast<int>(at - std::begin(kWorstFirst));
}

// The shelf's files are made of the bays' own counts and states; the moment of one run has
// nothing to give them.
const RunCounts kNoCounts;
const RunState kNoState;
// RunMoment holds references, so the two constants above must live as long as this one.
const RunMoment kNoMoment{.counts = kNoCounts, .state = kNoState};

void toStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

Shelf::Shelf(ShelfOptions options, std::filesystem::path folder, std::string program,
             QObject* parent)
    : QObject(parent)
    , program_(std::move(program))
    , file_(std::move(options.file)) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Shelf::tick);
    const auto tell = [this](const std::string& message) {
        toStandardError(program_ + ": shelf " + logformat::outside(file_) + ": " + message);
    };
    // Reads bays_ at each call, not now: the outputs get this while bays_ is still empty. The
    // counts are references into the sessions, so the moments must not outlive the bays.
    const ShelfBays bays = [this] {
        std::vector<BayMoment> moments;
        moments.reserve(bays_.size());
        for (const auto& bay : bays_)
            moments.push_back(
                {bay->session().counts(), bay->stateNow(), bay->session().logDroppedBytes()});
        return moments;
    };
    for (Options::OutputFile& file : options.files) {
        const auto row = std::find_if(outputRows().begin(), outputRows().end(),
                                      [&](const OutputRow& r) { return r.option == file.option; });
        auto& output = outputs_.emplace_back(row->makeShelfFile(file.path, tell, bays));
        auto& timer = outputTimers_.emplace_back(std::make_unique<QTimer>());
        timer->setInterval(output->interval());
        // The raw pointer stays good when outputs_ grows, since only the unique_ptr moves.
        connect(timer.get(), &QTimer::timeout, this,
                [out = output.get()] { out->write(kNoMoment); });
    }
    bays_.reserve(options.bays.size());
    for (Bay& bay : options.bays) {
        // Copied before bay.options is moved into the run below.
        const std::string name = *bay.options.name;
        const std::filesystem::path bayFolder = bay.options.common.folder.value_or(folder);
        auto& run = bays_.emplace_back(std::make_unique<SoakRun>(
            std::move(bay.options), bayFolder, program_, this,
            RunPlace{.watches = descriptors_.watches(),
                     .ownTick = false,
                     .speaker = program_ + ": " + logformat::outside(name),
                     .summaryToStandardError = false}));
        const RunFileSetup setup = run->runFileSetup();
        // Parts are added bay by bay, in the order the bays function lists its moments.
        for (const auto& output : outputs_) {
            RunListener& part = output->addBay(setup);
            run->session().addListener(&part);
            parts_.emplace_back(run.get(), &part);
        }
        run->setEndHandler([this](int) { bayEnded(); });
    }
}

Shelf::~Shelf() {
    // Must precede bays_.clear(), as parts_ holds plain pointers to the runs.
    for (const auto& [bay, part] : parts_)
        bay->session().removeListener(part);
    bays_.clear(); // before the set their ports' watches are in
}

std::optional<int> Shelf::start() {
    // Holds back bayEnded() while bays start: if the last one ended within its start(), finish()
    // would stop timers that are only started afterwards, and they would run on.
    starting_ = true;
    for (const auto& bay : bays_)
        bay->start();
    writeFiles();
    for (const auto& timer : outputTimers_)
        timer->start();
    timer_.start(kTickInterval);
    starting_ = false;
    // Catches up on ends held back above; the end handler may thus be called before start()
    // returns.
    bayEnded();
    return exitCode_;
}

void Shelf::tick() {
    auto read = std::chrono::steady_clock::now() + kReadBetween;
    for (const auto& bay : bays_) {
        // Asked at each bay's turn, since a dispatch earlier in this tick may have changed it.
        if (!bay->sending())
            continue;
        bay->tick();
        // With sends of 100 us each, the first read comes after the third bay, at 300 us.
        if (const auto now = std::chrono::steady_clock::now(); now >= read) {
            descriptors_.dispatch();
            read = now + kReadBetween;
        }
    }
}

void Shelf::signalled(int number) {
    for (const auto& bay : bays_)
        bay->signalled(number);
}

void Shelf::writeFiles() {
    for (const auto& output : outputs_)
        output->write(kNoMoment);
}

void Shelf::bayEnded() {
    if (starting_ || exitCode_)
        return;
    for (const auto& bay : bays_) {
        if (!bay->exitCode())
            return;
    }
    finish();
}

void Shelf::finish() {
    timer_.stop();
    for (const auto& timer : outputTimers_)
        timer->stop();
    // Written before lost() is asked below, so that a failure of this last write counts.
    writeFiles();
    int worst = 0;
    std::size_t passed = 0;
    std::string failed;
    for (const auto& bay : bays_) {
        const int code = *bay->exitCode();
        if (code == 0) {
            ++passed;
        } else {
            failed += (failed.empty() ? "" : ", ") + logformat::outside(*bay->options().name) +
                      " (" + std::to_string(code) + ")";
        }
        if (rankOf(code) < rankOf(worst))
            worst = code;
    }
    std::string lost;
    for (const auto& output : outputs_) {
        // A shelf file's lost() ignores the session, so the first bay's merely fills the argument.
        for (const std::string& what : output->lost(bays_.front()->session()))
            lost += (lost.empty() ? "" : " and ") + what;
    }
    // Only 0 ranks after 8, so a lost file changes the code only when it would be 0.
    if (!lost.empty() && rankOf(8) < rankOf(worst))
        worst = 8;
    std::string last = program_ + ": shelf " + logformat::outside(file_) + ": " +
                       std::to_string(passed) + " of " + std::to_string(bays_.size()) +
                       " bays passed";
    if (!failed.empty())
        last += "; failed: " + failed;
    if (!lost.empty())
        last += "; not whole: " + lost;
    toStandardError(last + "; exit code " + std::to_string(worst));
    // Set before the handler is called, so that exitCode() already answers there and bayEnded()
    // cannot finish twice.
    exitCode_ = worst;
    if (onEnd_)
        onEnd_(worst);
}

} // namespace vemra::soak
