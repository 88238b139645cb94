#pragma once
// One compiled access entry: scheme, host, port and path, each either "any" or a condition. Scheme and
// host compare case-insensitively, the path case-sensitively; each expression must cover the whole part.
// Expressions run on ICU's engine with a time limit, so a hostile entry cannot stall a navigation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct Url;

class VLMWhitelistPattern {
public:
    // Entries are bounded in the whitelist; expressions are bounded here as well, for direct callers.
    static constexpr std::size_t kMaxExpressionLength = 16384;

    // Each part absent (or "*", or "/*" for the path) matches everything.
    VLMWhitelistPattern(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                        const std::optional<std::string>& port, const std::optional<std::string>& path);
    ~VLMWhitelistPattern();
    VLMWhitelistPattern(VLMWhitelistPattern&&) noexcept;
    VLMWhitelistPattern& operator=(VLMWhitelistPattern&&) noexcept;

    bool matches(const Url& url) const;
    // False for text that is not an absolute URL.
    bool matches(std::string_view url) const;

    // The parts of `text` as the policy reads them: an absolute URL parsed by GLib, scheme lower-cased,
    // the port only when written (a default port is kept, not dropped). Nothing when it is no URL.
    static std::optional<Url> parseURL(std::string_view text);

    // The expression that matches `text` literally (every metacharacter escaped), with "*" standing for
    // any run of characters when `allowWildcards`, ending in "$".
    static std::string regexFromPattern(std::string_view text, bool allowWildcards);

private:
    class Expression;
    std::unique_ptr<Expression> scheme_;
    std::unique_ptr<Expression> host_;
    std::optional<int> port_;
    std::unique_ptr<Expression> path_;
};

} // namespace tessarin
