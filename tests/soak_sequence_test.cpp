// A soak run and a window run with the same commands and pauses put the same commands on the
// line in the same order at the same ticks: both ticked by hand, each on a pty of its own.

#include "app/Uvemra.h"
#include "exercise/command_cycle.h"
#include "exercise/session.h"
#include "soak_rig.h"
#include "table_names.h"
#include "window_rig.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// What went out at each tick that sent anything, counted from the first tick after sending
// was switched on.
struct Sent {
    int tick = 0;
    std::string bytes;
    bool operator==(const Sent&) const = default;
};
using LineRecord = std::vector<Sent>;

void PrintTo(const Sent& sent, std::ostream* os) {
    *os << "tick " << sent.tick << ": " << testing::PrintToString(sent.bytes);
}

// The commands with their pause texts; unlisted ones are not ticked.
struct SequenceCase {
    const char* name;
    std::array<std::optional<const char*>, kCommandCount> pauses;
    int ticks;
    LineRecord expected; // empty: only the two runs are compared
};

// After each tick: when the run's record says a command went out, its bytes up to the CR; and
// whatever else is on the line (which must be nothing).
class LineWatcher {
public:
    LineWatcher(const test::PtyPair& pty, const Session& session)
        : pty_(pty)
        , session_(session) {}

    void afterTick(int tick) {
        std::string got = pty_.read(64, 0ms);
        const std::uint64_t sent = session_.counts().totalSent();
        if (sent != sent_) {
            sent_ = sent;
            while (got.find('\r') == std::string::npos) {
                const std::string more = pty_.read(1, 5s);
                if (more.empty())
                    break;
                got += more;
            }
        }
        if (!got.empty())
            record.push_back({tick, got});
    }

    LineRecord record;

private:
    const test::PtyPair& pty_;
    const Session& session_;
    std::uint64_t sent_ = 0;
};

// Module state as the program starts.
void freshCycle() {
    ResetCycle();
    DrawSeed = 0;
}

LineRecord windowRun(const SequenceCase& c) {
    test::WindowRig rig;
    freshCycle();
    Session& session = rig.session.emplace(SessionSetup{
        .program = "Vemra", .version = "test", .folder = rig.dir.path().string(), .options = ""});
    TForm1& form = rig.show({&session, false, true});
    QCheckBox* const boxes[] = {form.InfoBox, form.ErrBox, form.SetsBox, form.HelpBox};
    QLineEdit* const edits[] = {form.pInfoEd, form.pErrEd, form.pSetsEd, form.pHelpEd};
    for (std::size_t row = 0; row < kCommandCount; ++row) {
        boxes[row]->setChecked(c.pauses[row].has_value());
        if (c.pauses[row])
            edits[row]->setText(QString::fromUtf8(*c.pauses[row]));
    }
    rig.click();
    LineWatcher watcher(rig.com2, session);
    for (int tick = 1; tick <= c.ticks; ++tick) {
        rig.tick(); // a failure throws out of the test
        watcher.afterTick(tick);
    }
    EXPECT_EQ(rig.com1.readFor(100ms), "") << "nothing goes to COM1";
    EXPECT_EQ(rig.com2.readFor(100ms), "");
    return watcher.record;
}

LineRecord soakRun(const SequenceCase& c) {
    freshCycle();
    QStringList options;
    for (std::size_t row = 0; row < kCommandCount; ++row) {
        if (c.pauses[row])
            options << "--send"
                    << QString::fromUtf8(std::string(CommandTable[row].text) + "=" +
                                         *c.pauses[row]);
    }
    std::optional<test::SoakRig> rig;
    EXPECT_NO_THROW(rig.emplace(options)) << "the options parse";
    if (!rig)
        return {};
    EXPECT_TRUE(rig->start());
    LineWatcher watcher(rig->com2, rig->run->session());
    for (int tick = 1; tick <= c.ticks; ++tick) {
        rig->run->tick();
        watcher.afterTick(tick);
    }
    EXPECT_EQ(rig->com2.readFor(100ms), "");
    for (const CommandCounts& counts : rig->run->session().counts().commands)
        EXPECT_EQ(counts.failed, 0u);
    rig->end();
    return watcher.record;
}

class SameSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(SameSequence, AsTheWindow) {
    const SequenceCase& c = GetParam();
    const LineRecord window = windowRun(c);
    const LineRecord soak = soakRun(c);
    EXPECT_EQ(soak, window);
    if (!c.expected.empty()) {
        EXPECT_EQ(window, c.expected);
    }
    EXPECT_FALSE(window.empty());
}

LineRecord at(std::initializer_list<std::pair<int, const char*>> sends) {
    LineRecord record;
    for (const auto& [tick, text] : sends)
        record.push_back({tick, std::string(text) + "\r"});
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, SameSequence,
    testing::Values(
        // The window's start-up state: only HELP, pause 4.
        SequenceCase{"OnlyHelp",
                     {std::nullopt, std::nullopt, std::nullopt, "4"},
                     200,
                     at({{3, "HELP"}, {53, "HELP"}, {95, "HELP"}, {136, "HELP"}, {178, "HELP"}})},
        // All four with the pauses the window starts with.
        SequenceCase{"AllFour",
                     {"4", "10", "7", "4"},
                     700,
                     at({{1, "INFO"},
                         {41, "INFO"},
                         {81, "HELP"},
                         {121, "INFO"},
                         {161, "ERRORS"},
                         {261, "SETS"},
                         {331, "ERRORS"},
                         {431, "INFO"},
                         {471, "ERRORS"},
                         {571, "ERRORS"},
                         {671, "INFO"}})},
        // Pause texts the integer text rule reads in other forms, zero and a wrapped one.
        SequenceCase{"OtherPauseTexts", {"$1", " 2", "0", "+6554"}, 400, {}}),
    test::ByName());

} // namespace
} // namespace vemra
