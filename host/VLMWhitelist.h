#pragma once
// A list of access entries ("https://*.example.com/*", "tel:*", "*") and the schemes they permit. An
// absent list allows every URL (the entry "*"); an absent scheme set permits every scheme.

#include "host/VLMWhitelistPattern.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class VLMWhitelist {
public:
    // Entries longer than this are skipped: no real URL pattern comes near it, and the bound keeps the
    // compiled expressions small.
    static constexpr std::size_t kMaxEntryLength = 4096;

    VLMWhitelist() = default;
    explicit VLMWhitelist(const std::vector<std::string>& entries);

    void addWhiteListEntry(std::string_view entry);
    bool schemeIsAllowed(std::string_view scheme) const;
    bool URLIsAllowed(std::string_view url, bool logFailure = true) const;
    std::string errorStringForURL(std::string_view url) const;

    bool isUnlimited() const { return !whitelist_; }
    std::size_t patternCount() const { return whitelist_ ? whitelist_->size() : 0; }
    const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }

    static constexpr const char* kWhitelistRejectionFormatString = "ERROR whitelist rejection: url='{}'";

private:
    std::optional<std::vector<VLMWhitelistPattern>> whitelist_{std::in_place};
    std::optional<std::set<std::string>> permittedSchemes_{std::in_place};
};

} // namespace tessarin
