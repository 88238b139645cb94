/*
 * Keeps the process-wide push state and acts on it: every setting lives both in state_ and in the
 * "push" defaults suite, written together by store, and each change meant for the service is
 * tagged with the current ids by send and queued on the service client. Messages come from the
 * push distributor under a token the kit registered. They are decrypted with keys kept in the
 * keychain, dropped if seen recently, and then shown as desktop notifications, passed to the
 * foreground listener, queued as in-app dialogs or applied to live activities. Desktop clicks and
 * closes come back by notification id through the shown_ and liveActivities_ tables. A click with
 * no click listener waits in unclaimedClick_ until setClickListener. The service stays held while
 * consent is required but not given.
 */
#include "plugins/engagement/push/PushKit.h"

#include "platform/AppNotifications.h"
#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/PushDistributor.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "platform/WorkerPool.h"
#include "values/Base64.h"
#include "values/Json.h"

#include <algorithm>
#include <atomic>
#include <glib.h>

namespace tessarin::push {
namespace {

// Number of recent message ids kept for duplicate checks. When the 513th id arrives, the oldest is
// dropped, so a message repeated more than 512 messages later is shown again.
constexpr std::size_t kReplayWindow = 512;
constexpr const char* kSuite = "push";

// The file is flushed off the main thread; domains are shared, so a fresh view writes the same one. One
// flush waits at a time and takes every change made before it starts, so a flood of messages costs a
// few writes, not one each.
void synchronizeInBackground() {
    static std::atomic<bool> waiting{false};
    // exchange returns the old flag: if a flush is already queued and has not started, this change
    // rides on it and nothing more is queued.
    if (waiting.exchange(true)) return;
    WorkerPool::shared().submit([] {
        // The flag is cleared before writing, so a store made while this flush runs queues another
        // flush instead of being missed.
        waiting = false;
        UserDefaults(kSuite).synchronize();
    });
}

// Function-local static, so the kit is built on first use and resetShared can destroy it; the next
// shared() then builds a fresh kit that reloads from defaults.
std::unique_ptr<PushKit>& sharedKit() {
    static std::unique_ptr<PushKit> kit;
    return kit;
}

std::string randomId() {
    // g_uuid_string_random hands back a newly allocated string, so it is copied and then released
    // with g_free.
    char* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    return id;
}

// Missing keys, non-text values and empty texts all count as unset, so an empty stored id is
// treated like none, and initialize replaces it.
std::optional<std::string> optionalText(const Dict& state, std::string_view key) {
    auto it = state.find(key);
    if (it == state.end() || !it->second.isString() || it->second.asString().empty()) return std::nullopt;
    return it->second.asString();
}

// A missing key gives the fallback; a present value is read with boolOr and the same fallback.
bool flagOf(const Dict& state, std::string_view key, bool fallback) {
    auto it = state.find(key);
    return it == state.end() ? fallback : it->second.boolOr(fallback);
}

// Returns a copy, empty when the key is absent or not a dictionary; callers edit the copy and
// write it back with store.
Dict dictOf(const Dict& state, std::string_view key) {
    auto it = state.find(key);
    return it != state.end() && it->second.isDict() ? it->second.asDict() : Dict{};
}

// Turns an unset text into an explicit null, so the service sees the field rather than a missing
// key.
Value orNull(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

// The key encoding push services read: base64url without padding.
std::string base64url(const Octets& octets) {
    // Worked example: a standard base64 text "ab+/cd==" becomes "ab-_cd".
    std::string text = base64::encode(octets);
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

} // namespace

std::string WillDisplayEvent::stringify() const {
    // JSON text of the notification's dictionary, as handed to the page.
    return json::toJson(notification_.toDict());
}

void WillDisplayEvent::display() {
    // Each event displays at most once, whether the kit displays it after the foreground listener
    // or the page asks later for a prevented one.
    if (displayed_) return;
    displayed_ = true;
    kit_.display(notification_);
}

PushKit& PushKit::shared() {
    auto& kit = sharedKit();
    // Built on the first call and kept until resetShared.
    if (!kit) kit.reset(new PushKit());
    return *kit;
}

void PushKit::resetShared() {
    sharedKit().reset();
}

PushKit::PushKit()
    : defaults_(kSuite)
    , service_(std::make_unique<PushServiceClient>()) {
    // Loaded first, because the consent flags read further down come from state_.
    load();
    auto& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(AppNotification::DidBecomeActive, nullptr,
                                               [this](const Notification&) { active_ = true; }));
    observations_.push_back(center.addObserver(AppNotification::WillResignActive, nullptr,
                                               [this](const Notification&) { active_ = false; }));
    if (auto* desktop = DesktopNotifications::current()) {
        desktop->setHandlers(
            [this](DesktopNotifications::Id id, const std::string& action) { onDesktopAction(id, action); },
            [this](DesktopNotifications::Id id) { onDesktopClosed(id); });
    }
    // While consent is required and not yet given, the service client is held; send still queues
    // changes during that time.
    service_->setHeld(flagOf(state_, "consentRequired", false) && !flagOf(state_, "consentGiven", false));
    listenToDistributor();
}

// ---- Distributor ----

void PushKit::listenToDistributor() {
    auto* distributor = PushDistributor::current();
    // Without a distributor no handlers are set, and no messages arrive.
    if (!distributor) return;
    PushDistributor::Handlers handlers;
    handlers.newEndpoint = [this](const std::string& token, const std::string& endpoint) {
        // Each handler first checks that the token matches the one stored in distributorToken;
        // calls for any other token are logged and ignored.
        if (!knownToken(token, "NewEndpoint")) return;
        const WebPushKeys& keys = webPushKeys();
        // The endpoint is sent with the client's public key and auth secret in base64url, so the
        // sender can encrypt messages for these keys.
        setPushToken(endpoint,
                     Dict{{"p256dh", base64url(keys.publicKey())}, {"auth", base64url(keys.authSecret())}});
    };
    handlers.message = [this](const std::string& token, const std::vector<std::uint8_t>& message,
                              const std::string&) {
        if (!knownToken(token, "Message")) return;
        std::string error;
        // On failure decrypt returns no text and fills error, which goes into the log line.
        auto text = webPushKeys().decrypt(message, &error);
        if (!text) {
            log(2, "OneSignal (objc): message dropped: it does not decrypt (" + error + ")");
            return;
        }
        receiveMessage(*text);
    };
    handlers.unregistered = [this](const std::string& token) {
        if (!knownToken(token, "Unregistered")) return;
        // The token is forgotten first. The next registerWithDistributor then makes a new random
        // token, and setPushToken with an empty endpoint stores a null push token.
        store("distributorToken", Value());
        setPushToken("", {});
        if (auto* distributor = PushDistributor::current()) distributor->unregisterApp(token);
    };
    distributor->setHandlers(std::move(handlers));
}

bool PushKit::knownToken(const std::string& token, const char* call) const {
    // Also false when no token is stored at all.
    auto ours = optionalText(state_, "distributorToken");
    if (ours && *ours == token) return true;
    log(2, std::string("OneSignal (objc): distributor call ") + call + " for an unknown token dropped");
    return false;
}

void PushKit::registerWithDistributor() {
    auto* distributor = PushDistributor::current();
    if (!distributor) return;
    // The stored token is reused, so each registration after the first keeps the same identity
    // with the distributor; a random one is made and stored only when none exists.
    auto token = optionalText(state_, "distributorToken");
    if (!token) {
        token = randomId();
        store("distributorToken", *token);
    }
    const Bundle& bundle = Bundle::mainBundle();
    // The name shown for the app is the bundle's display name, or its bundle identifier when that
    // is missing.
    distributor->registerApp(*token, bundle.infoString("CFBundleDisplayName", bundle.bundleIdentifier()),
                             [this](bool ok, const std::string& reason) {
                                 if (!ok) log(2, "OneSignal (objc): the push distributor refused: " + reason);
                             });
}

const WebPushKeys& PushKit::webPushKeys() {
    // Cached in keys_ after the first call.
    if (keys_) return *keys_;
    // Kept outside the container, with the other secrets of the application.
    Keychain keychain(Bundle::mainBundle().bundleIdentifier() + ".push");
    if (auto text = keychain.stringForKey("webpush"))
        if (auto kept = WebPushKeys::fromText(*text)) keys_ = std::move(*kept);
    // Reached when the keychain has no entry or its text does not parse. New keys are generated
    // and saved, and messages encrypted for any earlier keys then fail to decrypt.
    if (!keys_) {
        keys_ = WebPushKeys::generate();
        keychain.setString(keys_->toText(), "webpush");
    }
    return *keys_;
}

void PushKit::load() {
    // Only these keys are copied from defaults into state_; anything else in the suite is ignored.
    for (const char* key :
         {"permission", "onesignalId", "externalId", "subscriptionId", "token", "optedIn", "tags", "aliases",
          "emails", "sms", "language", "consentRequired", "consentGiven", "locationShared", "settingsView",
          "liveActivities", "pushToStart", "recentIds", "distributorToken"}) {
        if (auto value = defaults_.objectForKey(key)) state_[key] = std::move(*value);
    }
    // The duplicate window is rebuilt from the stored array in its order, skipping entries that
    // are not text.
    if (auto ids = state_.find("recentIds"); ids != state_.end() && ids->second.isArray())
        for (const Value& id : ids->second.asArray())
            if (id.isString()) recentIds_.push_back(id.asString());
}

void PushKit::store(const std::string& key, Value value) {
    // A null value removes the key from state_, so the readers above see it as unset; defaults get
    // the same value and a background flush is asked for.
    if (value.isNull())
        state_.erase(key);
    else
        state_[key] = value;
    defaults_.setObject(std::move(value), key);
    synchronizeInBackground();
}

void PushKit::log(int level, const std::string& line) const {
    // Smaller numbers are more important: a line is written when its level is at most logLevel_.
    // Drops use 2, skipped displays 3, routine notes 4.
    if (level <= logLevel_) logLine(line);
}

void PushKit::setWrapper(std::string type, std::string version) {
    wrapperType_ = std::move(type);
    wrapperVersion_ = std::move(version);
}

void PushKit::setServiceUrl(std::string url) {
    service_->setServiceUrl(std::move(url));
}

void PushKit::initialize(std::optional<std::string> appId, const Dict& launchOptions) {
    // Checked before the app id, so a notification that launched the shell is kept as a click even
    // when initialize gets no app id.
    if (auto opened = launchOptions.find("remoteNotification");
        opened != launchOptions.end() && opened->second.isDict()) {
        PushNotification notification;
        notification.data = opened->second.asDict();
        auto id = notification.data.find("notificationId");
        // The notification id comes from notificationId in the payload, and is empty when that key
        // is missing.
        notification.id = id != notification.data.end() ? id->second.stringOr("") : "";
        // The user opened it to start the shell: a click the page receives once it listens.
        unclaimedClick_ = Dict{{"notification", notification.toDict()}, {"result", Dict{}}};
    }
    if (!appId) return;
    appId_ = std::move(appId);
    service_->setAppId(*appId_);
    // Taken before the ids are created, so notifySubscription reports a newly created subscription
    // id as a change.
    SubscriptionState previous = subscription();
    bool userCreated = false;
    if (!optionalText(state_, "onesignalId")) {
        store("onesignalId", randomId());
        userCreated = true;
    }
    if (!optionalText(state_, "subscriptionId")) store("subscriptionId", randomId());
    // Only a newly created user is announced, with the wrapper values set by setWrapper; these are
    // empty unless setWrapper ran first.
    if (userCreated)
        send(Dict{{"user", Dict{{"onesignalId", *onesignalId()}}},
                  {"sdk", Dict{{"wrapper", wrapperType_}, {"wrapperVersion", wrapperVersion_}}}});
    notifySubscription(previous);
    // Finding the distributor asks the bus; the page's call does not wait for it.
    runloop::post([this] { registerWithDistributor(); });
    log(4, "OneSignal (objc): initialized with app id " + *appId_);
}

void PushKit::setClickListener(std::function<void(const Dict&)> listener) {
    listeners_.click = std::move(listener);
    // Setting an empty listener leaves the waiting click where it is. A non-empty one receives the
    // click once, and the click is cleared before the call.
    if (unclaimedClick_ && listeners_.click) {
        Dict event = std::move(*unclaimedClick_);
        unclaimedClick_.reset();
        listeners_.click(event);
    }
}

void PushKit::send(Dict change) {
    // Ids are read when the change is sent. login and logout store the new onesignalId first, so
    // their changes carry the new id.
    change["onesignalId"] = orNull(onesignalId());
    change["subscriptionId"] = orNull(optionalText(state_, "subscriptionId"));
    service_->enqueue(change);
}

// ---- User ----

std::optional<std::string> PushKit::onesignalId() const {
    return optionalText(state_, "onesignalId");
}

std::optional<std::string> PushKit::externalId() const {
    return optionalText(state_, "externalId");
}

void PushKit::notifyUser() {
    if (listeners_.user) listeners_.user(onesignalId(), externalId());
}

void PushKit::login(const std::string& externalId) {
    // An empty id, or the id already logged in, does nothing.
    if (externalId.empty() || this->externalId() == externalId) return;
    // Another person: a user of their own, without the previous one's tags and aliases.
    if (this->externalId()) {
        store("onesignalId", randomId());
        store("tags", Value());
        store("aliases", Value());
    }
    store("externalId", externalId);
    send(Dict{{"login", externalId}});
    notifyUser();
}

void PushKit::logout() {
    // Does nothing when no one is logged in; otherwise a fresh anonymous onesignalId replaces the
    // old one.
    if (!externalId()) return;
    store("externalId", Value());
    store("onesignalId", randomId());
    store("tags", Value());
    store("aliases", Value());
    send(Dict{{"logout", true}});
    notifyUser();
}

Dict PushKit::tags() const {
    return dictOf(state_, "tags");
}

void PushKit::addTags(const Dict& added) {
    Dict all = tags();
    Dict sent;
    for (const auto& [key, value] : added) {
        // Tags are texts for the service: numbers and booleans as their JSON text.
        std::string text = value.isString() ? value.asString() : json::toJson(value);
        all[key] = text;
        sent[key] = text;
    }
    store("tags", all);
    send(Dict{{"tags", sent}});
}

void PushKit::removeTags(const std::vector<std::string>& keys) {
    Dict all = tags();
    Dict sent;
    for (const auto& key : keys) {
        all.erase(key);
        // Removal is sent as an empty text for each key, including keys that were not stored
        // locally.
        sent[key] = "";
    }
    store("tags", all);
    send(Dict{{"tags", sent}});
}

void PushKit::addAliases(const Dict& added) {
    Dict all = dictOf(state_, "aliases");
    // Labels already present are overwritten. The service gets the added entries exactly as passed
    // in, not the merged table.
    for (const auto& [label, id] : added)
        all[label] = id;
    store("aliases", all);
    send(Dict{{"aliases", added}});
}

void PushKit::removeAliases(const std::vector<std::string>& labels) {
    Dict all = dictOf(state_, "aliases");
    Array removed;
    for (const auto& label : labels) {
        all.erase(label);
        removed.push_back(label);
    }
    store("aliases", all);
    send(Dict{{"removeAliases", removed}});
}

void PushKit::changeChannel(const std::string& kind, const std::string& value, bool add) {
    // kind is used as the state key, and the addresses are kept as a set of keys, so adding the
    // same address twice keeps one entry.
    Dict channels = dictOf(state_, kind);
    if (add)
        channels[value] = true;
    else
        channels.erase(value);
    store(kind, channels);
    send(Dict{{add ? "addChannel" : "removeChannel", Dict{{"kind", kind}, {"address", value}}}});
}

void PushKit::setLanguage(const std::string& language) {
    store("language", language);
    send(Dict{{"language", language}});
}

void PushKit::addOutcome(const std::string& name, std::optional<double> value, bool unique) {
    Dict outcome{{"name", name}, {"unique", unique}};
    // The value field is sent only when a value was given.
    if (value) outcome["value"] = *value;
    send(Dict{{"outcome", outcome}});
}

// ---- Subscription ----

SubscriptionState PushKit::subscription() const {
    SubscriptionState state;
    state.id = optionalText(state_, "subscriptionId");
    state.token = optionalText(state_, "token");
    // Opted in needs a stored token, the optedIn flag (true unless turned off) and granted
    // permission. Example: a token, no opt-out and Provisional permission give true.
    state.optedIn = state.token.has_value() && flagOf(state_, "optedIn", true) && permissionGranted();
    return state;
}

void PushKit::notifySubscription(const SubscriptionState& previous) {
    SubscriptionState current = subscription();
    // Listeners hear only real changes, as judged by SubscriptionState equality.
    if (current == previous) return;
    if (listeners_.subscription) listeners_.subscription(previous, current);
}

void PushKit::setOptedIn(bool optedIn) {
    SubscriptionState previous = subscription();
    store("optedIn", optedIn);
    send(Dict{{"optedIn", optedIn}});
    notifySubscription(previous);
}

void PushKit::setPushToken(const std::string& endpoint, const Dict& keys) {
    SubscriptionState previous = subscription();
    // An empty endpoint stores null, so the subscription has no token and reads as opted out. The
    // old token goes out with the new endpoint.
    store("token", endpoint.empty() ? Value() : Value(endpoint));
    send(Dict{
        {"subscription", Dict{{"token", orNull(previous.token)}, {"endpoint", endpoint}, {"keys", keys}}}});
    notifySubscription(previous);
}

// ---- Permission ----

Permission PushKit::permission() const {
    auto it = state_.find("permission");
    auto code = it == state_.end() ? 0 : it->second.intOr(0);
    // A stored code outside 0..3 is read as NotDetermined.
    return code >= 0 && code <= 3 ? static_cast<Permission>(code) : Permission::NotDetermined;
}

bool PushKit::permissionGranted() const {
    auto p = permission();
    return p == Permission::Authorized || p == Permission::Provisional;
}

void PushKit::setPermission(Permission permission) {
    bool wasGranted = permissionGranted();
    SubscriptionState previous = subscription();
    store("permission", static_cast<int>(permission));
    // The listener fires only when the granted answer flips: Authorized to Provisional sends
    // nothing, while Provisional to Denied sends false.
    if (wasGranted != permissionGranted() && listeners_.permission)
        listeners_.permission(permissionGranted());
    notifySubscription(previous);
}

void PushKit::requestPermission(bool fallbackToSettings, std::function<void(bool)> answer) {
    Permission now = permission();
    // The kit asks when nothing is decided or only provisional, and asks after a denial only when
    // fallbackToSettings is set; Authorized never asks.
    bool ask = now == Permission::NotDetermined || now == Permission::Provisional ||
               (now == Permission::Denied && fallbackToSettings);
    auto* presenter = DialogPresenter::current();
    if (!ask || !presenter) {
        // With no dialog, the answer is true only for Authorized, so Provisional answers false
        // here.
        if (answer) answer(permission() == Permission::Authorized);
        return;
    }
    const Bundle& bundle = Bundle::mainBundle();
    std::string name =
        bundle.infoString("CFBundleDisplayName", bundle.infoString("CFBundleName", "This application"));
    DialogRequest request;
    request.title = "Notifications";
    request.message = "\"" + name + "\" would like to send you notifications.";
    request.buttonLabels = {"Don't Allow", "Allow"};
    presenter->present(std::move(request), [this, answer = std::move(answer)](DialogAnswer dialog) {
        // Button indexes count from 1, so 2 is "Allow"; any other answer, a dismissal included,
        // stores Denied.
        bool allowed = dialog.buttonIndex == 2;
        setPermission(allowed ? Permission::Authorized : Permission::Denied);
        if (answer) answer(allowed);
    });
}

void PushKit::registerForProvisionalAuthorization(std::function<void(bool)> answer) {
    // Only an undecided permission becomes Provisional. The answer then reports granted, so an
    // existing Authorized or Provisional permission also answers true.
    if (permission() == Permission::NotDetermined) setPermission(Permission::Provisional);
    if (answer) answer(permissionGranted());
}

void PushKit::setProvidesNotificationSettingsView(bool provides) {
    store("settingsView", provides);
}

bool PushKit::providesNotificationSettingsView() const {
    return flagOf(state_, "settingsView", false);
}

// ---- Privacy and location ----

void PushKit::setPrivacyConsentRequired(bool required) {
    store("consentRequired", required);
    // Each consent setter works out the hold from its new value and the other flag as stored.
    service_->setHeld(required && !flagOf(state_, "consentGiven", false));
}

void PushKit::setPrivacyConsentGiven(bool given) {
    store("consentGiven", given);
    service_->setHeld(flagOf(state_, "consentRequired", false) && !given);
}

void PushKit::setLocationShared(bool shared) {
    store("locationShared", shared);
    send(Dict{{"locationShared", shared}});
}

bool PushKit::isLocationShared() const {
    return flagOf(state_, "locationShared", false);
}

void PushKit::requestLocationPermission() {
    // The desktop grants location per application through its location service when it is first read.
    log(4, "OneSignal (objc): location permission is asked by the desktop when the location is read");
}

// ---- In-app messages ----

void PushKit::addTriggers(const Dict& triggers) {
    for (const auto& [key, value] : triggers)
        triggers_[key] = value;
    // New triggers may make a held message ready. Removing or clearing triggers can only hold
    // messages back, so those calls do not try to show one.
    showNextInAppMessage();
}

void PushKit::removeTriggers(const std::vector<std::string>& keys) {
    for (const auto& key : keys)
        triggers_.erase(key);
}

void PushKit::clearTriggers() {
    triggers_.clear();
}

void PushKit::setPaused(bool paused) {
    paused_ = paused;
    showNextInAppMessage();
}

void PushKit::showNextInAppMessage() {
    auto* presenter = DialogPresenter::current();
    // At most one in-app dialog at a time; paused, a dialog on screen or no presenter leaves
    // messages held.
    if (paused_ || inAppShowing_ || !presenter) return;
    // Picks the earliest held message whose triggers all equal the current values; a message with
    // no triggers is ready at once.
    auto ready = std::find_if(heldInApp_.begin(), heldInApp_.end(), [this](const InAppMessage& message) {
        return std::all_of(message.triggers.begin(), message.triggers.end(), [this](const auto& trigger) {
            auto it = triggers_.find(trigger.first);
            return it != triggers_.end() && it->second == trigger.second;
        });
    });
    if (ready == heldInApp_.end()) return;
    InAppMessage message = std::move(*ready);
    // Taken off the queue before presenting, so it is shown at most once.
    heldInApp_.erase(ready);
    inAppShowing_ = true;
    Dict shown = message.toDict();
    auto phase = [this](const char* name, const Dict& dict) {
        if (listeners_.inAppLifecycle) listeners_.inAppLifecycle(name, dict);
    };
    phase("willDisplay", shown);
    DialogRequest request;
    request.title = message.title;
    request.message = message.content;
    for (const auto& button : message.buttons)
        request.buttonLabels.push_back(button.text);
    if (request.buttonLabels.empty()) request.buttonLabels.push_back("Close");
    presenter->present(std::move(request), [this, message, shown, phase](DialogAnswer answer) {
        std::size_t index = static_cast<std::size_t>(answer.buttonIndex);
        // Indexes count from 1 and match the message's buttons. The "Close" label added when there
        // are no buttons matches none, so it reports no click.
        if (index >= 1 && index <= message.buttons.size()) {
            const InAppButton& button = message.buttons[index - 1];
            if (listeners_.inAppClick) listeners_.inAppClick(shown, button);
            // Only a button with a URL and urlTarget 0 opens that URL.
            if (button.url && button.urlTarget == 0)
                if (auto* opener = UrlOpener::current()) opener->openURL(*button.url);
        }
        phase("willDismiss", shown);
        phase("didDismiss", shown);
        inAppShowing_ = false;
        // Posted, so the next message is looked for after this answer handler has returned.
        runloop::post([this] { showNextInAppMessage(); });
    });
    // Reported after the dialog is handed to the presenter; the dismiss phases come from the
    // answer handler.
    phase("didDisplay", shown);
}

// ---- Live activities ----

void PushKit::enterLiveActivity(const std::string& activityId, const std::string& token, ActivityDone done) {
    // Empty input fails through the callback; a known activity id gets its token replaced.
    if (activityId.empty() || token.empty()) {
        done(false, Dict{{"error", "activity id and token must not be empty"}});
        return;
    }
    Dict activities = dictOf(state_, "liveActivities");
    activities[activityId] = token;
    store("liveActivities", activities);
    send(Dict{{"liveActivity", Dict{{"enter", activityId}, {"token", token}}}});
    done(true, Dict{{"success", true}});
}

void PushKit::exitLiveActivity(const std::string& activityId, ActivityDone done) {
    Dict activities = dictOf(state_, "liveActivities");
    // erase returns the number removed, and 0 means the id was never entered.
    if (!activities.erase(activityId)) {
        done(false, Dict{{"error", "no live activity with id " + activityId}});
        return;
    }
    store("liveActivities", activities);
    send(Dict{{"liveActivity", Dict{{"exit", activityId}}}});
    // Also closes the desktop notification shown for this activity, if there is one.
    closeLiveActivity(activityId);
    done(true, Dict{{"success", true}});
}

bool PushKit::setPushToStartToken(const std::string& activityType, const std::string& token) {
    // Fails on empty input. Removal is sent as a null token and fails for an unknown type.
    if (activityType.empty() || token.empty()) return false;
    Dict tokens = dictOf(state_, "pushToStart");
    tokens[activityType] = token;
    store("pushToStart", tokens);
    send(Dict{{"pushToStart", Dict{{"type", activityType}, {"token", token}}}});
    return true;
}

bool PushKit::removePushToStartToken(const std::string& activityType) {
    Dict tokens = dictOf(state_, "pushToStart");
    if (!tokens.erase(activityType)) return false;
    store("pushToStart", tokens);
    send(Dict{{"pushToStart", Dict{{"type", activityType}, {"token", Value()}}}});
    return true;
}

void PushKit::setupDefaultLiveActivity(const Dict& options) {
    send(Dict{{"defaultLiveActivity", options}});
}

void PushKit::startDefaultLiveActivity(const std::string& activityId, const Dict& attributes,
                                       const Dict& content) {
    LiveActivityUpdate update;
    update.activityId = activityId;
    // Title comes from attributes["title"] and body from content["message"], each empty when
    // missing or not text; showing still needs notification permission.
    update.title = attributes.count("title") ? attributes.at("title").stringOr("") : "";
    update.body = content.count("message") ? content.at("message").stringOr("") : "";
    updateLiveActivity(update);
}

void PushKit::closeLiveActivity(const std::string& activityId) {
    auto shown = liveActivities_.find(activityId);
    if (shown == liveActivities_.end()) return;
    // Forgotten before closing: the server's closed signal may come back at once.
    DesktopNotifications::Id id = shown->second;
    liveActivities_.erase(shown);
    if (auto* desktop = DesktopNotifications::current()) desktop->close(id);
}

void PushKit::updateLiveActivity(const LiveActivityUpdate& update) {
    auto* desktop = DesktopNotifications::current();
    if (!desktop) return;
    auto shown = liveActivities_.find(update.activityId);
    // An ended activity is closed without a permission check; with no desktop, nothing happens
    // even for an ended one.
    if (update.ended) {
        closeLiveActivity(update.activityId);
        return;
    }
    if (!permissionGranted()) {
        log(3, "OneSignal (objc): live activity " + update.activityId +
                   " not shown: no notification permission");
        return;
    }
    DesktopNotification notification{
        update.title, update.body, {}, true, true, shown == liveActivities_.end() ? 0 : shown->second};
    desktop->show(notification, [this, activityId = update.activityId](DesktopNotifications::Id id) {
        // Only a non-zero id is recorded.
        if (id) liveActivities_[activityId] = id;
    });
}

// ---- Messages and notifications ----

void PushKit::receiveMessage(std::string_view text) {
    DecodedMessage decoded = decodePushMessage(text);
    if (!decoded.message) {
        log(2, "OneSignal (objc): message dropped: " + decoded.error);
        return;
    }
    std::string id = messageId(*decoded.message);
    // Messages without an id are never checked for duplicates. Each new id is saved at once, so
    // the window survives a restart.
    if (!id.empty()) {
        if (std::find(recentIds_.begin(), recentIds_.end(), id) != recentIds_.end()) {
            log(2, "OneSignal (objc): message dropped: " + id + " was delivered before");
            return;
        }
        recentIds_.push_back(id);
        if (recentIds_.size() > kReplayWindow) recentIds_.pop_front();
        store("recentIds", Array(recentIds_.begin(), recentIds_.end()));
    }
    std::visit(
        [this](auto& message) {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, PushNotification>) {
                // The foreground listener is used only while the window is active. It may prevent
                // the event, and a prevented event stays undisplayed until something calls display
                // on it.
                if (windowActive() && listeners_.foreground) {
                    auto event = std::make_shared<WillDisplayEvent>(*this, message);
                    listeners_.foreground(event);
                    if (!event->prevented()) event->display();
                } else {
                    display(message);
                }
            } else if constexpr (std::is_same_v<T, InAppMessage>) {
                heldInApp_.push_back(std::move(message));
                showNextInAppMessage();
            } else if constexpr (std::is_same_v<T, LiveActivityUpdate>) {
                updateLiveActivity(message);
            } else {
                log(4, "OneSignal (objc): data message " + message.id);
            }
        },
        *decoded.message);
}

void PushKit::display(const PushNotification& notification) {
    auto* desktop = DesktopNotifications::current();
    // Needs granted permission and the optedIn flag, which is true unless turned off. The stored
    // token is not checked.
    if (!permissionGranted() || !flagOf(state_, "optedIn", true)) {
        log(3,
            "OneSignal (objc): notification " + notification.id + " not shown: no permission or opted out");
        return;
    }
    if (!desktop) return;
    DesktopNotification shown{notification.title,
                              notification.body,
                              {{"default", "Open"}},
                              permission() == Permission::Provisional,
                              false,
                              0};
    for (const auto& button : notification.buttons)
        shown.actions.emplace_back(button.id, button.text);
    desktop->show(shown, [this, notification](DesktopNotifications::Id id) {
        // Only notifications the desktop accepted are kept, so their clicks can be traced back to
        // them.
        if (id) shown_[id] = notification;
        log(4, "OneSignal (objc): notification " + notification.id +
                   (id ? " shown" : " refused by the desktop"));
    });
}

void PushKit::clearAllNotifications() {
    auto* desktop = DesktopNotifications::current();
    // Both tables are emptied first: closing reports back through onDesktopClosed.
    auto shown = std::move(shown_);
    shown_.clear();
    auto activities = std::move(liveActivities_);
    liveActivities_.clear();
    // With no desktop the tables are still emptied, so nothing is closed but everything is
    // forgotten.
    if (!desktop) return;
    for (const auto& entry : shown)
        desktop->close(entry.first);
    for (const auto& entry : activities)
        desktop->close(entry.second);
}

void PushKit::onDesktopAction(DesktopNotifications::Id id, const std::string& action) {
    auto it = shown_.find(id);
    // Unknown ids are ignored, live activities and already handled notifications among them. The
    // entry is removed, so a second action for the same id does nothing.
    if (it == shown_.end()) return;
    PushNotification notification = std::move(it->second);
    shown_.erase(it);
    Dict result;
    // The default action gives an empty result; any other action id is passed as actionId.
    if (action != "default") result["actionId"] = action;
    if (opened_) opened_(notification.data);
    deliverClick(Dict{{"notification", notification.toDict()}, {"result", result}});
}

void PushKit::onDesktopClosed(DesktopNotifications::Id id) {
    shown_.erase(id);
    // Only the first live activity holding this id is removed.
    for (auto it = liveActivities_.begin(); it != liveActivities_.end(); ++it)
        if (it->second == id) {
            liveActivities_.erase(it);
            break;
        }
}

void PushKit::deliverClick(Dict event) {
    // Without a click listener the click waits and replaces any earlier waiting click, so only the
    // latest one is delivered.
    if (listeners_.click)
        listeners_.click(event);
    else
        unclaimedClick_ = std::move(event);
}

} // namespace tessarin::push
