// The terminal screen alone: 64 MiB of mixed received bytes (text lines of varying length with
// CR LF, now and then backspaces, NULs, bells, tabs, escapes and bytes above 127), fed in
// pieces of the port's receive-queue size with the changes taken after each piece, as the panel
// does. Prints MiB/s for three passes and their median; then the same for 80-byte lines of
// plain text (78 characters, CR, LF), the receive-path benchmark's flood.

#include "bench_support.h"
#include "terminal/terminal_screen.h"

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

std::vector<std::uint8_t> textLines(std::size_t size) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 80);
    for (int line = 0; bytes.size() < size; ++line) {
        for (int i = 0; i < 78; ++i)
            bytes.push_back(static_cast<std::uint8_t>('!' + (line + i) % 94));
        bytes.push_back('\r');
        bytes.push_back('\n');
    }
    bytes.resize(size);
    return bytes;
}

constexpr std::size_t kSize = 64u << 20;
constexpr std::size_t kPiece = 4096;

double medianRate(const std::vector<std::uint8_t>& bytes) {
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
    std::printf("  [checksum %u]\n", checksum);
    return vemra::bench::median(rates);
}

} // namespace

int main() {
    const double mixed = medianRate(mixedBytes(kSize));
    const double lines = medianRate(textLines(kSize));
    std::printf("terminal screen, 64 MiB in 4 KiB pieces: mixed bytes median %.0f MiB/s (goal at "
                "least 300); 80-byte text lines median %.0f MiB/s\n",
                mixed, lines);
    return 0;
}
