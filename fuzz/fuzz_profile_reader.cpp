// The private-profile reader on arbitrary file bytes and names, through a real file: never
// crashes, never delivers more than 255 characters, and agrees with the text-level reader. The
// writer's text form is checked on the same input: a written value reads back (cut as a read
// cuts it), and a value under other names reads as before.
//
// Input: one byte for the section name's length, one for the key's, one for the value's, then
// the names, the value and the file's contents.
#include "base/short_string.h"
#include "settings/profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string directory;
std::string filePath;

void removeScratch() {
    std::remove(filePath.c_str());
    std::remove(directory.c_str());
}

bool sameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view take(std::string_view& input, std::size_t length) {
    const auto piece = input.substr(0, std::min(length, input.size()));
    input.remove_prefix(piece.size());
    return piece;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/vemra-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    directory = pattern;
    filePath = pattern + "/vemra.ini";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 3)
        return 0;
    const std::size_t sectionLength = static_cast<std::uint8_t>(input[0]) % 32;
    const std::size_t keyLength = static_cast<std::uint8_t>(input[1]) % 32;
    const std::size_t valueLength = static_cast<std::uint8_t>(input[2]);
    input.remove_prefix(3);
    const std::string_view section = take(input, sectionLength);
    const std::string_view key = take(input, keyLength);
    const std::string_view value = take(input, valueLength);
    const std::string_view contents = input;

    {
        std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    const std::string read = vemra::readProfileString(section, key, filePath);
    check(vemra::utf8Prefix(read).size() == read.size()); // at most 255 characters
    check(read.size() <= 4 * vemra::kShortStringMax);
    check(read == vemra::profileValue(contents, section, key));

    if (const auto written = vemra::withProfileValue(contents, section, key, value)) {
        check(vemra::profileValue(*written, section, key) == vemra::utf8Prefix(value));
        constexpr std::string_view otherSection = "WindowPosition", otherKey = "Left";
        if (!(sameName(section, otherSection) && sameName(key, otherKey)))
            check(vemra::profileValue(*written, otherSection, otherKey) ==
                  vemra::profileValue(contents, otherSection, otherKey));
    }
    return 0;
}
