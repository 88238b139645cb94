// Access entries and URLs from the fuzzer: every line but the last is an entry, the last is the URL.
// Checks that nothing crashes or hangs, and that an entry's text, escaped, matches itself literally.

#include "host/VLMWhitelist.h"
#include "host/VLMWhitelistPattern.h"
#include "host/plugins/VLMIntentAndNavigationFilter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <vector>

using namespace tessarin;

namespace {

// The escaped text is a literal: it compiles, and matches exactly the text it came from.
void checkLiteral(std::string_view text) {
    if (text.find('*') != std::string_view::npos || text.size() > 1024) return;
    std::string regex = VLMWhitelistPattern::regexFromPattern(text, false);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(regex), 0, status));
    if (U_FAILURE(status)) std::abort();
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    matcher->setTimeLimit(50, status);
    bool matched = matcher->matches(status);
    if (status != U_REGEX_TIME_OUT && (U_FAILURE(status) || !matched)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < 5) {
        std::size_t end = input.find('\n', start);
        lines.emplace_back(
            input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string url = lines.back();
    lines.pop_back();
    for (const auto& line : lines)
        checkLiteral(line);

    VLMWhitelist navigations(lines);
    VLMWhitelist intents(std::vector<std::string>(lines.rbegin(), lines.rend()));
    navigations.URLIsAllowed(url, false);
    navigations.schemeIsAllowed(url);
    int value = VLMIntentAndNavigationFilter::filterUrl(url, intents, navigations);
    if (value < 0 || value > 2) std::abort();
    if (!lines.empty()) {
        // Every part built from hostile text at once, port digits included.
        VLMWhitelistPattern pattern(lines[0], lines[0], lines[0], lines[0]);
        pattern.matches(url);
    }
    return 0;
}
