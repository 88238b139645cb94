#pragma once
// The advertising identifier and the user's tracking choice. The identifier is one random UUID per user,
// kept in the keychain stand-in so that every application of the user shares it; the choice is kept per
// application in its container: 0 not determined, 2 denied, 3 authorised. The user is asked once, in a
// dialog through the dialog presenter showing Info.plist's NSUserTrackingUsageDescription. Until the user
// authorises tracking the identifier reads as zeros. Main thread.

#include <functional>
#include <string>

namespace tessarin {

class AdvertisingIdentifier {
public:
    enum Status : unsigned { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
    static constexpr const char* kZeros = "00000000-0000-0000-0000-000000000000";

    // The identifier as applications see it: the user's one when authorised, else zeros.
    static std::string advertisingIdentifier();
    // Whether tracking is authorised (the older single flag).
    static bool isTrackingEnabled() { return trackingStatus() == Authorized; }
    static Status trackingStatus();
    // Asks the user unless the choice is made; `done` gets the status (at once when known).
    static void requestTrackingAuthorization(std::function<void(Status)> done);
    // The texts of the question.
    static std::string questionTitle(const std::string& appName);
    static constexpr const char* kAllowLabel = "Allow";
    static constexpr const char* kDenyLabel = "Ask App Not to Track";
};

} // namespace tessarin
