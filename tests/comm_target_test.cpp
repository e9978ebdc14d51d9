// Port targets as they are written: by a registered scheme (rfc2217://, socket://) or as a
// device path; and the registry as the README's table of targets tells it to people.

#include "files.h"
#include "serial/comm_target.h"
#include "serial/target_schemes.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace vemra {
namespace {

// A target as written, and what it names, or the start of what is wrong with it.
struct TargetRow {
    const char* text;
    const char* kind; // the scheme's prefix, kDevice, or kRefused
    const char* host; // or the device, or the message
    std::uint16_t port;
};

constexpr const char* kDevice = "a device";
constexpr const char* kRefused = "refused";

class TargetTable : public testing::TestWithParam<TargetRow> {};

TEST_P(TargetTable, IsReadOrRefused) {
    const TargetRow& row = GetParam();
    const auto parsed = parseTarget(row.text, "/opt/vemra");
    if (row.kind == std::string_view(kRefused)) {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), row.host);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<PortTarget>(parsed)) << std::get<std::string>(parsed);
    const auto& target = std::get<PortTarget>(parsed);
    if (row.kind == std::string_view(kDevice)) {
        EXPECT_TRUE(target.isDevice());
        EXPECT_EQ(target.device, row.host);
    } else {
        ASSERT_TRUE(target.onNetwork());
        EXPECT_EQ(target.scheme->prefix, row.kind);
        EXPECT_EQ(target.host, row.host);
        EXPECT_EQ(target.port, row.port);
        EXPECT_EQ(targetText(target), row.text); // written back as given
    }
}

const TargetRow kTargetRows[] = {
    {"rfc2217://127.0.0.1:4001", "rfc2217://", "127.0.0.1", 4001},
    {"socket://bay-7.localhost:4001", "socket://", "bay-7.localhost", 4001},
    {"rfc2217://[::1]:2217", "rfc2217://", "::1", 2217},
    {"socket://localhost:65535", "socket://", "localhost", 65535},
    {"/srv/shelf/bay2/COM2", kDevice, "/srv/shelf/bay2/COM2", 0},
    {"ports/../usb0", kDevice, "/opt/vemra/usb0", 0},
    {"rfc2217://127.0.0.1", kRefused, "rfc2217://127.0.0.1 has no port after the host", 0},
    {"rfc2217://127.0.0.1:0", kRefused,
     "rfc2217://127.0.0.1:0: the port must be a number from 1 to 65535", 0},
    {"socket://127.0.0.1:65536", kRefused,
     "socket://127.0.0.1:65536: the port must be a number from 1 to 65535", 0},
    {"socket://127.0.0.1:40x", kRefused,
     "socket://127.0.0.1:40x: the port must be a number from 1 to 65535", 0},
    {"rfc2217://:4001", kRefused, "rfc2217://:4001: '' is no host name or address", 0},
    {"rfc2217://host;rm -rf:4001", kRefused,
     "rfc2217://host;rm -rf:4001: 'host;rm -rf' is no host name or address", 0},
    {"rfc2217://::1:4001", kRefused,
     "rfc2217://::1:4001: an IPv6 address goes in brackets, as in rfc2217://[::1]:4001", 0},
    {"socket://[::1", kRefused, "socket://[::1 has no ] after its IPv6 address", 0},
    {"socket://[nohost]:1", kRefused, "socket://[nohost]:1: nohost is no IPv6 address", 0},
    {"tcp://127.0.0.1:4001", kRefused,
     "tcp://127.0.0.1:4001 is of no known kind (rfc2217:// or socket://)", 0},
    {"", kRefused, "the target is empty", 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, TargetTable, testing::ValuesIn(kTargetRows),
                         test::ByText(&TargetRow::text));

// The README's table of targets ("| Target | What it is |" under "Ports")
// names every registered scheme by its form, and no scheme that is not registered.
TEST(TargetSchemes, TheReadmesTableListsEveryRegisteredScheme) {
    std::istringstream readme(test::readFile(VEMRA_SOURCE_DIR "/README.md"));
    std::set<std::string> listed;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "| Target | What it is |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---"))
            continue;
        if (!line.starts_with("| `"))
            break; // the table's end
        const std::string first = line.substr(3, line.find('`', 3) - 3);
        if (first.find("://") != std::string::npos)
            listed.insert(first);
    }
    std::set<std::string> registered;
    for (const TargetScheme* scheme : targetSchemes())
        registered.insert(std::string(scheme->form));
    EXPECT_FALSE(registered.empty());
    EXPECT_EQ(listed, registered);
}

// Each kind is found by its prefix and parses what its own text writes.
TEST(TargetSchemes, EachKindIsFoundByItsPrefixAndReadsBackItsOwnText) {
    for (const TargetScheme* scheme : targetSchemes()) {
        const std::string text = std::string(scheme->prefix) + "[::1]:4001";
        EXPECT_EQ(schemeOf(text), scheme) << text;
        const auto parsed = parseTarget(text, {});
        ASSERT_TRUE(std::holds_alternative<PortTarget>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<PortTarget>(parsed).scheme, scheme);
        EXPECT_EQ(targetText(std::get<PortTarget>(parsed)), text);
        EXPECT_NE(scheme->makeDriver({}), nullptr);
    }
    EXPECT_EQ(schemeOf("tcp://127.0.0.1:4001"), nullptr);
    EXPECT_EQ(schemeOf("/dev/pts/7"), nullptr); // a device path
}

} // namespace
} // namespace vemra
