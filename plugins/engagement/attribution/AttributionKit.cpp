/*
 * Keeps a persistent install identity and turns app activity into attribution events for a remote
 * service. A stable uid and an installed flag live in a JSON state file. Events are built from
 * shared fields plus the caller's fields and handed to a persistent queue, which batches them and
 * encodes each batch as a POST to the configured origin. The single install event waits for the
 * tracking answer, and its response comes back on the run loop as conversion data for the
 * delegate, or is held until a conversion listener is turned on. Opened URLs and push payloads
 * become app-open attribution and deep-link results. The queue works on its own thread, so the
 * origin and developer key sit behind a mutex, and every posted closure checks a weak token so
 * none runs on a destroyed kit.
 */
#include "plugins/engagement/attribution/AttributionKit.h"

#include "platform/AdvertisingIdentifier.h"
#include "platform/AppContainer.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "platform/UserDefaults.h"
#include "values/Json.h"

#include <chrono>
#include <fstream>
#include <glib.h>
#include <mutex>
#include <random>
#include <sstream>

namespace tessarin {

namespace {

constexpr double kSameLaunchSeconds = 5; // a start this soon after the last one (a focus change) is no launch
// With attWaitSeconds_ at 1, the waited time reaches 0.25, 0.5, 0.75 and 1.0, so the install goes
// out after at most four polls.
constexpr double kAuthorizationPollSeconds = 0.25;

// A function-local holder, so that shared() and resetForTesting() act on the same instance.
std::unique_ptr<AttributionKit>& sharedKit() {
    static std::unique_ptr<AttributionKit> kit;
    return kit;
}

// The origin and developer key, read by the encoder on the queue's thread.
std::mutex& originMutex() {
    static std::mutex mutex;
    return mutex;
}

// Wall-clock time, used for event timestamps and for the uid's prefix.
double epochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Steady time, so a change to the system clock cannot make two starts look like the same launch.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::filesystem::path stateFile() {
    return AppContainer::library() / "Attribution" / "state.json";
}

// Query parameters of a URL; nothing when it is no URL.
std::optional<Dict> queryOf(const std::string& url) {
    GError* error = nullptr;
    char* query = nullptr;
    char* scheme = nullptr;
    // A failed split or a missing scheme counts as "no URL". A URL with no query still yields an
    // empty Dict, so callers can tell an unreadable link from a link without parameters.
    if (!g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, nullptr, nullptr, nullptr, &query,
                     nullptr, &error) ||
        !scheme) {
        if (error) g_error_free(error);
        g_free(scheme);
        return std::nullopt;
    }
    g_free(scheme);
    Dict result;
    if (query) {
        GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
        g_free(query);
        if (params) {
            GHashTableIter iter;
            gpointer key, value;
            g_hash_table_iter_init(&iter, params);
            while (g_hash_table_iter_next(&iter, &key, &value))
                result[static_cast<const char*>(key)] = std::string(static_cast<const char*>(value));
            g_hash_table_unref(params);
        }
    }
    return result;
}

// Lowercase hex with the high nibble first, two digits per byte. For example, byte 0xA7 gives "a7"
// and an empty input gives "".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The server's answer as an error text, or nothing for 2xx.
std::optional<std::string> answerProblem(const HttpResponse& response) {
    // Transport failures are checked before the status, so a request that never got an answer is
    // not reported with a meaningless status code.
    if (response.failure != HttpFailure::None)
        return fmt::format("The request failed: {}", describe(response.failure));
    if (!response.succeeded()) return fmt::format("The server returned a {} error", response.status);
    return std::nullopt;
}

} // namespace

AttributionKit& AttributionKit::shared() {
    // The kit is built on first use. After resetForTesting() the next call builds a fresh one,
    // which reloads the state file.
    if (!sharedKit()) sharedKit() = std::make_unique<AttributionKit>();
    return *sharedKit();
}

void AttributionKit::resetForTesting() {
    sharedKit().reset();
}

AttributionKit::AttributionKit() {
    // State is loaded before the queue opens, so the uid is set before encode() can run.
    loadState();
    EventQueueOptions options;
    options.name = "attribution";
    options.file = EventQueue::defaultFile("attribution");
    options.maxBatchEvents = 50;
    options.batchDelaySeconds = 1;
    // The encoder runs on the queue's thread and reads the origin and key only under
    // originMutex().
    queue_ = EventQueue::open(std::move(options),
                              [this](const std::vector<QueuedEvent>& batch) { return encode(batch); });
    std::weak_ptr<bool> alive = alive_;
    // Delivery is reported off the main thread. It is posted to the run loop, and the weak token
    // drops the call once the kit is gone.
    queue_->setDelivered([this, alive](const std::vector<QueuedEvent>& batch, const HttpResponse& response) {
        runloop::post([this, alive, batch, response] {
            if (alive.lock()) delivered(batch, response);
        });
    });
}

AttributionKit::~AttributionKit() {
    // The alive token is cleared first, so already-posted closures return early. Then the queue is
    // destroyed, so it stops calling encode() on this object.
    alive_.reset();
    queue_.reset();
}

void AttributionKit::loadState() {
    std::ifstream in(stateFile());
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    // A missing or unreadable file fails to parse and leaves uid_ empty, so a new one is made
    // below. A missing "installed" key reads as false.
    if (parsed.value && parsed.value->isDict()) {
        if (const Value* uid = parsed.value->find("uid"); uid && uid->isString()) uid_ = uid->asString();
        if (const Value* installed = parsed.value->find("installed")) installed_ = installed->boolOr(false);
    }
    if (uid_.empty()) {
        std::random_device random;
        std::uniform_int_distribution<std::uint64_t> digits(1000000000000000000ull, 9999999999999999999ull);
        // The uid is milliseconds since the epoch, a dash, then a 19-digit random number. At 1.5 s
        // past the epoch it starts "1500-". It is stored at once so later launches reuse it.
        uid_ = fmt::format("{:.0f}-{}", std::floor(epochSeconds() * 1000), digits(random));
        storeState();
    }
}

void AttributionKit::storeState() const {
    std::error_code ignored;
    std::filesystem::create_directories(stateFile().parent_path(), ignored);
    // The state is written to a ".new" file and then renamed over the old one, so an interrupted
    // write leaves the previous state in place. Errors from both steps are ignored.
    std::filesystem::path temporary = stateFile().string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << json::toJson(Value(dict({{"uid", uid_}, {"installed", installed_}})));
    }
    std::filesystem::rename(temporary, stateFile(), ignored);
}

void AttributionKit::setServiceOrigin(std::string origin) {
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    {
        std::lock_guard lock(originMutex());
        origin_ = std::move(origin);
    }
    // While the origin was empty, encode() built no request. The flush lets queued events go out
    // now.
    queue_->flush();
}

void AttributionKit::setDevKey(std::string devKey) {
    std::lock_guard lock(originMutex());
    devKey_ = std::move(devKey);
}

void AttributionKit::setHost(const std::string& prefix, const std::string& host) {
    std::string name = prefix.empty() ? host : prefix + "." + host;
    // With prefix "eu" and host "example.com:8443", name is "eu.example.com:8443" and bare is
    // "eu.example.com", which is not loopback, so the origin uses https.
    std::string bare = name.substr(0, name.rfind(':') == std::string::npos ? name.size() : name.rfind(':'));
    setServiceOrigin((HttpClient::isLoopbackHost(bare) ? "http://" : "https://") + name);
}

void AttributionKit::setPluginInfo(int kind, std::string version) {
    settings_["plugin_kind"] = kind;
    settings_["plugin_version"] = std::move(version);
}

void AttributionKit::setSetting(const std::string& key, Value value) {
    // A null value removes the setting, which is how callers clear one.
    if (value.isNull())
        settings_.erase(key);
    else
        settings_[key] = std::move(value);
}

void AttributionKit::setUserEmails(const Array& emails) {
    Array hashed;
    // Non-string entries are skipped. An empty list still stores an empty array rather than
    // removing the key.
    for (const Value& email : emails)
        if (email.isString()) hashed.push_back(Value(sha256(email.asString())));
    setSetting("user_emails_sha256", Value(std::move(hashed)));
}

void AttributionKit::setPhoneNumber(const std::string& phone) {
    setSetting("phone_sha256", Value(sha256(phone)));
}

std::string AttributionKit::sha256(const std::string& text) {
    // GLib returns the SHA-256 digest as lowercase hex text, which is copied and then freed.
    char* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                               reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string result(digest);
    g_free(digest);
    return result;
}

bool AttributionKit::isStopped() const {
    // "Stopped" is the queue's opt-out flag. record() and handleOpenUrl() refuse to act while it
    // is set.
    return queue_->optedOut();
}

void AttributionKit::setStopped(bool stopped) {
    queue_->setOptedOut(stopped);
}

Dict AttributionKit::common() const {
    // The fixed fields below overwrite any setting with the same name.
    Dict fields = settings_;
    fields["app_id"] = appId_;
    fields["sdk_version"] = kVersion;
    fields["platform"] = "linux";
    fields["timestamp"] = epochSeconds();
    auto status = AdvertisingIdentifier::trackingStatus();
    fields["att_status"] = static_cast<long long>(status);
    // Anonymized events leave out the uid, the advertising identifier, the TCF block and the
    // personal settings.
    if (anonymize_) {
        fields["anonymous"] = true;
        for (const char* personal : {"customer_user_id", "user_emails_sha256", "phone_sha256"})
            fields.erase(personal);
        return fields;
    }
    fields["uid"] = uid_;
    if (status == AdvertisingIdentifier::Authorized && !disableAdvertisingIdentifier_)
        fields["idfa"] = AdvertisingIdentifier::advertisingIdentifier();
    if (tcf_) {
        auto defaults = UserDefaults::standardUserDefaults();
        Dict tcf;
        // Only the consent keys present in user defaults are copied. An empty "tcf" object is
        // still sent when none are.
        for (const char* key : {"IABTCF_gdprApplies", "IABTCF_TCString", "IABTCF_PurposeConsents",
                                "IABTCF_VendorConsents", "IABTCF_CmpSdkID", "IABTCF_PolicyVersion"})
            if (auto value = defaults->objectForKey(key)) tcf[key] = *value;
        fields["tcf"] = std::move(tcf);
    }
    return fields;
}

void AttributionKit::record(const std::string& kind, Dict fields,
                            std::function<void(std::optional<std::string>)> done, std::string batchKey) {
    // A stopped kit reports its error synchronously, not through the run loop.
    if (isStopped()) {
        if (done) done(std::string("The attribution kit is stopped"));
        return;
    }
    Dict payload = common();
    // Caller fields override the common ones. "kind" is set last, so no caller field can replace
    // it.
    for (auto& [key, value] : fields)
        payload[key] = std::move(value);
    payload["kind"] = kind;
    std::string text;
    if (std::string error; !json::write(Value(std::move(payload)), text, &error)) {
        if (done) done("The event cannot be written: " + error);
        return;
    }
    // done reports whether the event was stored, not whether it was delivered. It is always called
    // on the run loop.
    queue_->enqueue(
        std::move(text),
        [done = std::move(done)](std::optional<std::string> id) {
            if (!done) return;
            std::optional<std::string> problem;
            if (!id) problem = "The event could not be stored";
            runloop::post([done, problem] { done(problem); });
        },
        std::move(batchKey));
}

void AttributionKit::start() {
    double now = monotonicSeconds();
    // lastStart_ is updated on every call, even a skipped one, so a run of starts each under 5 s
    // apart counts as one launch.
    bool sameLaunch = now - lastStart_ < kSameLaunchSeconds;
    lastStart_ = now;
    if (sameLaunch || isStopped()) return;
    if (!installed_) {
        // installPending_ keeps a second start from launching a second install chain while the
        // first is still waiting.
        if (!installPending_) {
            installPending_ = true;
            sendInstallWhenAnswered(0);
        }
        return;
    }
    record("launch", {});
}

// The install waits (up to the configured time) for the user's tracking answer, so that it can carry
// the advertising identifier when the user allows it.
void AttributionKit::sendInstallWhenAnswered(double waitedSeconds) {
    // While the answer is still undetermined and the wait is under attWaitSeconds_, the check runs
    // again after 0.25 s.
    if (AdvertisingIdentifier::trackingStatus() == AdvertisingIdentifier::NotDetermined &&
        waitedSeconds < attWaitSeconds_) {
        std::weak_ptr<bool> alive = alive_;
        runloop::postDelayed(kAuthorizationPollSeconds, [this, alive, waitedSeconds] {
            if (alive.lock()) sendInstallWhenAnswered(waitedSeconds + kAuthorizationPollSeconds);
        });
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    record(
        "install", {},
        [this, alive](std::optional<std::string> problem) {
            if (!alive.lock()) return;
            // A failed store clears the pending flag without setting installed_, so the next real
            // launch tries the install again.
            installPending_ = false;
            if (problem) return logf("Attribution: install not recorded: {}", *problem);
            installed_ = true;
            storeState();
        },
        "install");
}

std::optional<HttpRequest> AttributionKit::encode(const std::vector<QueuedEvent>& batch) const {
    std::string origin, devKey;
    {
        std::lock_guard lock(originMutex());
        origin = origin_;
        devKey = devKey_;
    }
    // With no origin there is no request to build.
    if (origin.empty()) return std::nullopt;
    Array events;
    for (const QueuedEvent& event : batch) {
        auto parsed = json::parse(event.payload);
        // Payloads that do not parse to an object are left out of the body.
        if (!parsed.value || !parsed.value->isDict()) continue;
        parsed.value->asDict()["event_id"] = event.id; // the service drops repeats of a resent batch
        events.push_back(std::move(*parsed.value));
    }
    HttpRequest request;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-Dev-Key", devKey}};
    if (batch.front().batchKey == "install") {
        request.url = origin + "/v1/install";
        // An install request carries only the first event, or an empty object if none parsed.
        request.body = json::toJson(events.empty() ? Value(Dict{}) : events.front());
    } else {
        request.url = origin + "/v1/events";
        request.body = json::toJson(Value(dict({{"events", std::move(events)}})));
    }
    return request;
}

void AttributionKit::delivered(const std::vector<QueuedEvent>& batch, const HttpResponse& response) {
    // Only the install response carries conversion data. Other batches need no reply.
    if (batch.empty() || batch.front().batchKey != "install") return;
    auto target = delegate();
    if (!conversionListener_ || !target) {
        // With no listener or delegate yet, the latest response is kept for
        // setConversionListener() to replay.
        pendingConversion_ = response;
        return;
    }
    auto parsed = json::parse(response.body);
    if (parsed.value && parsed.value->isDict())
        target->onConversionDataSuccess(parsed.value->asDict());
    else
        target->onConversionDataFail("The conversion data could not be read");
}

void AttributionKit::setConversionListener(bool on) {
    conversionListener_ = on;
    if (!on || !pendingConversion_) return;
    HttpResponse response = std::move(*pendingConversion_);
    pendingConversion_.reset();
    std::weak_ptr<bool> alive = alive_;
    runloop::post([this, alive, response] {
        // The replay passes a made-up event whose batch key is "install", so delivered() takes the
        // conversion path. It is posted, so the delegate is not called from inside the setter.
        if (alive.lock()) delivered({QueuedEvent{0, "", "install", "", 0}}, response);
    });
}

void AttributionKit::handleOpenUrl(const std::string& url, const Dict& options) {
    if (isStopped()) return;
    auto query = queryOf(url);
    // The link is added to whatever query parameters could be read.
    Dict data = query.value_or(Dict{});
    data["link"] = url;
    record("open_url", dict({{"link", url}, {"options", options}}));
    std::weak_ptr<bool> alive = alive_;
    runloop::post([this, alive, url, data, readable = query.has_value()] {
        if (!alive.lock()) return;
        if (auto target = delegate()) {
            if (readable)
                target->onAppOpenAttribution(data);
            else
                target->onAppOpenAttributionFailure("The URL could not be read");
        }
        // Deep-link resolution runs even for an unreadable URL, so the delegate also receives
        // status 2.
        resolveDeepLink(url);
    });
}

void AttributionKit::continueUserActivity(const std::string& webpageUrl) {
    handleOpenUrl(webpageUrl, {});
}

void AttributionKit::resolveDeepLink(const std::string& url) {
    auto target = delegate();
    if (!target) return;
    auto query = queryOf(url);
    if (!query) return target->didResolveDeepLink(2, {}, "The URL could not be read");
    if (!query->count("deep_link_value") && !query->count("af_dp"))
        return target->didResolveDeepLink(0, {}, "");
    Dict click = *query;
    click["link"] = url;
    click["is_deferred"] = false;
    target->didResolveDeepLink(1, click, "");
}

void AttributionKit::logEvent(const std::string& name, const Dict& values,
                              std::function<void(std::optional<std::string>)> done) {
    record("event", dict({{"name", name}, {"values", values}}), std::move(done));
}

void AttributionKit::validateAndLogInAppPurchase(const Dict& purchase,
                                                 std::function<void(std::optional<std::string>)> done) {
    std::string origin;
    {
        std::lock_guard lock(originMutex());
        origin = origin_;
    }
    // Validation skips the queue. It sends one request straight to /v1/validate, which times out
    // after 30 s.
    if (origin.empty()) return done(std::string("No service host is set"));
    Dict body = common();
    body["purchase"] = purchase;
    HttpRequest request;
    request.method = "POST";
    request.url = origin + "/v1/validate";
    request.headers = {{"Content-Type", "application/json"}, {"X-Dev-Key", devKey_}};
    std::string error;
    if (!json::write(Value(std::move(body)), request.body, &error))
        return done("The purchase cannot be written: " + error);
    request.timeoutSeconds = 30;
    HttpClient::shared().start(std::move(request), [done = std::move(done)](HttpResponse response) {
        // answerProblem() runs on the client's thread, and done then receives its result on the
        // run loop.
        runloop::post([done, problem = answerProblem(response)] { done(problem); });
    });
}

std::optional<std::string> AttributionKit::generateInviteLink(const Dict& options) {
    auto text = [&](const char* key) -> std::string {
        auto it = options.find(key);
        return it != options.end() && it->second.isString() ? it->second.asString() : "";
    };
    std::string domain = text("brandDomain");
    if (domain.empty()) {
        std::lock_guard lock(originMutex());
        auto scheme = origin_.find("://");
        domain = scheme == std::string::npos ? "" : origin_.substr(scheme + 3);
    }
    if (domain.empty()) return std::nullopt;
    std::string link =
        "https://" + domain + "/" + (oneLinkId_.empty() ? "invite" : percentEncode(oneLinkId_, ""));
    std::string query = "pid=af_app_invites";
    auto add = [&](const std::string& key, const std::string& value) {
        // Empty values are left out, so options that are absent or not text add nothing.
        if (!value.empty()) query += "&" + percentEncode(key, "") + "=" + percentEncode(value, "");
    };
    add("c", text("campaign"));
    add("af_channel", text("channel"));
    add("af_referrer_name", text("referrerName"));
    add("af_referrer_image_url", text("referrerImageUrl"));
    add("af_referrer_customer_id", text("customerID"));
    add("af_dp", text("baseDeepLink"));
    if (auto it = options.find("userParams"); it != options.end() && it->second.isDict())
        for (const auto& [key, value] : it->second.asDict())
            add(key, value.isString() ? value.asString() : json::toJson(value));
    return link + "?" + query;
}

void AttributionKit::logCrossPromotionImpression(const std::string& appId, const std::string& campaign,
                                                 const Dict& parameters) {
    record("cross_promotion_impression",
           dict({{"promoted_app_id", appId}, {"campaign", campaign}, {"parameters", parameters}}));
}

void AttributionKit::sendPushNotificationData(const Dict& payload) {
    record("push_open", dict({{"payload", payload}}));
    if (pushDeepLinkPath_.empty()) return;
    // pushDeepLinkPath_ is walked key by key. With ["af","link"], the value is taken from
    // payload.af.link.
    const Value root(payload);
    const Value* at = &root;
    for (const std::string& key : pushDeepLinkPath_)
        if (!(at = at->find(key))) return;
    if (at->isString()) resolveDeepLink(at->asString());
}

void AttributionKit::registerUninstall(const std::string& tokenBytes) {
    // The raw token bytes are sent as lowercase hex text.
    record("uninstall_token", dict({{"token", hex(tokenBytes)}}));
}

} // namespace tessarin
