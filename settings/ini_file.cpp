/*
 * Converts between integers and profile value text; each call passes the stored path on to the
 * profile layer and no value is cached, so a read works on what the file holds at that moment.
 */
#include "ini_file.h"

#include "base/errors.h"
#include "base/integer_text.h"
#include "profile.h"

namespace vemra {

// With default 7, "0x1F" is parsed as "$1F" and gives 31, while "abc" gives 7.
std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    std::string text = readProfileString(section, key, fileName_);
    // Hexadecimal in C notation becomes the integer rule's "$" form.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return parseIntegerText(text).value_or(defaultValue);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key,
                            std::int32_t value) const {
    if (!writeProfileString(section, key, std::to_string(value), fileName_))
        throw Exception("Unable to write to " + fileName_);
}

} // namespace vemra
