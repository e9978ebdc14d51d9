// Where "COMn" is found: the entry beside the program, whatever it is, else the system port.

#include "files.h"
#include "serial/comm_port_name.h"
#include "table_names.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

// The index counts from 0 while COM numbers count from 1, so COMn without an entry of its own is
// expected at systemPort(n - 1).
std::filesystem::path systemPort(int index) {
    return std::string(kSystemPortPrefix) + std::to_string(index);
}

// No padding and no upper limit short of the 16-bit one; 0 has a name too, though there is no
// system port for it.
TEST(PortName, IsComAndTheNumberInDecimal) {
    EXPECT_EQ(portName(1), "COM1");
    EXPECT_EQ(portName(0), "COM0");
    EXPECT_EQ(portName(10), "COM10");
    EXPECT_EQ(portName(65535), "COM65535");
}

// What the test puts in the directory under the port's name, or, for OtherName, under names that
// merely resemble it.
enum class Entry { None, File, Directory, LinkToFile, DanglingLink, OtherName };

struct PathRow {
    const char* what;
    std::uint16_t number;
    Entry entry;
    // nullopt stands for a number that leads to no port at all.
    std::optional<std::filesystem::path> expected; // relative names are inside the directory
};

class PortPathTable : public testing::TestWithParam<PathRow> {};

TEST_P(PortPathTable, Resolves) {
    const PathRow& row = GetParam();
    test::TempDir dir;
    // The path is formed for each row, also where nothing gets created there, as it is where
    // portPath has to look.
    const auto local = dir / portName(row.number);
    switch (row.entry) {
    case Entry::None:
        break;
    case Entry::File:
        test::writeFile(local, "x");
        break;
    case Entry::Directory:
        std::filesystem::create_directory(local);
        break;
    case Entry::LinkToFile:
        test::writeFile(dir / "target", "x");
        std::filesystem::create_symlink(dir / "target", local);
        break;
    case Entry::DanglingLink:
        std::filesystem::create_symlink(dir / "gone", local);
        // "gone" is never created, so the link exists while its target does not. A check that
        // follows links would report the entry as missing.
        break;
    case Entry::OtherName: // names differing only in case or in leading zeros are not the port
        test::writeFile(dir / ("com" + std::to_string(row.number)), "x");
        test::writeFile(dir / ("COM0" + std::to_string(row.number)), "x");
        break;
    }
    // A copy, since the row is constant and the directory's name is known only while the test
    // runs. "COM2" becomes that name inside the directory; an absolute path is compared as it
    // stands.
    std::optional<std::filesystem::path> expected = row.expected;
    if (expected && expected->is_relative())
        expected = dir / *expected;
    EXPECT_EQ(portPath(dir.path(), row.number), expected) << row.what;
}

// Without an entry the number drops by one: COM5 leads to index 4 and 65535 to 65534. COM0 would
// need index -1 and so has no port, yet an entry called COM0 is found like any other, even as a
// dangling link.
INSTANTIATE_TEST_SUITE_P(
    Entries, PortPathTable,
    testing::Values(PathRow{"a file beside the program", 2, Entry::File, "COM2"},
                    PathRow{"a directory is still the entry", 2, Entry::Directory, "COM2"},
                    PathRow{"a link, not what it points to", 3, Entry::LinkToFile, "COM3"},
                    PathRow{"a dangling link never falls back", 4, Entry::DanglingLink, "COM4"},
                    PathRow{"COM1 with no entry", 1, Entry::None, systemPort(0)},
                    PathRow{"COM5 with no entry", 5, Entry::None, systemPort(4)},
                    PathRow{"the largest number", 65535, Entry::None, systemPort(65534)},
                    PathRow{"only the exact name counts", 6, Entry::OtherName, systemPort(5)},
                    PathRow{"COM0 with no entry has no port", 0, Entry::None, std::nullopt},
                    PathRow{"COM0 with an entry", 0, Entry::File, "COM0"},
                    PathRow{"COM0 as a dangling link", 0, Entry::DanglingLink, "COM0"}),
    test::ByName(&PathRow::what));

TEST(PortName, ADescriptionSaysWhatThePortLeadsToAndWhereItWasLookedFor) {
    test::TempDir dir;
    test::writeFile(dir / "device", "x");
    std::filesystem::create_symlink(dir / "device", dir / "COM2");
    std::filesystem::create_symlink(dir / "unplugged", dir / "COM4");
    // The temporary directory may itself lie behind a link, so the expected path is resolved in
    // full, as the description's is.
    const std::string device = std::filesystem::canonical(dir / "device").string();
    // Replaces the default wording "beside the program" in the descriptions that are given it as a
    // third argument.
    const std::string in = "in " + dir.path().string();
    EXPECT_EQ(describePort(dir.path(), 2), device + " (via COM2 beside the program)");
    EXPECT_EQ(describePort(dir.path(), 2, in), device + " (via COM2 " + in + ")");
    // With nothing at the far end there is no device to name, so the description gives the link's
    // own path and says that it leads nowhere.
    EXPECT_EQ(describePort(dir.path(), 4, in),
              (dir / "COM4").string() + " (via COM4 " + in + ", leading nowhere)");
    EXPECT_EQ(describePort(dir.path(), 6, in), systemPort(5).string() + " (no COM6 " + in + ")");
    EXPECT_EQ(describePort(dir.path(), 0), "nothing (no COM0 beside the program)");
    // True selects the wording that names the directory, false the default one, for which the
    // directory does not matter.
    EXPECT_EQ(portDirectoryWhere(dir.path(), true), in);
    EXPECT_EQ(portDirectoryWhere(dir.path(), false), "beside the program");
}

// A directory that does not exist is treated as one without an entry and raises no error: COM2
// goes to index 1.
TEST(PortName, MissingDirectoryFallsBackToTheSystemPort) {
    test::TempDir dir;
    EXPECT_EQ(portPath(dir / "not-there", 2), systemPort(1));
}

TEST(PortName, ANumberIsReadBackFromItsNameInAnyLetterCase) {
    EXPECT_EQ(portNumberFrom("COM2"), 2);
    EXPECT_EQ(portNumberFrom("com65535"), 65535);
    EXPECT_EQ(portNumberFrom("Com0"), 0);
    // The accepted texts are exactly those portName writes, apart from letter case. A leading
    // zero, a trailing space or a sign is refused, and 65536 is one more than 16 bits can hold.
    for (const char* text : {"COM", "COM02", "COM65536", "COM2 ", "COM-1", "CON2", ""})
        EXPECT_FALSE(portNumberFrom(text)) << text;
}

TEST(PortName, AMappedPortWinsAndSaysWhichMappingNamedIt) {
    test::TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir / "adapter");
    PortMap fromOption;
    PortMap fromFile;
    fromOption[2] = std::get<PortTarget>(parseTarget("rfc2217://127.0.0.1:4001", dir.path()));
    fromFile[2] = std::get<PortTarget>(parseTarget("socket://[::1]:1", dir.path()));
    fromFile[3] = std::get<PortTarget>(parseTarget("adapter", dir.path()));
    const PortResolver resolve =
        mappedFirst({{&fromOption, "from --map"}, {&fromFile, "from [Ports] in vemra.ini"}},
                    portsIn(dir.path()));
    EXPECT_EQ(resolve(2).description, "rfc2217://127.0.0.1:4001 (from --map)");
    EXPECT_TRUE(resolve(3).isDevice());
    EXPECT_EQ(resolve(3).description,
              "/dev/null (via " + (dir / "adapter").string() + ", from [Ports] in vemra.ini)");
    EXPECT_EQ(resolve(4).description, systemPort(3).string() + " (no COM4 beside the program)");
    // A map filled later applies from then on.
    fromFile[4] = fromFile[2];
    EXPECT_EQ(resolve(4).description, "socket://[::1]:1 (from [Ports] in vemra.ini)");
}

} // namespace
} // namespace vemra
