#pragma once
// The push kit: the process's one client of the push service. It keeps the user and the subscription
// (ids, tags, aliases, channels, opt-in, consent, live-activity tokens) in the application container,
// sends their changes to the push service, asks for notification permission with its own dialog, shows
// notifications on the desktop, holds in-app messages until their triggers hold, and reports what happens
// to the listeners the push plugin registers. It is started at launch (launch options: a notification
// the user opened to start the shell) and again by the page with its app id.
//
// Main thread. Its log goes to the native log by level: a line shows when its level is at most the log
// level (0 none, 1 fatal, 2 error, 3 warn, 4 info, 5 debug, 6 verbose; warn by default).

#include "platform/DesktopNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "plugins/engagement/push/PushMessage.h"
#include "plugins/engagement/push/PushServiceClient.h"
#include "plugins/engagement/push/WebPushCrypto.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessarin::push {

enum class Permission { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3 };

class PushKit;

// A notification that arrived while the window was active: the foreground listener decides whether it
// is shown. Unless prevented, it is shown once the listener returns.
class WillDisplayEvent {
public:
    WillDisplayEvent(PushKit& kit, PushNotification notification)
        : kit_(kit)
        , notification_(std::move(notification)) {}
    const PushNotification& notification() const { return notification_; }
    // The notification as JSON text (the form the page receives, parsed).
    std::string stringify() const;
    void preventDefault() { prevented_ = true; }
    bool prevented() const { return prevented_; }
    // Shows the notification (once).
    void display();

private:
    PushKit& kit_;
    PushNotification notification_;
    bool prevented_ = false;
    bool displayed_ = false;
};

struct SubscriptionState {
    std::optional<std::string> id;
    std::optional<std::string> token;
    bool optedIn = false;
    bool operator==(const SubscriptionState&) const = default;
};

struct Listeners {
    std::function<void(bool granted)> permission;
    std::function<void(const SubscriptionState& previous, const SubscriptionState& current)> subscription;
    std::function<void(const std::optional<std::string>& onesignalId,
                       const std::optional<std::string>& externalId)>
        user;
    std::function<void(const std::shared_ptr<WillDisplayEvent>&)> foreground;
    std::function<void(const Dict& clickEvent)> click;
    std::function<void(const Dict& message, const InAppButton& button)> inAppClick;
    // "willDisplay", "didDisplay", "willDismiss", "didDismiss"
    std::function<void(const std::string& phase, const Dict& message)> inAppLifecycle;
};

class PushKit {
public:
    static PushKit& shared();
    // A fresh kit over the current container and keychain (tests).
    static void resetShared();

    // The wrapper that drives the kit, for the service's records.
    void setWrapper(std::string type, std::string version);
    // Without an app id the kit only takes the launch options ({"remoteNotification": data of the
    // notification that started the shell}); with one it starts the user and the subscription.
    void initialize(std::optional<std::string> appId, const Dict& launchOptions);
    bool initialized() const { return appId_.has_value(); }
    void setServiceUrl(std::string url);

    // The plugin's listeners. Setting the click listener hands over a click nobody took yet.
    Listeners& listeners() { return listeners_; }
    void setClickListener(std::function<void(const Dict&)> listener);
    // Runs (before the listeners) for a click on a notification, with the notification's data: the
    // application delegate's remote-notification entry point, then the window is raised.
    void setOpenedHandler(std::function<void(const Dict& data)> handler) { opened_ = std::move(handler); }

    // Logging.
    void setLogLevel(int level) { logLevel_ = level; }
    void setAlertLevel(int level) { alertLevel_ = level; }
    void log(int level, const std::string& line) const;

    // User.
    std::optional<std::string> onesignalId() const;
    std::optional<std::string> externalId() const;
    void login(const std::string& externalId);
    void logout();
    Dict tags() const;
    void addTags(const Dict& tags);
    void removeTags(const std::vector<std::string>& keys);
    void addAliases(const Dict& aliases);
    void removeAliases(const std::vector<std::string>& labels);
    void addEmail(const std::string& address) { changeChannel("emails", address, true); }
    void removeEmail(const std::string& address) { changeChannel("emails", address, false); }
    void addSms(const std::string& number) { changeChannel("sms", number, true); }
    void removeSms(const std::string& number) { changeChannel("sms", number, false); }
    void setLanguage(const std::string& language);
    void addOutcome(const std::string& name, std::optional<double> value, bool unique);

    // Subscription.
    SubscriptionState subscription() const;
    void optIn() { setOptedIn(true); }
    void optOut() { setOptedIn(false); }
    // The distributor's endpoint for this installation (empty: none any more).
    void setPushToken(const std::string& endpoint, const Dict& keys);

    // Permission.
    Permission permission() const;
    bool permissionGranted() const;
    bool canRequestPermission() const { return permission() == Permission::NotDetermined; }
    void requestPermission(bool fallbackToSettings, std::function<void(bool)> answer);
    void registerForProvisionalAuthorization(std::function<void(bool)> answer);
    void setProvidesNotificationSettingsView(bool provides);
    bool providesNotificationSettingsView() const;

    // Privacy: with consent required and not given nothing leaves the machine.
    void setPrivacyConsentRequired(bool required);
    void setPrivacyConsentGiven(bool given);

    // Location.
    void setLocationShared(bool shared);
    bool isLocationShared() const;
    void requestLocationPermission();

    // In-app messages.
    void addTriggers(const Dict& triggers);
    void removeTriggers(const std::vector<std::string>& keys);
    void clearTriggers();
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    // Live activities. `done` gets success and the result (or error) dictionary.
    using ActivityDone = std::function<void(bool, const Dict&)>;
    void enterLiveActivity(const std::string& activityId, const std::string& token, ActivityDone done);
    void exitLiveActivity(const std::string& activityId, ActivityDone done);
    bool setPushToStartToken(const std::string& activityType, const std::string& token);
    bool removePushToStartToken(const std::string& activityType);
    void setupDefaultLiveActivity(const Dict& options);
    void startDefaultLiveActivity(const std::string& activityId, const Dict& attributes, const Dict& content);

    // Messages from the push service (decrypted JSON text). Malformed and replayed ones are dropped.
    void receiveMessage(std::string_view text);
    // Shows a notification (no permission: logged, not shown).
    void display(const PushNotification& notification);
    void clearAllNotifications();

    PushServiceClient& service() { return *service_; }

private:
    PushKit();
    void load();
    void save();
    void store(const std::string& key, Value value);
    void notifyUser();
    void notifySubscription(const SubscriptionState& previous);
    void setOptedIn(bool optedIn);
    void changeChannel(const std::string& kind, const std::string& value, bool add);
    void send(Dict change);
    void deliverClick(Dict event);
    void onDesktopAction(DesktopNotifications::Id id, const std::string& action);
    void onDesktopClosed(DesktopNotifications::Id id);
    void updateLiveActivity(const LiveActivityUpdate& update);
    void closeLiveActivity(const std::string& activityId);
    void showNextInAppMessage();
    void setPermission(Permission permission);
    void listenToDistributor();
    void registerWithDistributor();
    bool knownToken(const std::string& token, const char* call) const;
    const WebPushKeys& webPushKeys();
    bool windowActive() const { return active_; }

    UserDefaults defaults_;
    Dict state_;
    std::optional<std::string> appId_;
    std::string wrapperType_, wrapperVersion_;
    int logLevel_ = 3;
    int alertLevel_ = 0;
    bool paused_ = false;
    bool active_ = false;
    bool inAppShowing_ = false;
    Dict triggers_;
    std::deque<InAppMessage> heldInApp_;
    std::deque<std::string> recentIds_; // replay window
    std::map<DesktopNotifications::Id, PushNotification> shown_;
    std::map<std::string, DesktopNotifications::Id> liveActivities_;
    std::optional<Dict> unclaimedClick_;
    Listeners listeners_;
    std::function<void(const Dict&)> opened_;
    std::unique_ptr<PushServiceClient> service_;
    std::optional<WebPushKeys> keys_;
    std::vector<ObserverToken> observations_;
};

} // namespace tessarin::push
