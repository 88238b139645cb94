#pragma once
// The store's addresses, the review prompt shared by the rating plugins, and the store id lookup.
//
// Addresses keep the store's paths and queries but use https (no Linux application takes the store's
// own scheme), on the web host of the "AppStoreWebHost" preference; the lookup goes to the
// "AppStoreLookupUrl" preference. Main thread.

#include "values/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarin {

class VLMSettings;

struct StoreLinks {
    std::string webHost = "apps.apple.com";
    std::string lookupUrl = "https://itunes.apple.com/lookup";

    static StoreLinks from(const VLMSettings& settings);

    std::string writeReviewPage(const std::string& storeId) const;
    std::string appPage(const std::string& appId) const;
    std::string lookup(const std::string& bundleId) const;
};

// The review prompt: five stars and "Not Now". At most three prompts in 365 days per application (the
// dates live in its container); beyond that nothing is shown, as on the phone.
class ReviewPrompt {
public:
    static constexpr int kMaxPrompts = 3;
    static constexpr double kPeriodSeconds = 365 * 24 * 3600.0;

    // False when the limit is reached or no dialog can be shown. `shown` runs when the prompt appears;
    // `done` with the stars given (0 for "Not Now" or a closed window).
    static bool request(const std::string& appName, std::function<void()> shown,
                        std::function<void(int)> done);
};

struct StoreIdLookup {
    std::optional<std::string> storeId;
    std::string error;
};
// Reads a lookup answer: HTTP status, body, and whether an answer came at all.
StoreIdLookup readLookupAnswer(bool answered, int status, const std::string& body);
// Looks the bundle id up off the main thread; `done` runs on the main thread.
void lookUpStoreId(const StoreLinks& links, const std::string& bundleId,
                   std::function<void(StoreIdLookup)> done);

} // namespace tessarin
