/*
 * Turns the POSIX locale environment variables into ICU locale identifiers and BCP 47 language
 * tags. icuIdentifierFor() drops the codeset, maps the latin and cyrillic modifiers to a script,
 * canonicalizes the result through ICU, and rejects C and POSIX. currentLocaleIdentifier() applies
 * it to the first of LC_ALL, LC_TIME and LANG that is set. preferredLanguages() builds a list of
 * tags without duplicates from LANGUAGE and the messages locale.
 */
#include "plugins/storage/globalization/SystemLocale.h"

#include <cstdlib>
#include <unicode/uloc.h>

namespace tessarin {
namespace {

// The first of the variables that is set and not empty.
std::string_view firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

std::optional<std::string> languageTagFor(std::string_view posixName) {
    auto identifier = SystemLocale::icuIdentifierFor(posixName);
    if (!identifier) return std::nullopt;
    char tag[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_toLanguageTag(identifier->c_str(), tag, sizeof tag, false, &status);
    // A result that fills the buffer has no terminator, so it is refused like a failure.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    std::string result(tag, static_cast<std::size_t>(length));
    // "und" means ICU found no language, so the name adds nothing.
    if (result == "und") return std::nullopt;
    return result;
}

} // namespace

std::optional<std::string> SystemLocale::icuIdentifierFor(std::string_view posixName) {
    std::string_view name = posixName;
    std::string_view modifier;
    // Example: "sr_RS.UTF-8@latin" splits into "sr_RS.UTF-8" and the modifier "latin"; cutting at
    // the dot then leaves "sr_RS".
    if (auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

    std::string composed(name);
    std::string_view script = modifier == "latin" ? "Latn" : modifier == "cyrillic" ? "Cyrl" : "";
    // The script goes right after the language: "sr_RS" with "latin" becomes "sr_Latn_RS", and a
    // bare "sr" becomes "sr_Latn". Any other modifier is dropped.
    if (!script.empty()) {
        auto underscore = composed.find('_');
        std::string language = composed.substr(0, underscore);
        std::string rest = underscore == std::string::npos ? "" : composed.substr(underscore);
        composed = language + "_" + std::string(script) + rest;
    }

    char canonical[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_canonicalize(composed.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    std::string result(canonical, static_cast<std::size_t>(length));
    // The canonical form is checked again for C and POSIX, in lower case.
    if (result == "c" || result == "posix") return std::nullopt;
    return result;
}

std::string SystemLocale::currentLocaleIdentifier() {
    // Only the first variable that is set counts: LC_ALL=C gives en_US_POSIX even when LC_TIME
    // names a real locale.
    return icuIdentifierFor(firstSet({"LC_ALL", "LC_TIME", "LANG"})).value_or("en_US_POSIX");
}

std::vector<std::string> SystemLocale::preferredLanguages() {
    std::string_view messages = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
    // When the messages locale is unset, C or POSIX, LANGUAGE is ignored and the list stays empty.
    if (!icuIdentifierFor(messages)) return {};

    std::vector<std::string> languages;
    // Keeps the first occurrence of each tag, in order. Names that give no tag are skipped.
    auto add = [&languages](std::string_view posixName) {
        auto tag = languageTagFor(posixName);
        if (!tag) return;
        for (const auto& known : languages)
            if (known == *tag) return;
        languages.push_back(*tag);
    };
    std::string_view list = firstSet({"LANGUAGE"});
    // An empty entry, as in "fr::de", gives no tag and is skipped. The last piece, which has no
    // colon, ends the loop.
    while (!list.empty()) {
        auto colon = list.find(':');
        add(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // The messages locale comes last, so it adds a tag only when LANGUAGE did not already name it.
    add(messages);
    return languages;
}

} // namespace tessarin
