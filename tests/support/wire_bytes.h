#pragma once
// Bytes on a wire written as numbers and texts in turn, for the tests of Telnet streams:
// bytes({255, 251, 44, "HELP\r"}).

#include <initializer_list>
#include <string>

namespace vemra::test {

struct Piece {
    Piece(int byte)
        : text(1, static_cast<char>(byte)) {}
    Piece(const char* chars)
        : text(chars) {}
    Piece(std::string chars)
        : text(std::move(chars)) {}
    std::string text;
};

inline std::string bytes(std::initializer_list<Piece> pieces) {
    std::string out;
    for (const Piece& piece : pieces)
        out += piece.text;
    return out;
}

} // namespace vemra::test
