// The log reader and the report made of what it reads, on arbitrary bytes fed in pieces of a
// size the input picks. Checked on every input:
// - the pieces read exactly as the whole (runs, their lines and counts, the file's notes);
// - what is kept stays within its bounds (names, first bad replies, stray lines, bands);
// - every run's lines lie within the file's, in order;
// - the report holds only its own markup (one script, no tag from the log) and is UTF-8.
//
// Input: one byte for the piece size (0: all at once), then the log.
#include "base/utf8_text.h"
#include "report/log_reader.h"
#include "report/report_page.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// What must come out the same however the bytes came.
std::string account(const vemra::report::Run& run) {
    std::string text = std::to_string(run.firstLine) + "-" + std::to_string(run.lastLine) + " " +
                       std::to_string(run.logLines) + " " + std::to_string(run.strayLines) + " " +
                       (run.totalSeen ? "t" : "-") + run.program + run.options;
    for (const auto& command : run.commands)
        text += " " + command.name + std::to_string(command.sent) + "/" +
                std::to_string(command.silent) + "/" + std::to_string(command.answered()) + "/" +
                std::to_string(command.firstByte.count()) +
                (command.summary ? "s" + std::to_string(command.summary->sent) : "");
    return text + "\n";
}

void checkBounds(const vemra::report::Run& run, std::uint64_t& lastLine) {
    using namespace vemra::report;
    check(run.firstLine > lastLine && run.firstLine <= run.lastLine);
    lastLine = run.lastLine;
    check(run.commands.size() <= kNamesKept && run.ports.size() <= kNamesKept);
    std::uint64_t folded = 0;
    for (const auto& bad : run.foldedBadReplies)
        folded += bad.count;
    check(run.foldedBadReplies.size() <= kBadRepliesKept && run.badReplies >= folded);
    folded = 0;
    for (const auto& failure : run.foldedFailures)
        folded += failure.count;
    check(run.foldedFailures.size() <= kFailuresKept && run.failures >= folded);
    check(run.foldedStrayLines.size() <= kStrayLinesKept);
    for (const auto& command : run.commands) {
        check(command.firstByte.points().size() <= ReplySeries::kPointLimit);
        check(command.firstByte.bands().size() <= ReplySeries::kBandLimit);
    }
    for (const auto& bins : run.events)
        check(bins.counts().size() <= kEventBins);
}

std::string read(std::string_view log, std::size_t piece, std::string* html) {
    std::string accounts;
    std::uint64_t lastLine = 0;
    vemra::report::ReportPage report("vemra-report");
    vemra::report::LogReader reader("fuzz.log", [&](vemra::report::Run&& run) {
        accounts += account(run);
        checkBounds(run, lastLine);
        if (html)
            report.addRun(run);
    });
    for (std::size_t from = 0; from < log.size(); from += piece)
        reader.feed(log.substr(from, piece));
    reader.finish();
    const auto& file = reader.file();
    check(file.bytes == log.size() && lastLine <= file.lines);
    accounts += std::to_string(file.lines) + " " + std::to_string(file.runs) + " " +
                std::to_string(file.strayLines) + " " +
                (file.cutLine ? std::to_string(*file.cutLine) : "-");
    if (html) {
        report.addFile(file, 0);
        *html = report.html();
    }
    return accounts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return 0;
    const std::size_t piece = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);

    std::string html;
    const std::string whole = read(input, input.size() + 1, &html);
    check(read(input, piece == 0 ? input.size() + 1 : piece, nullptr) == whole);

    // The report's own markup only: text from the log cannot open a tag.
    std::size_t scripts = 0;
    for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
        ++scripts;
    check(scripts == 1);
    check(html.find("<fuzz") == std::string::npos && html.find("<img") == std::string::npos);
    for (std::string_view rest = html; !rest.empty();) {
        const std::size_t length = vemra::utf8SequenceLength(rest);
        check(length > 0);
        rest.remove_prefix(length);
    }
    return 0;
}
