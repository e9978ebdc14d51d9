// --log FILE (or --default-log FILE, or standard output): the session log, which the session
// writes (exercise/session.h); SIGHUP opens its path again.

#include "logformat/duration_text.h"
#include "logformat/log_format.h"
#include "soak/run_output.h"
#include "soak/soak_options.h"

#include <unistd.h>

namespace vemra::soak {

namespace {

// Hands the session its log, a file or standard output, and afterwards puts into words what the
// session reports as lost.
class LogOutput final : public RunOutput {
public:
    explicit LogOutput(std::optional<AppendFile> file)
        : file_(std::move(file)) {}

    void attach(Session& session) override {
        // The session takes the file's descriptor over here, so attach() has one to give only
        // once; file_ stays set without it. Standard output remains the process's own.
        if (file_)
            session.setLog(file_->fd.release(), file_->path);
        else
            session.setLog(STDOUT_FILENO, "standard output", /*owned=*/false);
    }

    void reopen(Session& session) override { session.reopenLog(); }

    // Its lines lost, dropped or never written out.
    std::vector<std::string> lost(const Session& session) const override {
        // One text per kind of loss, up to three together; an empty list means that the session
        // reports none.
        std::vector<std::string> lost;
        const LogLoss log = session.logLoss();
        if (log.failure)
            lost.push_back("the log (cannot write " + logformat::outside(log.failure->path) + ": " +
                           log.failure->error + ", from " +
                           logformat::clockTime(log.failure->from) + ")");
        if (log.droppedEvents > 0)
            lost.push_back("the log (" + std::to_string(log.droppedEvents) + " events with " +
                           std::to_string(log.droppedBytes) +
                           " bytes dropped while writing fell behind)");
        if (log.unwrittenAtEnd)
            lost.push_back("the log's last lines (its file took nothing for " +
                           secondsText(LogWriter::kFinishPatience) + ")");
        return lost;
    }

private:
    std::optional<AppendFile> file_;
};

} // namespace

// Gives an output even when no file was named, as the log then goes to standard output. The file
// is moved out of the options, so this is to be called once for them.
std::unique_ptr<RunOutput> makeLogOutput(const OutputSetup&, Options& options) {
    return std::make_unique<LogOutput>(std::move(options.common.log));
}

} // namespace vemra::soak
