// --capture FILE: the received bytes exactly as they came, which the session writes
// (exercise/session.h).

#include "soak/run_output.h"
#include "soak/soak_options.h"

namespace vemra::soak {

namespace {

class CaptureOutput final : public RunOutput {
public:
    explicit CaptureOutput(AppendFile file)
        : file_(std::move(file)) {}

    void attach(Session& session) override { session.setCapture(file_.fd.release(), file_.path); }

private:
    AppendFile file_;
};

} // namespace

std::unique_ptr<RunOutput> makeCaptureOutput(const OutputSetup&, Options& options) {
    if (!options.common.capture)
        return nullptr;
    return std::make_unique<CaptureOutput>(std::move(*options.common.capture));
}

} // namespace vemra::soak
