// The documentation's examples, run as written, so that none can rot: every command block of
// README.md, CONTRIBUTING.md and doc/*.md whose line before it is a marker
//   <!-- doctest -->              the block ends with exit code 0 (the marker at most three
//                                 blanks in, as a list item's lines are)
//   <!-- doctest exit=N -->       the block ends with exit code N
//   <!-- doctest background -->   the block is started, and runs until the page's last block has
//                                 run, once it has printed "ready" (a simulator in a terminal of
//                                 its own); it is one command, ended by SIGTERM to its PID
// runs with bash -e -o pipefail in a scratch folder that is also HOME, with the built vemra-soak,
// vemra-repeater and vemra-report copied into ~/bin (on PATH) beside the COM1 and COM2 links of a
// simulator of the test's own, so that a port named without --dir is the simulator's and never a
// system port. The blocks of a page run in order, in the same folder. Blocks without a marker
// (output, hardware, root, systemd, a window) are counted, not run.

#include "child_process.h"
#include "files.h"
#include "repeater_rig.h"
#include "table_names.h"
#include "temp_dir.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

namespace vemra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A block of a page: where it starts, its text without the indentation it has on the page, and
// what its marker asks of it (nothing when it has none).
struct Marker {
    int exitCode = 0;
    bool background = false;
};

struct Block {
    int line = 0; // of its first line, from 1
    std::string text;
    std::optional<Marker> marker;
};

// What a marker line asks, or nothing when the line is no marker; a marker with words it does
// not know is a failure of the page.
std::optional<Marker> markerOf(const std::string& line, int number, const std::string& page) {
    // At most three blanks in, as a list item's own lines are: deeper, it is a code block's line.
    static const std::regex kMarker(R"(^ {0,3}<!-- doctest((?: [^ >]+)*) -->\s*$)");
    std::smatch match;
    if (!std::regex_match(line, match, kMarker))
        return std::nullopt;
    Marker marker;
    std::istringstream words(match[1].str());
    for (std::string word; words >> word;) {
        if (word == "background")
            marker.background = true;
        else if (word.starts_with("exit=") && word.size() > 5 &&
                 std::all_of(word.begin() + 5, word.end(),
                             [](unsigned char c) { return std::isdigit(c) != 0; }))
            marker.exitCode = std::stoi(word.substr(5));
        else
            ADD_FAILURE() << page << ":" << number << ": the marker has an unknown word " << word;
    }
    return marker;
}

std::size_t indentOf(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The code blocks of a page: fenced ones (```) and indented ones (four blanks or more after a
// blank line, inside a list item too), each with the marker on the line before it.
std::vector<Block> blocksOf(const std::string& page, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    std::vector<Block> blocks;
    std::optional<Marker> marker;
    int markerLine = 0;
    bool afterBlank = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i) + 1;
        if (auto found = markerOf(line, number, name)) {
            marker = found;
            markerLine = number;
            afterBlank = true;
            continue;
        }
        const std::size_t indent = indentOf(line);
        const bool fence = line.compare(std::min(indent, line.size()), 3, "```") == 0;
        if (!fence && !(afterBlank && !blank(line) && indent >= 4)) {
            if (marker && !blank(line)) {
                ADD_FAILURE() << name << ":" << markerLine
                              << ": the marker is not followed by a block";
                marker.reset();
            }
            afterBlank = blank(line);
            continue;
        }
        Block block{number, {}, marker};
        marker.reset();
        const auto add = [&](const std::string& text) {
            block.text += text.substr(std::min(indent, indentOf(text))) + "\n";
        };
        if (fence) {
            for (++i; i < lines.size(); ++i) {
                if (lines[i].compare(std::min(indentOf(lines[i]), lines[i].size()), 3, "```") == 0)
                    break;
                add(lines[i]);
            }
        } else {
            for (; i < lines.size(); ++i) {
                if (blank(lines[i])) { // inside the block only when more of it follows
                    std::size_t next = i;
                    while (next < lines.size() && blank(lines[next]))
                        ++next;
                    if (next == lines.size() || indentOf(lines[next]) < indent)
                        break;
                } else if (indentOf(lines[i]) < indent) {
                    break;
                }
                add(lines[i]);
            }
            --i; // the line that ended the block is looked at again
        }
        blocks.push_back(std::move(block));
        afterBlank = fence;
    }
    if (marker)
        ADD_FAILURE() << name << ":" << markerLine << ": the marker is not followed by a block";
    return blocks;
}

// The pages whose blocks may be marked, by their path under the source folder.
std::vector<std::string> pages() {
    std::vector<std::string> found = {"README.md", "CONTRIBUTING.md"};
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(VEMRA_SOURCE_DIR "/doc"))
        if (entry.path().extension() == ".md")
            docs.push_back("doc/" + entry.path().filename().string());
    std::sort(docs.begin(), docs.end());
    found.insert(found.end(), docs.begin(), docs.end());
    return found;
}

std::string pageName(std::string_view path) {
    return test::nameOfWords(path.substr(0, path.rfind('.')));
}

// A block's own time, however slow the machine: the longest example is a soak of 20 s.
constexpr auto kBlockTime = 120s;

std::string context(const std::string& page, const Block& block, const test::ChildProcess& run) {
    return page + ":" + std::to_string(block.line) + ":\n" + block.text + "-- its output:\n" +
           run.output() + "-- its errors:\n" + run.errors();
}

class DocExamples : public testing::TestWithParam<std::string> {};

TEST_P(DocExamples, RunAsWritten) {
    const std::string page = GetParam();
    const std::vector<Block> blocks =
        blocksOf(test::readFile(fs::path(VEMRA_SOURCE_DIR) / page), page);
    const auto marked = std::count_if(blocks.begin(), blocks.end(),
                                      [](const Block& block) { return block.marker.has_value(); });
    const auto unmarked = static_cast<std::ptrdiff_t>(blocks.size()) - marked;
    if (page == "README.md") {
        EXPECT_GT(marked, 0) << "the README's examples are marked to run";
    }

    int ran = 0;
    if (marked > 0) {
        test::TempDir home;
        const fs::path bin = home / "bin";
        fs::create_directory(bin);
        for (const char* program : {VEMRA_SOAK_PATH, VEMRA_REPEATER_PATH, VEMRA_REPORT_PATH})
            fs::copy_file(program, bin / fs::path(program).filename());
        const auto comLines = test::simulator(bin / "vemra-repeater", bin, "COM1,COM2");
        const char* path = std::getenv("PATH");
        const std::map<std::string, std::string> environment = {
            {"HOME", home.path().string()},
            {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
        };

        std::vector<std::pair<const Block*, std::unique_ptr<test::ChildProcess>>> background;
        for (const Block& block : blocks) {
            if (!block.marker)
                continue;
            ++ran;
            if (block.marker->background) {
                auto run = std::make_unique<test::ChildProcess>(
                    std::vector<std::string>{"/bin/bash", "-c", block.text}, environment,
                    home.path());
                EXPECT_TRUE(run->waitForOutput("ready\n", 20s)) << context(page, block, *run);
                background.emplace_back(&block, std::move(run));
                continue;
            }
            test::ChildProcess run({"/bin/bash", "-e", "-o", "pipefail", "-c", block.text},
                                   environment, home.path());
            EXPECT_EQ(run.waitExit(kBlockTime), block.marker->exitCode)
                << context(page, block, run);
        }
        for (auto& [block, run] : background) {
            run->signal(SIGTERM);
            EXPECT_EQ(run->waitExit(10s), 0) << "at SIGTERM: " << context(page, *block, *run);
        }
    }
    std::cout << page << ": blocks: " << ran << " run, " << unmarked << " unmarked (not run)\n";
    RecordProperty("blocks_run", ran);
    RecordProperty("blocks_unmarked", static_cast<int>(unmarked));
}

INSTANTIATE_TEST_SUITE_P(Pages, DocExamples, testing::ValuesIn(pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return pageName(info.param);
                         });

// The reading of a page: the marker, its words, both kinds of block, the indentation a list
// item gives, and what is not a block.
TEST(DocBlocks, AreFoundWithTheirMarkers) {
    const std::string page = "Text.\n"
                             "\n"
                             "<!-- doctest -->\n"
                             "    vemra-soak --help\n"
                             "    echo two\n"
                             "\n"
                             "    echo still the block\n"
                             "\n"
                             "text that is\n"
                             "    no block (a paragraph goes on)\n"
                             "\n"
                             "1. An item:\n"
                             "\n"
                             "   <!-- doctest exit=5 background -->\n"
                             "       vemra-repeater --dir ~/shelf\n"
                             "   more of the item\n"
                             "\n"
                             "```xml\n"
                             "<a/>\n"
                             "\n"
                             "```\n"
                             "\n"
                             "    an unmarked sample\n";
    const std::vector<Block> blocks = blocksOf(page, "page.md");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].line, 4);
    EXPECT_EQ(blocks[0].text, "vemra-soak --help\necho two\n\necho still the block\n");
    ASSERT_TRUE(blocks[0].marker);
    EXPECT_EQ(blocks[0].marker->exitCode, 0);
    EXPECT_FALSE(blocks[0].marker->background);
    EXPECT_EQ(blocks[1].text, "vemra-repeater --dir ~/shelf\n");
    ASSERT_TRUE(blocks[1].marker);
    EXPECT_EQ(blocks[1].marker->exitCode, 5);
    EXPECT_TRUE(blocks[1].marker->background);
    EXPECT_EQ(blocks[2].text, "<a/>\n\n");
    EXPECT_FALSE(blocks[2].marker);
    EXPECT_EQ(blocks[3].text, "an unmarked sample\n");
    EXPECT_FALSE(blocks[3].marker);
}

} // namespace
} // namespace vemra
