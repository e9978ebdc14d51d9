#pragma once
// The settings-file object: it holds nothing but the file's path, and every read and every
// write is a private-profile call of its own on the named file (profile.h).
//
// How this works:
// - ReadInteger reads the value text, turns a leading "0x" or "0X" (the first two characters
//   exactly, so a blank or a sign in front prevents it) into "$", and converts the result by
//   the integer text rule; any text that is not an integer gives the default, silently.
// - WriteInteger writes the value as decimal text (a minus sign for a negative value, no plus,
//   no leading zeros) and throws Exception "Unable to write to <path>" when the write fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vemra {

class TIniFile {
public:
    // Touches no file.
    explicit TIniFile(std::string fileName)
        : fileName_(std::move(fileName)) {}

    const std::string& FileName() const noexcept { return fileName_; }

    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value) const;

private:
    std::string fileName_;
};

} // namespace vemra
