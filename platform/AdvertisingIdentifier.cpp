/*
 * Keeps the user's tracking choice as a decimal number in a file under the container's Library
 * folder and the advertising identifier in the keychain, and asks the user through the dialog
 * presenter when no choice is stored. requestTrackingAuthorization queues callers in one shared
 * list while a single dialog is shown; its answer stores the choice, creates the identifier when
 * allowed, then answers every queued caller with the same status. advertisingIdentifier rereads
 * the stored choice on each call.
 */
#include "platform/AdvertisingIdentifier.h"

#include "platform/AppContainer.h"
#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Keychain.h"
#include "platform/Log.h"

#include <fstream>
#include <glib.h>
#include <memory>
#include <vector>

namespace tessarin {

namespace {

std::filesystem::path statusFile() {
    return AppContainer::library() / "TrackingAuthorization";
}

void storeStatus(AdvertisingIdentifier::Status status) {
    std::error_code ignored;
    std::filesystem::create_directories(statusFile().parent_path(), ignored);
    // Writing to a side file and renaming it over the old one means trackingStatus reads either
    // the previous value or the new one, never a partly written file.
    std::filesystem::path temporary = statusFile().string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << static_cast<unsigned>(status);
        if (!out.flush()) {
            logf("Could not store the tracking choice");
            return;
        }
    }
    std::filesystem::rename(temporary, statusFile(), ignored);
}

std::string userIdentifier() {
    Keychain keychain("tessarin.advertising");
    // A stored value of 36 characters (the length of a UUID text) is reused; anything else is
    // replaced with a new upper-case random UUID.
    if (auto stored = keychain.stringForKey("identifier"); stored && stored->size() == 36) return *stored;
    char* uuid = g_uuid_string_random();
    std::string identifier(uuid);
    g_free(uuid);
    for (char& c : identifier)
        c = g_ascii_toupper(c);
    // The identifier is returned even when storing fails, so a later call may make a different
    // one.
    if (!keychain.setString(identifier, "identifier")) logf("Could not store the advertising identifier");
    return identifier;
}

// Callers waiting for the one question on screen.
std::vector<std::function<void(AdvertisingIdentifier::Status)>>& waiting() {
    static std::vector<std::function<void(AdvertisingIdentifier::Status)>> callers;
    return callers;
}

} // namespace

AdvertisingIdentifier::Status AdvertisingIdentifier::trackingStatus() {
    std::ifstream in(statusFile());
    unsigned value = 0;
    // A missing or unreadable file, or a number other than 1, 2 or 3, reads as NotDetermined.
    if (!(in >> value) || (value != Denied && value != Authorized && value != Restricted))
        return NotDetermined;
    return static_cast<Status>(value);
}

std::string AdvertisingIdentifier::advertisingIdentifier() {
    return trackingStatus() == Authorized ? userIdentifier() : kZeros;
}

std::string AdvertisingIdentifier::questionTitle(const std::string& appName) {
    return "Allow \"" + appName + "\" to track your activity across other companies' apps and websites?";
}

void AdvertisingIdentifier::requestTrackingAuthorization(std::function<void(Status)> done) {
    Status status = trackingStatus();
    DialogPresenter* presenter = DialogPresenter::current();
    // Without a presenter the caller gets NotDetermined at once and nothing is queued.
    if (status != NotDetermined || !presenter) {
        done(status);
        return;
    }
    waiting().push_back(std::move(done));
    // Only the first queued caller presents the dialog; later callers wait for its answer.
    if (waiting().size() > 1) return; // the question is already on screen
    const Bundle& bundle = Bundle::mainBundle();
    DialogRequest request;
    // Falls back from CFBundleDisplayName to CFBundleName to "This app", so a bundle with only
    // CFBundleName "Notes" is asked about "Notes".
    request.title = questionTitle(
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "This app")));
    request.message = bundle.infoString("NSUserTrackingUsageDescription");
    request.buttonLabels = {kDenyLabel, kAllowLabel};
    presenter->present(std::move(request), [](DialogAnswer answer) {
        // Closing the window is no answer: the question stays open for a later request.
        Status chosen = answer.buttonIndex == 2   ? Authorized
                        : answer.buttonIndex == 1 ? Denied
                                                  : NotDetermined;
        // Index 2 maps to Authorized and 1 to Denied, in the order of buttonLabels (deny, allow);
        // any other index stores nothing.
        if (chosen != NotDetermined) {
            storeStatus(chosen);
            // Creates and stores the identifier at once, so advertisingIdentifier returns the same
            // value afterwards.
            if (chosen == Authorized) userIdentifier();
        }
        // The list is emptied before the callers run, so a caller that asks again starts a new
        // dialog instead of joining a finished one.
        auto callers = std::move(waiting());
        waiting().clear();
        for (auto& caller : callers)
            caller(chosen);
    });
}

} // namespace tessarin
