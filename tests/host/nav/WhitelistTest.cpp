// The entry language of allow-navigation / allow-intent: what each entry allows and refuses, the
// expressions it compiles to, and hostile entries.

#include "host/VLMWhitelist.h"
#include "host/VLMWhitelistPattern.h"
#include "platform/Log.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tessarin;

namespace {

struct Case {
    std::vector<std::string> entries;
    std::string url;
    bool allowed;
};

} // namespace

TEST(WhitelistPattern, RegexFromPatternEscapesAndExpandsWildcards) {
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("example.com", false), "example\\.com$");
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("/a/*", true), "\\/a(\\/.*)?$");
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("/a*b", true), "\\/a.*b$");
    // Without wildcards a star is literal; runs of wildcards collapse into one.
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("a*", false), "a\\*$");
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("/***x", true), "\\/.*x$");
    // Every metacharacter is quoted; letters and digits never are (no \d or \w sneaks in).
    EXPECT_EQ(VLMWhitelistPattern::regexFromPattern("(a|b)[c]{2}^$.+?\\d", false),
              "\\(a\\|b\\)\\[c\\]\\{2\\}\\^\\$\\.\\+\\?\\\\d$");
}

TEST(Whitelist, DecisionTable) {
    const std::vector<Case> cases = {
        // Subdomains at any depth and any letter case; not another scheme, not a mere suffix.
        {{"https://*.example.com/*"}, "https://example.com/", true},
        {{"https://*.example.com/*"}, "https://a.b.example.com/x/y", true},
        {{"https://*.example.com/*"}, "HTTPS://WWW.EXAMPLE.COM/", true},
        {{"https://*.example.com/*"}, "http://example.com/", false},
        {{"https://*.example.com/*"}, "https://badexample.com/", false},
        // A path with "/*" covers the path itself and everything below it, nothing beside it.
        {{"https://h.test/docs/*"}, "https://h.test/docs", true},
        {{"https://h.test/docs/*"}, "https://h.test/docs/a/b", true},
        {{"https://h.test/docs/*"}, "https://h.test/docsx", false},
        // Paths are case-sensitive and compared decoded.
        {{"https://h.test/Docs/*"}, "https://h.test/docs/a", false},
        {{"https://h.test/a b"}, "https://h.test/a%20b", true},
        // No scheme: http and https both.
        {{"h.test"}, "http://h.test/", true},
        {{"h.test"}, "https://h.test/x", true},
        {{"h.test"}, "ftp://h.test/", false},
        // An explicit port refuses a URL without one (a written default port counts as written).
        {{"https://h.test:8443/*"}, "https://h.test/", false},
        {{"https://h.test:8443/*"}, "https://h.test:8443/a", true},
        {{"https://h.test:443/*"}, "https://h.test:443/a", true},
        {{"https://h.test:99999999999/*"}, "https://h.test:9999/a", false},
        // "*" allows everything; later entries change nothing.
        {{"*", "https://only.test/*"}, "gopher://anything/", true},
        // An entry whose start captures no scheme and no host allows every http(s) URL.
        {{":what"}, "https://any.test/any", true},
        {{":what"}, "tel:123", false},
        // file and content entries without a host cover every host.
        {{"file://"}, "file:///etc/hosts", true},
        {{"app://"}, "app://localhost/index.html", true},
        {{"app://"}, "other://localhost/index.html", false},
        // Intent-style entries.
        {{"tel:*"}, "tel:+1-555-0100", true},
        {{"tel:*"}, "sms:+1-555-0100", false},
        {{"mailto:*"}, "MAILTO:someone@example.com", true},
        // The scheme "*" reaches network URLs through the neutral scheme, whatever their port.
        {{"*://*.example.com/*"}, "https://www.example.com:8080/x", true},
        {{"*://*.example.com/*"}, "ftp://www.example.com/x", true},
        // Regular-expression syntax in an entry is literal.
        {{"https://h.test/a.c"}, "https://h.test/abc", false},
        {{"https://h.test/(x|y)"}, "https://h.test/(x%7Cy)", true},
        {{"https://h.test/(x|y)"}, "https://h.test/x", false},
        // Nothing listed, nothing allowed; text that is no URL is never allowed.
        {{}, "https://h.test/", false},
        {{"https://h.test/*"}, "not a url", false},
    };
    for (const auto& c : cases) {
        VLMWhitelist list(c.entries);
        EXPECT_EQ(list.URLIsAllowed(c.url, false), c.allowed)
            << "entries " << (c.entries.empty() ? std::string("(none)") : c.entries.front()) << ", url "
            << c.url;
    }
}

TEST(Whitelist, PermittedSchemesAndUnlimitedEntry) {
    LogCapture log;
    VLMWhitelist list({"h.test", "tel:*"});
    EXPECT_EQ(list.patternCount(), 3u);
    ASSERT_TRUE(list.permittedSchemes());
    EXPECT_EQ(*list.permittedSchemes(), (std::set<std::string>{"tel"}));
    EXPECT_TRUE(list.schemeIsAllowed("ftps"));
    EXPECT_FALSE(list.schemeIsAllowed("sms"));

    list.addWhiteListEntry("*");
    EXPECT_TRUE(list.isUnlimited());
    EXPECT_TRUE(list.schemeIsAllowed("sms"));
    EXPECT_EQ(log.count("Unlimited access to network resources"), 1u);
    list.addWhiteListEntry("tel:*");
    EXPECT_TRUE(list.isUnlimited());

    VLMWhitelist anyScheme({"*://h.test"});
    EXPECT_FALSE(anyScheme.permittedSchemes());
}

TEST(Whitelist, RejectionIsLoggedOnlyWhenAsked) {
    LogCapture log;
    VLMWhitelist list({"https://h.test/*"});
    EXPECT_FALSE(list.URLIsAllowed("https://other.test/a", false));
    EXPECT_EQ(log.count("ERROR whitelist rejection"), 0u);
    EXPECT_FALSE(list.URLIsAllowed("https://other.test/a"));
    EXPECT_TRUE(log.contains("ERROR whitelist rejection: url='https://other.test/a'"));
    EXPECT_EQ(list.errorStringForURL("x:y"), "ERROR whitelist rejection: url='x:y'");
}

TEST(Whitelist, HostileEntriesStaySafeAndFast) {
    LogCapture log;
    std::string stars(3000, '*');
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "a*";
    std::string longPath = "https://h.test/" + std::string(3000, 'a') + "b";
    auto start = std::chrono::steady_clock::now();
    VLMWhitelist list({"https://h.test/" + nested + "z", "https://h.test/" + stars + "q",
                       "https://h.test/\\Q.*\\E[",
                       "https://h.test/" + std::string(VLMWhitelist::kMaxEntryLength, 'x')});
    // The oversized entry is skipped with a line; the others compile.
    EXPECT_TRUE(log.contains("VLMWhitelist: skipping an entry of"));
    EXPECT_EQ(list.patternCount(), 3u);
    EXPECT_FALSE(list.URLIsAllowed(longPath, false));
    EXPECT_TRUE(list.URLIsAllowed("https://h.test/anything-at-all-q", false));
    EXPECT_TRUE(list.URLIsAllowed("https://h.test/%5CQ.*%5CE%5B", false));
    EXPECT_FALSE(list.URLIsAllowed("https://h.test/xQyE[", false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
