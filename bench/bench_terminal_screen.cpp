// The terminal screen alone: 64 MiB of mixed received bytes (text lines of varying length with
// CR LF, now and then backspaces, NULs, bells, tabs, escapes and bytes above 127), fed in
// pieces of the port's receive-queue size with the changes taken after each piece, as the panel
// does. Prints MiB/s for three passes and their median.

#include "link/terminal_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> mixedBytes(std::size_t size) {
    std::mt19937 random(12345);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 256);
    while (bytes.size() < size) {
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) {
            const unsigned draw = random() % 100;
            if (draw < 90)
                bytes.push_back(static_cast<std::uint8_t>(' ' + random() % 95));
            else if (draw < 93)
                bytes.push_back(8);
            else if (draw < 95)
                bytes.push_back(static_cast<std::uint8_t>(128 + random() % 128));
            else {
                static constexpr std::uint8_t kControls[] = {0, 7, 9, 12, 27};
                bytes.push_back(kControls[random() % 5]);
            }
        }
        if (random() % 8 == 0) {
            bytes.push_back('\r'); // overwrite the line from column 1
        } else {
            bytes.push_back('\r');
            bytes.push_back('\n');
        }
    }
    bytes.resize(size);
    return bytes;
}

} // namespace

int main() {
    constexpr std::size_t kSize = 64u << 20;
    constexpr std::size_t kPiece = 4096;
    const std::vector<std::uint8_t> bytes = mixedBytes(kSize);

    std::vector<double> rates;
    unsigned checksum = 0;
    for (int pass = 0; pass < 3; ++pass) {
        vemra::TerminalScreen screen;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, bytes.size() - at);
            screen.feed(std::span(bytes.data() + at, n));
            const auto changes = screen.takeChanges();
            checksum += static_cast<unsigned>(changes.lastRow + changes.scrolled);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        checksum += screen.pageLine(screen.cursorRow())[0];
        rates.push_back(static_cast<double>(kSize) / (1 << 20) / took.count());
        std::printf("pass %d: %.0f MiB/s (%.1f ms)\n", pass + 1, rates.back(), took.count() * 1e3);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("terminal screen, 64 MiB of mixed bytes in 4 KiB pieces: median %.0f MiB/s "
                "(goal at least 300)  [checksum %u]\n",
                rates[1], checksum);
    return 0;
}
