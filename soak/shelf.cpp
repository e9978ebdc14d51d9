#include "soak/shelf.h"

#include "logformat/log_format.h"
#include "soak/run_file_output.h"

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

int rankOf(int code) {
    const auto at = std::find(std::begin(kWorstFirst), std::end(kWorstFirst), code);
    return static_cast<int>(at - std::begin(kWorstFirst));
}

// The shelf's files are made of the bays' own counts and states; the moment of one run has
// nothing to give them.
const RunCounts kNoCounts;
const RunState kNoState;
const RunMoment kNoMoment{.counts = kNoCounts, .state = kNoState};

void toStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

// One of the shelf's files, made of every bay's part.
class Shelf::ShelfFile final : public RunFileOutput {
public:
    ShelfFile(Shelf& shelf, bool junit, std::string path,
              std::function<void(const std::string&)> tell)
        : RunFileOutput(std::move(path), std::move(tell),
                        junit ? "the JUnit report" : "the metrics file",
                        junit ? "the JUnit report" : "the metrics")
        , shelf_(shelf)
        , junit_(junit) {}

    std::chrono::milliseconds interval() const override {
        return junit_ ? std::chrono::milliseconds(1min) : std::chrono::milliseconds(10s);
    }

    std::string text(const RunMoment&) const override {
        if (junit_) {
            std::vector<JunitSuiteText> suites;
            suites.reserve(shelf_.bays_.size());
            for (std::size_t i = 0; i < shelf_.bays_.size(); ++i) {
                const SoakRun& bay = *shelf_.bays_[i];
                suites.push_back(
                    shelf_.files_[i].suite->suite(bay.session().counts(), bay.stateNow()));
            }
            return junitFile(suites, std::chrono::steady_clock::now() - shelf_.started_);
        }
        std::vector<std::vector<MetricFamily>> runs;
        runs.reserve(shelf_.bays_.size());
        for (std::size_t i = 0; i < shelf_.bays_.size(); ++i) {
            const SoakRun& bay = *shelf_.bays_[i];
            runs.push_back(shelf_.files_[i].series->families(bay.session().counts(), bay.stateNow(),
                                                             bay.session().logDroppedBytes()));
        }
        return metricsFile(runs);
    }

private:
    Shelf& shelf_;
    bool junit_;
};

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
    for (Options::OutputFile& file : options.files) {
        auto& output = outputs_.emplace_back(
            std::make_unique<ShelfFile>(*this, file.option == "junit", file.path, tell));
        auto& timer = outputTimers_.emplace_back(std::make_unique<QTimer>());
        timer->setInterval(output->interval());
        connect(timer.get(), &QTimer::timeout, this,
                [out = output.get()] { out->write(kNoMoment); });
    }
    bays_.reserve(options.bays.size());
    files_.reserve(options.bays.size());
    for (Bay& bay : options.bays) {
        const std::string name = *bay.options.name;
        const std::filesystem::path bayFolder = bay.options.common.folder.value_or(folder);
        auto& run = bays_.emplace_back(std::make_unique<SoakRun>(
            std::move(bay.options), bayFolder, program_, this,
            RunPlace{.watches = descriptors_.watches(),
                     .ownTick = false,
                     .speaker = program_ + ": " + logformat::outside(name),
                     .summaryToStandardError = false}));
        BayFiles& files = files_.emplace_back();
        const RunFileSetup setup = run->runFileSetup();
        files.suite = std::make_unique<JunitSuite>(setup);
        files.series = std::make_unique<MetricsSeries>(setup);
        run->session().addListener(files.suite.get());
        run->session().addListener(files.series.get());
        run->setEndHandler([this](int) { bayEnded(); });
    }
}

Shelf::~Shelf() {
    for (std::size_t i = 0; i < bays_.size(); ++i) {
        bays_[i]->session().removeListener(files_[i].suite.get());
        bays_[i]->session().removeListener(files_[i].series.get());
    }
    bays_.clear(); // before the set their ports' watches are in
}

std::optional<int> Shelf::start() {
    starting_ = true;
    for (const auto& bay : bays_)
        bay->start();
    writeFiles();
    for (const auto& timer : outputTimers_)
        timer->start();
    timer_.start(kTickInterval);
    starting_ = false;
    bayEnded();
    return exitCode_;
}

void Shelf::tick() {
    auto read = std::chrono::steady_clock::now() + kReadBetween;
    for (const auto& bay : bays_) {
        if (!bay->sending())
            continue;
        bay->tick();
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
        for (const std::string& what : output->lost(bays_.front()->session()))
            lost += (lost.empty() ? "" : " and ") + what;
    }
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
    exitCode_ = worst;
    if (onEnd_)
        onEnd_(worst);
}

} // namespace vemra::soak
