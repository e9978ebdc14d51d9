// The integer text rule on arbitrary bytes: never crashes, and agrees with the throwing form.
#include "base/errors.h"
#include "base/integer_text.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = vemra::parseIntegerText(text);
    try {
        if (vemra::StrToInt(text) != value.value())
            std::abort();
    } catch (const vemra::EConvertError& e) {
        if (value || e.message().size() > 4 * 255)
            std::abort();
    }
    return 0;
}
