#pragma once
// The language of the window's own texts: as designed, in Russian (the source of every text),
// or English, through Qt's translation system with the catalog built into the program
// (app/translations/vemra_en.ts, made and checked with lupdate and lrelease). It is chosen by
// --language, else by [Window] Language= in vemra.ini (read as the program starts, never
// written), and never by the system's locale: a machine with an English locale still shows the
// designed window. The boxes and the live view speak English in either.

#include <QTranslator>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

enum class WindowLanguage { Russian, English };

// The catalog built into the program.
inline constexpr const char* kEnglishCatalog = ":/i18n/vemra_en.qm";

// "ru" or "en", in any letter case; anything else is none.
std::optional<WindowLanguage> languageNamed(std::string_view name) noexcept;

// The language given on the command line, else the one the settings file at `settingsFile`
// names (a value that names none reads as the default, as the file's other values do), else
// Russian.
WindowLanguage windowLanguage(std::optional<WindowLanguage> option,
                              const std::string& settingsFile);

// Loads the catalog of `language` into `translator` and installs it in the application, which
// then translates every text marked for it; for Russian nothing is loaded. False when the
// catalog could not be loaded.
bool useWindowLanguage(WindowLanguage language, QTranslator& translator);

} // namespace vemra
