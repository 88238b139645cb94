#include "host/VLMWhitelistPattern.h"

#include "platform/Url.h"

#include <charconv>
#include <cstring>
#include <glib.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tessarin {
namespace {

// Steps of ICU's match engine (on the order of milliseconds each) one match may take. Wildcards
// backtrack; a hostile entry against a long URL gives up and counts as no match.
constexpr int32_t kMatchTimeLimit = 20;

bool isAsciiPunctuation(char c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

} // namespace

// A compiled expression; one that failed to compile (or was too long) matches nothing.
class VLMWhitelistPattern::Expression {
public:
    Expression(const std::string& regex, bool caseInsensitive) {
        if (regex.size() > kMaxExpressionLength) return;
        UErrorCode status = U_ZERO_ERROR;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(regex),
                                                  caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
        if (U_FAILURE(status)) pattern_.reset();
    }

    // The whole text must match (anchored at both ends).
    bool matches(const std::string& text) const {
        if (!pattern_) return false;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status)) return false;
        matcher->setTimeLimit(kMatchTimeLimit, status);
        bool matched = matcher->matches(status);
        return U_SUCCESS(status) && matched;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

std::string VLMWhitelistPattern::regexFromPattern(std::string_view text, bool allowWildcards) {
    std::string regex;
    regex.reserve(text.size() * 2 + 8);
    // Every ASCII punctuation character is escaped: a backslash before any of them is a literal in ICU,
    // and no other byte of UTF-8 text is special. Letters and digits are never escaped (\d, \w...).
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (allowWildcards && c == '*') {
            // A run of wildcards means what one does; collapsing it keeps backtracking down.
            while (i + 1 < text.size() && text[i + 1] == '*')
                ++i;
            regex += ".*";
        } else if (isAsciiPunctuation(c)) {
            regex += '\\';
            regex += c;
        } else {
            regex += c;
        }
    }
    // A path ending in "/*" also matches the path without its last slash.
    constexpr std::string_view anySubpath = "\\/.*";
    if (allowWildcards && regex.size() >= anySubpath.size() &&
        regex.compare(regex.size() - anySubpath.size(), anySubpath.size(), anySubpath) == 0) {
        regex.resize(regex.size() - anySubpath.size());
        regex += "(\\/.*)?";
    }
    regex += '$';
    return regex;
}

VLMWhitelistPattern::VLMWhitelistPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
    if (scheme && *scheme != "*")
        scheme_ = std::make_unique<Expression>(regexFromPattern(*scheme, false), true);
    if (host && *host != "*") {
        if (host->rfind("*.", 0) == 0) {
            std::string rest = regexFromPattern(std::string_view(*host).substr(2), false);
            host_ = std::make_unique<Expression>("([a-z0-9.-]*\\.)?" + rest, true);
        } else {
            host_ = std::make_unique<Expression>(regexFromPattern(*host, false), true);
        }
    }
    if (port && *port != "*") {
        int value = -1;
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        // Digits beyond any real port give a pattern that no URL's port can equal.
        port_ = (error == std::errc() && end == port->data() + port->size() && value >= 0 && value <= 65535)
                    ? value
                    : -2;
    }
    if (path && *path != "/*") path_ = std::make_unique<Expression>(regexFromPattern(*path, true), false);
}

VLMWhitelistPattern::~VLMWhitelistPattern() = default;
VLMWhitelistPattern::VLMWhitelistPattern(VLMWhitelistPattern&&) noexcept = default;
VLMWhitelistPattern& VLMWhitelistPattern::operator=(VLMWhitelistPattern&&) noexcept = default;

bool VLMWhitelistPattern::matches(const Url& url) const {
    if (scheme_ && !scheme_->matches(url.scheme)) return false;
    if (host_ && (url.host.empty() || !host_->matches(url.host))) return false;
    if (port_ && url.port != *port_) return false;
    if (path_) {
        // Paths compare decoded; one that decodes to a NUL byte compares as written.
        std::string path = url.decodedPath().value_or(url.path);
        if (!path_->matches(path)) return false;
    }
    return true;
}

std::optional<Url> VLMWhitelistPattern::parseURL(std::string_view text) {
    std::string copy(text);
    if (copy.size() != std::strlen(copy.c_str())) return std::nullopt; // an embedded NUL
    GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    Url url;
    url.scheme = g_uri_get_scheme(uri);
    for (char& c : url.scheme)
        c = g_ascii_tolower(c);
    url.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    url.port = g_uri_get_port(uri);
    url.path = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri)) url.query = q;
    if (const char* f = g_uri_get_fragment(uri)) url.fragment = f;
    g_uri_unref(uri);
    return url;
}

bool VLMWhitelistPattern::matches(std::string_view url) const {
    auto parsed = parseURL(url);
    return parsed && matches(*parsed);
}

} // namespace tessarin
