#pragma once
// The user's locale settings, read from the environment at each call and given in ICU's terms.
//   - The locale of formats: LC_ALL, else LC_TIME, else LANG; the C and POSIX locales (and nothing)
//     mean "en_US_POSIX".
//   - The preferred languages: the list in LANGUAGE, then the messages locale (LC_ALL, else
//     LC_MESSAGES, else LANG), as language tags; none when the messages locale is C or POSIX (where
//     LANGUAGE is ignored too, as gettext does).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class SystemLocale {
public:
    static std::string currentLocaleIdentifier();
    static std::vector<std::string> preferredLanguages();

    // A POSIX locale name ("sr_RS.UTF-8@latin") as an ICU identifier ("sr_Latn_RS"); the codeset is
    // dropped, and modifiers other than the script ones too. Nothing for C, POSIX and empty names.
    static std::optional<std::string> icuIdentifierFor(std::string_view posixName);
};

} // namespace tessarin
