/*
 * Turns whitelist entries into scheme, host, port and path patterns with an ICU regular expression
 * and answers whether a scheme or URL is allowed. The constructor feeds each entry to
 * addWhiteListEntry. An entry of "*" empties both whitelist_ and permittedSchemes_, which allows
 * everything and makes later entries no-ops. URLIsAllowed parses the URL and checks its scheme.
 * For network schemes it first retries a port-less copy under a neutral scheme, then tests each
 * pattern in order.
 */
#include "host/VLMWhitelist.h"

#include "platform/Log.h"
#include "platform/Url.h"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tessarin {
namespace {

// [scheme "://"] [host] [":" port] [path], matched from the start of the entry.
constexpr const char* kEntrySyntax = "^((\\*|[A-Za-z-]+):/?/?)?(((\\*\\.)?[^*/:]+)|\\*)?(:(\\d+))?(/.*)?";

struct EntryParts {
    std::optional<std::string> scheme, host, port, path;
};

// A group that took no part in the match has a negative start and comes back as nullopt, not as an
// empty string.
std::optional<std::string> group(icu::RegexMatcher& matcher, int32_t index) {
    UErrorCode status = U_ZERO_ERROR;
    if (matcher.start(index, status) < 0 || U_FAILURE(status)) return std::nullopt;
    std::string out;
    matcher.group(index, status).toUTF8String(out);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

EntryParts parseEntry(std::string_view entry) {
    // Compiled once on the first call and reused for every later entry.
    static const icu::RegexPattern* syntax = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kEntrySyntax), 0, status);
    }();
    EntryParts parts;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(entry.data(), entry.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(syntax->matcher(text, status));
    if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return parts;
    parts.scheme = group(*matcher, 2);
    parts.host = group(*matcher, 3);
    parts.port = group(*matcher, 7);
    parts.path = group(*matcher, 8);
    return parts;
}

bool isNetworkScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

} // namespace

VLMWhitelist::VLMWhitelist(const std::vector<std::string>& entries) {
    for (const auto& entry : entries)
        addWhiteListEntry(entry);
}

void VLMWhitelist::addWhiteListEntry(std::string_view entry) {
    if (!whitelist_) return;
    if (entry == "*") {
        logf("Unlimited access to network resources");
        whitelist_.reset();
        permittedSchemes_.reset();
        return;
    }
    if (entry.size() > kMaxEntryLength) {
        logf("VLMWhitelist: skipping an entry of {} bytes (at most {})", entry.size(), kMaxEntryLength);
        return;
    }
    EntryParts parts = parseEntry(entry);
    if (!parts.host && parts.scheme && (*parts.scheme == "file" || *parts.scheme == "content"))
        parts.host = "*";
    if (parts.scheme) {
        whitelist_->emplace_back(parts.scheme, parts.host, parts.port, parts.path);
    } else {
        // An entry without a scheme, such as "example.com", becomes two patterns, one for http and
        // one for https.
        whitelist_->emplace_back(std::string("http"), parts.host, parts.port, parts.path);
        whitelist_->emplace_back(std::string("https"), parts.host, parts.port, parts.path);
    }
    if (permittedSchemes_ && parts.scheme) {
        // A scheme of "*" drops the set, so schemeIsAllowed then accepts every scheme.
        if (*parts.scheme == "*")
            permittedSchemes_.reset();
        else
            permittedSchemes_->insert(*parts.scheme);
    }
}

bool VLMWhitelist::schemeIsAllowed(std::string_view scheme) const {
    // Network schemes pass whatever the set holds; only other schemes need an entry naming them.
    if (isNetworkScheme(scheme)) return true;
    return !permittedSchemes_ || permittedSchemes_->count(std::string(scheme)) > 0;
}

bool VLMWhitelist::URLIsAllowed(std::string_view url, bool logFailure) const {
    if (!whitelist_) return true;
    auto parsed = VLMWhitelistPattern::parseURL(url);
    if (parsed && schemeIsAllowed(parsed->scheme)) {
        if (isNetworkScheme(parsed->scheme)) {
            // The same host and path under a neutral scheme: entries with the scheme "*" allow every
            // network scheme, whatever the port.
            std::string path = parsed->decodedPath().value_or(parsed->path);
            // The neutral URL is not a network scheme, so the recursive call goes no deeper. It
            // passes the scheme check only after a "*" scheme entry has emptied permittedSchemes_.
            std::string neutral = fmt::format("{}://{}{}", "vlm-default-scheme", parsed->host,
                                              percentEncode(path, kUrlPathAllowed));
            if (URLIsAllowed(neutral, false)) return true;
        }
        for (const auto& pattern : *whitelist_)
            if (pattern.matches(*parsed)) return true;
    }
    // The neutral retry passes false, so each rejected URL is logged at most once.
    if (logFailure) logLine(errorStringForURL(url));
    return false;
}

std::string VLMWhitelist::errorStringForURL(std::string_view url) const {
    return fmt::format(kWhitelistRejectionFormatString, url);
}

} // namespace tessarin
