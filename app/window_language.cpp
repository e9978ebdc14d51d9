/*
 * Settles the language of the window's texts, the command line first, then the settings file, then
 * Russian, and installs a translator only for English.
 */
#include "app/window_language.h"

#include "settings/window_sections.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>

namespace vemra {

std::optional<WindowLanguage> languageNamed(std::string_view name) noexcept {
    const auto is = [name](std::string_view wanted) {
        // This form of equal compares lengths too, so "e" and "eng" fail while "EN" passes;
        // `wanted` must be lower case.
        return std::equal(
            name.begin(), name.end(), wanted.begin(), wanted.end(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    if (is("ru"))
        return WindowLanguage::Russian;
    if (is("en"))
        return WindowLanguage::English;
    return std::nullopt;
}

WindowLanguage windowLanguage(std::optional<WindowLanguage> option,
                              const std::string& settingsFile) {
    if (option)
        return *option;
    return languageNamed(readLanguageText(settingsFile)).value_or(WindowLanguage::Russian);
}

bool useWindowLanguage(WindowLanguage language, QTranslator& translator) {
    if (language == WindowLanguage::Russian)
        return true;
    if (!translator.load(QString::fromLatin1(kEnglishCatalog)))
        return false;
    // The application keeps this pointer, so `translator` must outlive its use there.
    QCoreApplication::installTranslator(&translator);
    return true;
}

} // namespace vemra
