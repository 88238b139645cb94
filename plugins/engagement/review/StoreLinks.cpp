/*
 * Builds the store's https addresses from preferences and keeps the review prompt within its limit
 * using a text file of prompt times. It also turns a store lookup answer into a store id.
 * ReviewPrompt::request reads and rewrites that file before presenting the dialog. lookUpStoreId
 * sends the HTTP request, reads the answer on the client's thread and posts the outcome to the
 * main run loop.
 */
#include "plugins/engagement/review/StoreLinks.h"

#include "bridge/VLMSettings.h"
#include "platform/AppContainer.h"
#include "platform/DialogPresenter.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "values/Json.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <vector>

namespace tessarin {

namespace {

std::filesystem::path promptDatesFile() {
    return AppContainer::library() / "ReviewPrompts";
}

double epochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads whitespace-separated numbers until the first unreadable one and keeps those inside the
// last period, allowing one second ahead of now; with now = 1e9 a date is kept when it lies in
// (968464000, 1000000001].
std::vector<double> recentPromptDates(double now) {
    std::vector<double> dates;
    std::ifstream in(promptDatesFile());
    for (double date; in >> date;)
        if (date > now - ReviewPrompt::kPeriodSeconds && date <= now + 1) dates.push_back(date);
    return dates;
}

// The file is rewritten whole with only the dates passed in, so expired dates drop out. Each date
// is written as whole seconds, and a failed directory creation or write is not reported.
void storePromptDates(const std::vector<double>& dates) {
    std::error_code ignored;
    std::filesystem::create_directories(promptDatesFile().parent_path(), ignored);
    std::ofstream out(promptDatesFile(), std::ios::trunc);
    for (double date : dates)
        out << fmt::format("{:.0f}\n", std::floor(date));
}

// The store id from a lookup result: text, or a whole number.
std::optional<std::string> trackIdText(const Value& trackId) {
    if (trackId.isString() && !trackId.asString().empty()) return trackId.asString();
    if (trackId.isInt() && trackId.asInt() > 0) return std::to_string(trackId.asInt());
    // A double counts only when it is positive, whole and below 1e18, which keeps the cast to long
    // long in range; 1234567890.0 gives "1234567890", and 12.5 gives nothing.
    if (trackId.isDouble() && trackId.asDouble() > 0 && trackId.asDouble() < 1e18 &&
        std::trunc(trackId.asDouble()) == trackId.asDouble())
        return std::to_string(static_cast<long long>(trackId.asDouble()));
    return std::nullopt;
}

} // namespace

StoreLinks StoreLinks::from(const VLMSettings& settings) {
    StoreLinks links;
    links.webHost = settings.stringForKey("AppStoreWebHost", links.webHost);
    links.lookupUrl = settings.stringForKey("AppStoreLookupUrl", links.lookupUrl);
    return links;
}

std::string StoreLinks::writeReviewPage(const std::string& storeId) const {
    // The id is escaped with percentEncode before it joins the path.
    return "https://" + webHost + "/xy/app/foo/id" + percentEncode(storeId, "") + "?action=write-review";
}

std::string StoreLinks::appPage(const std::string& appId) const {
    return "https://" + webHost + "/app/" + percentEncode(appId, "");
}

std::string StoreLinks::lookup(const std::string& bundleId) const {
    return lookupUrl + "?bundleId=" + percentEncode(bundleId, "");
}

bool ReviewPrompt::request(const std::string& appName, std::function<void()> shown,
                           std::function<void(int)> done) {
    DialogPresenter* presenter = DialogPresenter::current();
    double now = epochSeconds();
    std::vector<double> dates = recentPromptDates(now);
    // The limit is checked before anything is stored, so a refused request leaves the file
    // unchanged.
    if (!presenter || dates.size() >= kMaxPrompts) return false;
    // The time is recorded when the dialog is requested, so a prompt closed with "Not Now" still
    // counts toward the limit.
    dates.push_back(now);
    storePromptDates(dates);

    DialogRequest request;
    request.title = "Enjoying " + appName + "?";
    request.message = "Tap a star to rate it on the App Store.";
    request.buttonLabels = {"★", "★★", "★★★", "★★★★", "★★★★★", "Not Now"};
    request.buttonsInRow = 5;
    request.shown = std::move(shown);
    presenter->present(std::move(request), [done = std::move(done)](DialogAnswer answer) {
        // Button indexes 1 to 5 pass through as the star count; any other index becomes 0.
        done(answer.buttonIndex >= 1 && answer.buttonIndex <= 5 ? answer.buttonIndex : 0);
    });
    return true;
}

StoreIdLookup readLookupAnswer(bool answered, int status, const std::string& body) {
    StoreIdLookup outcome;
    // Checks run in this order: no answer or status 0; then 400 and above, with the code in the
    // text (404 gives "The server returned a 404 error"); then any other status than 200; then
    // unparsable JSON, with the parser's reason.
    if (!answered || status == 0) {
        outcome.error = "An unknown server error occurred";
    } else if (status >= 400) {
        outcome.error = fmt::format("The server returned a {} error", status);
    } else if (status != 200) {
        outcome.error = "An unknown server error occurred";
    } else if (auto parsed = json::parse(body); !parsed.value) {
        outcome.error =
            "The data couldn't be read because it isn't in the correct format. (" + parsed.error + ")";
    } else {
        const Value* results = parsed.value->find("results");
        // Only the last entry of "results" is used, and it must hold a bundleId key for its
        // trackId to count.
        const Value* last = results && results->isArray() && !results->asArray().empty()
                                ? &results->asArray().back()
                                : nullptr;
        if (last && last->find("bundleId"))
            if (const Value* trackId = last->find("trackId")) outcome.storeId = trackIdText(*trackId);
        if (!outcome.storeId) outcome.error = "The application could not be found on the App Store.";
    }
    return outcome;
}

void lookUpStoreId(const StoreLinks& links, const std::string& bundleId,
                   std::function<void(StoreIdLookup)> done) {
    HttpRequest request;
    request.url = links.lookup(bundleId);
    request.timeoutSeconds = 60;
    request.maxBodyBytes = std::size_t{4} << 20; // a lookup answer is a few kilobytes
    request.headers = {{"Cache-Control", "no-cache"}};
    HttpClient::shared().start(std::move(request), [done = std::move(done)](HttpResponse response) mutable {
        // This callback runs on the HTTP client's thread. The answer is read there, and only the
        // outcome is posted to the main run loop for done.
        bool answered = response.failure == HttpFailure::None;
        if (!answered) logf("Store id lookup failed: {}", describe(response.failure));
        StoreIdLookup outcome = readLookupAnswer(answered, response.status, response.body);
        runloop::post(
            [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    });
}

} // namespace tessarin
