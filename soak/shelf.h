#pragma once
// A shelf: many bays in one process (shelf_options.h), each exercised exactly as a vemra-soak of
// its own with its options would exercise it.
//
// How it works
// - Every bay is a SoakRun (soak_run.h) with its own port, session, log and cycle state; the
//   shelf only gives it a place among the others (RunPlace): its port's descriptors in the
//   shelf's one epoll set (descriptor_set.h), its ticks from the shelf's one 100 ms timer, its
//   lines on standard error after "vemra-soak: NAME".
// - The tick goes through the bays in the shelf file's order. Each bay's reply clock starts
//   when its own write returns (the session's rule), and between bays the tick reads what has
//   come meanwhile, so a reply that arrives while later bays are still being sent to is read
//   and stamped then, not at the tick's end.
// - A bay that ends (its duration, --max-silent, a port that never came) ends alone; the
//   others go on. SIGHUP opens every bay's log again; SIGTERM and SIGINT end every bay with its
//   verdict.
// - --junit and --metrics are the shelf's (each output whose row makes a shelf file,
//   run_output.h): one file with a suite per bay, one with every bay's series (each labelled by
//   its bay), written at the start, every minute and every 10 s, and at the end; a file that
//   cannot be written is told once on standard error.
// - Once every bay has ended: a line per bay (its run end line), then the shelf's last line,
//   "shelf FILE: N of M bays passed; failed: bay3 (3), bay7 (7)"; the exit code is the worst
//   bay's, in the verdict's order (soak_verdict.h), and 8 when a shelf file was lost and no bay
//   fails worse.

#include "soak/descriptor_set.h"
#include "soak/run_file_output.h"
#include "soak/shelf_options.h"
#include "soak/soak_run.h"

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemra::soak {

class Shelf : public QObject {
public:
    // `folder` stands for the program's own; `program` names it.
    Shelf(ShelfOptions options, std::filesystem::path folder, std::string program,
          QObject* parent = nullptr);
    ~Shelf() override;

    // Starts every bay. Nothing: the shelf goes on in the event loop; an exit code: every bay
    // ended as it began.
    std::optional<int> start();
    // One tick for every bay that sends.
    void tick();
    void signalled(int number);
    void setEndHandler(std::function<void(int code)> handler) { onEnd_ = std::move(handler); }
    std::optional<int> exitCode() const noexcept { return exitCode_; }

    // The shelf's files as they stand now (also what their timers do).
    void writeFiles();

    QTimer& tickTimer() noexcept { return timer_; }
    std::size_t size() const noexcept { return bays_.size(); }
    SoakRun& bay(std::size_t index) { return *bays_[index]; }

private:
    void bayEnded();
    void finish();

    std::string program_;
    std::string file_;
    DescriptorSet descriptors_;                             // outlives the bays' drivers
    std::vector<std::unique_ptr<ShelfFileOutput>> outputs_; // the shelf's files
    // Each bay's part of each file, which listens to the bay's session.
    std::vector<std::pair<SoakRun*, RunListener*>> parts_;
    std::vector<std::unique_ptr<QTimer>> outputTimers_;
    std::vector<std::unique_ptr<SoakRun>> bays_;
    QTimer timer_;
    bool starting_ = false;
    std::optional<int> exitCode_;
    std::function<void(int)> onEnd_;
};

} // namespace vemra::soak
