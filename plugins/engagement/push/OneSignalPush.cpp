/*
 * Connects page commands to the shared PushKit and sends kit events back to the page. Callback ids
 * for listeners, observers, prompts and live-activity calls live in one process-wide ProcessState,
 * so the newest registration from any instance receives the events; kit hooks hold a weak pointer
 * to the plugin and drop events once it is gone. Every result goes out through the command
 * delegate stored by init and keeps its callback, so one id can receive many results.
 * Notifications about to display are cached by id and held back until the page prevents, displays
 * or proceeds with them.
 */
#include "plugins/engagement/push/OneSignalPush.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Log.h"
#include "values/Json.h"

namespace tessarin {
namespace {

using push::PushKit;
using Cache = std::map<std::string, std::shared_ptr<push::WillDisplayEvent>>;

// One set for the whole process, shared by every instance.
struct ProcessState {
    // Set by init; until then, or once the delegate is gone, sendTo drops every result.
    std::weak_ptr<VLMCommandDelegate> delegate;
    // Gates click delivery: a click that arrives before init stays in pendingClick.
    bool initialized = false;
    // Callback ids of the page's listeners; an empty id means none is registered, and the first
    // non-empty one installs the matching kit hook.
    std::string foregroundListener, clickListener, permissionObserver, subscriptionObserver, userObserver;
    // The answer reads this slot when it arrives, so with two overlapping prompts both answers go
    // to the newer callback id.
    std::string permissionRequest, provisionalRequest;
    std::string inAppClick, inAppWillDisplay, inAppDidDisplay, inAppWillDismiss, inAppDidDismiss;
    std::string liveActivityEnter, liveActivityExit;
    // Holds only the latest undelivered click; a second click before delivery replaces the first.
    std::optional<Dict> pendingClick;
};

ProcessState& state() {
    // Created on first use; resetProcessState replaces the whole set at once.
    static ProcessState s;
    return s;
}

// Kinds an argument may have; a wrong kind skips the call with a log line.
enum class Need { Text, Bool, Number, Dict, Array };

// Text for the skip log; the final return is reached only for a value outside the enum.
const char* needName(Need need) {
    switch (need) {
    case Need::Text:
        return "text";
    case Need::Bool:
        return "a boolean";
    case Need::Number:
        return "a number";
    case Need::Dict:
        return "a dictionary";
    case Need::Array:
        return "an array";
    }
    return "";
}

bool matches(const Value& value, Need need) {
    switch (need) {
    case Need::Text:
        return value.isString();
    case Need::Bool:
        return value.isBool();
    case Need::Number:
        return value.isNumber();
    case Need::Dict:
        return value.isDict();
    case Need::Array:
        return value.isArray();
    }
    return false;
}

// Writes one log line naming the command; the page gets no answer for a skipped call.
void skip(const VLMInvokedUrlCommand& command, const std::string& why) {
    logf("OneSignalPush: {} skipped: {}", command.methodName(), why);
}

// Argument `index` of the needed kind; absent or another kind logs and gives nothing.
std::optional<Value> need(const VLMInvokedUrlCommand& command, std::size_t index, Need kind) {
    // Absence and a wrong kind are treated alike: both log "argument N must be ..." and yield
    // nothing.
    OptionalValue value = command.argumentAtIndex(index);
    if (!value || !matches(*value, kind)) {
        skip(command, fmt::format("argument {} must be {}", index, needName(kind)));
        return std::nullopt;
    }
    return value;
}

// A dictionary whose every value is of one of the given kinds.
std::optional<Dict> dictOf(const VLMInvokedUrlCommand& command, std::size_t index,
                           std::initializer_list<Need> kinds) {
    // Any value of a kind not in the list rejects the whole dictionary; the log names only the
    // first kind, so for addTags a nested array is reported as "must be text".
    auto value = need(command, index, Need::Dict);
    if (!value) return std::nullopt;
    for (const auto& [key, item] : value->asDict()) {
        bool ok = false;
        for (Need kind : kinds)
            ok = ok || matches(item, kind);
        if (!ok) {
            skip(command, fmt::format("the value of \"{}\" must be {}", key, needName(*kinds.begin())));
            return std::nullopt;
        }
    }
    return value->asDict();
}

// Every argument from `first` on as text (each must be text), or an array of texts at `first`.
std::optional<std::vector<std::string>> texts(const VLMInvokedUrlCommand& command, const Array& items) {
    // Any non-text item rejects the whole list; an empty list gives an empty vector and the call
    // still goes ahead.
    std::vector<std::string> out;
    for (const Value& item : items) {
        if (!item.isString()) {
            skip(command, "every key must be text");
            return std::nullopt;
        }
        out.push_back(item.asString());
    }
    return out;
}

Value orNull(const std::optional<std::string>& text) {
    // An absent text becomes a default-constructed Value in the dictionaries sent to the page.
    return text ? Value(*text) : Value();
}

Dict subscriptionDict(const push::SubscriptionState& s) {
    return Dict{{"token", orNull(s.token)}, {"id", orNull(s.id)}, {"optedIn", s.optedIn}};
}

VLMPluginResult keep(VLMPluginResult result) {
    // Keeping the callback lets the same page callback id receive further results.
    result.setKeepCallbackAsBool(true);
    return result;
}

VLMPluginResult okDict(Dict d) {
    return keep(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(d)));
}
VLMPluginResult okBool(bool b) {
    return keep(VLMPluginResult::resultWithStatusMessageAsBool(OK, b));
}
VLMPluginResult okText(const std::optional<std::string>& text) {
    // An absent text is sent as the encoded JSON "null", so the page sees null rather than an
    // empty string.
    return keep(text ? VLMPluginResult::resultWithStatusMessageAsString(OK, *text)
                     : VLMPluginResult::resultWithStatusMessageAsEncodedJSON(OK, "null"));
}

} // namespace

void OneSignalPush::resetProcessState() {
    // Kit hooks installed earlier stay in place; since the ids are now empty, the next listener
    // registration installs them again.
    state() = ProcessState{};
}

OneSignalPush::OneSignalPush(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("init", &OneSignalPush::init);

    // Listeners: remember the id; the first call registers this plugin with the kit.
    auto listen = [this](const char* name, std::string ProcessState::*slot,
                         std::function<void()> registerOnce) {
        registerAction(name, [slot, registerOnce](const VLMInvokedUrlCommand& command) {
            bool first = (state().*slot).empty();
            state().*slot = command.callbackIdOrEmpty();
            if (first && registerOnce) registerOnce();
        });
    };
    // shared_from_this is called only when a hook is installed during a command, after the plugin
    // is owned by a shared pointer, not here in the constructor.
    auto weak = [this] {
        return std::weak_ptr<OneSignalPush>(std::static_pointer_cast<OneSignalPush>(shared_from_this()));
    };
    listen("addForegroundLifecycleListener", &ProcessState::foregroundListener, [weak] {
        // The hook locks the weak pointer on each event, so events are dropped once the plugin is
        // destroyed.
        PushKit::shared().listeners().foreground = [self = weak()](const auto& event) {
            if (auto plugin = self.lock()) plugin->onWillDisplay(event);
        };
    });
    registerAction("addNotificationClickListener", [this, weak](const VLMInvokedUrlCommand& command) {
        bool first = state().clickListener.empty();
        state().clickListener = command.callbackIdOrEmpty();
        // Unlike the other listeners, a pending click is offered to the listener on every
        // registration, not only the first.
        if (first)
            PushKit::shared().setClickListener([self = weak()](const Dict& event) {
                if (auto plugin = self.lock()) plugin->onClick(event);
            });
        // A click that came while nobody listened goes to the new listener.
        deliverPendingClick();
    });
    listen("addPermissionObserver", &ProcessState::permissionObserver, [weak] {
        PushKit::shared().listeners().permission = [self = weak()](bool granted) {
            if (auto plugin = self.lock()) plugin->onPermissionChanged(granted);
        };
    });
    listen("addPushSubscriptionObserver", &ProcessState::subscriptionObserver, [weak] {
        PushKit::shared().listeners().subscription = [self = weak()](const auto& previous,
                                                                     const auto& current) {
            if (auto plugin = self.lock()) plugin->onSubscriptionChanged(previous, current);
        };
    });
    listen("addUserStateObserver", &ProcessState::userObserver, [weak] {
        PushKit::shared().listeners().user = [self = weak()](const auto& onesignalId,
                                                             const auto& externalId) {
            if (auto plugin = self.lock()) plugin->onUserChanged(onesignalId, externalId);
        };
    });
    // In-app handlers: the newest id gets the events.
    for (auto [name, slot] : std::initializer_list<std::pair<const char*, std::string ProcessState::*>>{
             {"setInAppMessageClickHandler", &ProcessState::inAppClick},
             {"setOnWillDisplayInAppMessageHandler", &ProcessState::inAppWillDisplay},
             {"setOnDidDisplayInAppMessageHandler", &ProcessState::inAppDidDisplay},
             {"setOnWillDismissInAppMessageHandler", &ProcessState::inAppWillDismiss},
             {"setOnDidDismissInAppMessageHandler", &ProcessState::inAppDidDismiss}})
        listen(name, slot, nullptr);

    // Display control.
    registerAction("preventDefault", [this](const VLMInvokedUrlCommand& c) { willDisplayControl(c, 0); });
    registerAction("displayNotification",
                   [this](const VLMInvokedUrlCommand& c) { willDisplayControl(c, 1); });
    registerAction("proceedWithWillDisplay",
                   [this](const VLMInvokedUrlCommand& c) { willDisplayControl(c, 2); });

    // Queries.
    auto query = [this](const char* name, std::function<VLMPluginResult()> answerOf) {
        // answerOf runs when the command arrives, so each answer reflects the kit's state at that
        // moment.
        registerAction(name, [this, answerOf](const VLMInvokedUrlCommand& c) { answer(c, answerOf()); });
    };
    query("getOnesignalId", [] { return okText(PushKit::shared().onesignalId()); });
    query("getExternalId", [] { return okText(PushKit::shared().externalId()); });
    query("getPushSubscriptionId", [] { return okText(PushKit::shared().subscription().id); });
    query("getPushSubscriptionToken", [] { return okText(PushKit::shared().subscription().token); });
    query("getPushSubscriptionOptedIn", [] { return okBool(PushKit::shared().subscription().optedIn); });
    query("getTags", [] { return okDict(PushKit::shared().tags()); });
    query("permissionNative", [] {
        return keep(VLMPluginResult::resultWithStatusMessageAsInt(
            OK, static_cast<int>(PushKit::shared().permission())));
    });
    query("getPermissionInternal", [] { return okBool(PushKit::shared().permissionGranted()); });
    query("canRequestPermission", [] { return okBool(PushKit::shared().canRequestPermission()); });
    query("isPaused", [] { return okBool(PushKit::shared().isPaused()); });
    query("isLocationShared", [] { return okBool(PushKit::shared().isLocationShared()); });

    // Commands without answer.
    auto withText = [this](const char* name, void (PushKit::*call)(const std::string&)) {
        registerAction(name, [call](const VLMInvokedUrlCommand& c) {
            // Argument 0 of the wrong kind or absent logs and skips the kit call; none of these
            // commands answer the page.
            if (auto v = need(c, 0, Need::Text)) (PushKit::shared().*call)(v->asString());
        });
    };
    auto withBool = [this](const char* name, void (PushKit::*call)(bool)) {
        registerAction(name, [call](const VLMInvokedUrlCommand& c) {
            if (auto v = need(c, 0, Need::Bool)) (PushKit::shared().*call)(v->asBool());
        });
    };
    auto withNothing = [this](const char* name, void (PushKit::*call)()) {
        // Any arguments are ignored.
        registerAction(name, [call](const VLMInvokedUrlCommand&) { (PushKit::shared().*call)(); });
    };
    withText("setLanguage", &PushKit::setLanguage);
    withBool("setProvidesNotificationSettingsView", &PushKit::setProvidesNotificationSettingsView);
    registerAction("setLogLevel", [](const VLMInvokedUrlCommand& c) {
        if (auto v = need(c, 0, Need::Number)) PushKit::shared().setLogLevel(static_cast<int>(v->intOr(0)));
    });
    registerAction("setAlertLevel", [](const VLMInvokedUrlCommand& c) {
        if (auto v = need(c, 0, Need::Number)) PushKit::shared().setAlertLevel(static_cast<int>(v->intOr(0)));
    });
    withText("login", &PushKit::login);
    withNothing("logout", &PushKit::logout);
    registerAction("addTags", [](const VLMInvokedUrlCommand& c) {
        // Tag values may be text, numbers or booleans; e.g. {"level": 3, "vip": true} passes,
        // while {"list": [1]} skips the whole call.
        if (auto tags = dictOf(c, 0, {Need::Text, Need::Number, Need::Bool}))
            PushKit::shared().addTags(*tags);
    });
    registerAction("removeTags", [](const VLMInvokedUrlCommand& c) {
        // Every argument must be text: ("a", "b") removes two tags, while ("a", 1) skips the call.
        if (auto keys = texts(c, c.arguments())) PushKit::shared().removeTags(*keys);
    });
    registerAction("addAliases", [](const VLMInvokedUrlCommand& c) {
        if (auto aliases = dictOf(c, 0, {Need::Text})) PushKit::shared().addAliases(*aliases);
    });
    registerAction("removeAliases", [](const VLMInvokedUrlCommand& c) {
        if (auto labels = texts(c, c.arguments())) PushKit::shared().removeAliases(*labels);
    });
    withText("addEmail", &PushKit::addEmail);
    withText("removeEmail", &PushKit::removeEmail);
    withText("addSms", &PushKit::addSms);
    withText("removeSms", &PushKit::removeSms);
    withNothing("optInPushSubscription", &PushKit::optIn);
    withNothing("optOutPushSubscription", &PushKit::optOut);
    withNothing("clearAllNotifications", &PushKit::clearAllNotifications);
    registerAction("removeNotification", [](const VLMInvokedUrlCommand&) {});
    registerAction("removeGroupedNotifications", [](const VLMInvokedUrlCommand&) {});
    // Ignored without an argument.
    for (const auto& entry : std::initializer_list<std::pair<const char*, void (PushKit::*)(bool)>>{
             {"setPrivacyConsentRequired", &PushKit::setPrivacyConsentRequired},
             {"setPrivacyConsentGiven", &PushKit::setPrivacyConsentGiven}})
        registerAction(entry.first, [call = entry.second](const VLMInvokedUrlCommand& c) {
            // An absent argument returns quietly, without the log line a wrong kind gives.
            if (!c.argumentAtIndex(0)) return;
            if (auto v = need(c, 0, Need::Bool)) (PushKit::shared().*call)(v->asBool());
        });
    registerAction("addTriggers", [](const VLMInvokedUrlCommand& c) {
        // The dictionary's values are passed through without checking their kinds.
        if (auto triggers = need(c, 0, Need::Dict)) PushKit::shared().addTriggers(triggers->asDict());
    });
    registerAction("removeTriggers", [](const VLMInvokedUrlCommand& c) {
        // Unlike removeTags, the keys come as one array at argument 0.
        auto keys = need(c, 0, Need::Array);
        if (!keys) return;
        if (auto list = texts(c, keys->asArray())) PushKit::shared().removeTriggers(*list);
    });
    withNothing("clearTriggers", &PushKit::clearTriggers);
    withBool("setPaused", &PushKit::setPaused);
    registerAction("addOutcome", [](const VLMInvokedUrlCommand& c) {
        if (auto name = need(c, 0, Need::Text))
            PushKit::shared().addOutcome(name->asString(), std::nullopt, false);
    });
    registerAction("addUniqueOutcome", [](const VLMInvokedUrlCommand& c) {
        if (auto name = need(c, 0, Need::Text))
            PushKit::shared().addOutcome(name->asString(), std::nullopt, true);
    });
    registerAction("addOutcomeWithValue", [](const VLMInvokedUrlCommand& c) {
        auto name = need(c, 0, Need::Text);
        // Arguments are checked in order, so only the first failing one is logged.
        auto value = name ? need(c, 1, Need::Number) : std::nullopt;
        if (value) PushKit::shared().addOutcome(name->asString(), value->numberOr(0), false);
    });
    withNothing("requestLocationPermission", &PushKit::requestLocationPermission);
    withBool("setLocationShared", &PushKit::setLocationShared);

    // Permission prompts.
    registerAction("requestPermission", [this](const VLMInvokedUrlCommand& c) {
        OptionalValue fallback = c.argumentAtIndex(0);
        // The argument is optional; absent counts as false, present but not a boolean skips the
        // prompt without answering.
        if (fallback && !fallback->isBool()) return skip(c, "argument 0 must be a boolean");
        state().permissionRequest = c.callbackIdOrEmpty();
        PushKit::shared().requestPermission(fallback && fallback->asBool(), [this](bool accepted) {
            sendTo(state().permissionRequest, okBool(accepted));
        });
    });
    registerAction("registerForProvisionalAuthorization", [this](const VLMInvokedUrlCommand& c) {
        state().provisionalRequest = c.callbackIdOrEmpty();
        PushKit::shared().registerForProvisionalAuthorization(
            [this](bool accepted) { sendTo(state().provisionalRequest, okBool(accepted)); });
    });

    // Live activities.
    auto activityDone = [this](std::string ProcessState::*slot) {
        // The result is sent with OK or ERROR per the kit's flag, and kept like every other
        // result.
        return [this, slot](bool ok, const Dict& result) {
            sendTo(state().*slot,
                   keep(VLMPluginResult::resultWithStatusMessageAsDictionary(ok ? OK : ERROR, result)));
        };
    };
    registerAction("enterLiveActivity", [activityDone](const VLMInvokedUrlCommand& c) {
        auto id = need(c, 0, Need::Text);
        // The callback id is stored only after both id and token are valid text.
        auto token = id ? need(c, 1, Need::Text) : std::nullopt;
        if (!token) return;
        state().liveActivityEnter = c.callbackIdOrEmpty();
        PushKit::shared().enterLiveActivity(id->asString(), token->asString(),
                                            activityDone(&ProcessState::liveActivityEnter));
    });
    registerAction("exitLiveActivity", [activityDone](const VLMInvokedUrlCommand& c) {
        auto id = need(c, 0, Need::Text);
        if (!id) return;
        state().liveActivityExit = c.callbackIdOrEmpty();
        PushKit::shared().exitLiveActivity(id->asString(), activityDone(&ProcessState::liveActivityExit));
    });
    registerAction("setPushToStartToken", [](const VLMInvokedUrlCommand& c) {
        auto type = need(c, 0, Need::Text);
        auto token = type ? need(c, 1, Need::Text) : std::nullopt;
        // A rejected activity type is logged through the kit at level 2; nothing is answered.
        if (token && !PushKit::shared().setPushToStartToken(type->asString(), token->asString()))
            PushKit::shared().log(2, "activityType must be the name of your ActivityAttributes struct");
    });
    registerAction("removePushToStartToken", [](const VLMInvokedUrlCommand& c) {
        auto type = need(c, 0, Need::Text);
        if (type && !PushKit::shared().removePushToStartToken(type->asString()))
            PushKit::shared().log(2, "activityType must be the name of your ActivityAttributes struct");
    });
    registerAction("setupDefaultLiveActivity", [](const VLMInvokedUrlCommand& c) {
        OptionalValue options = c.argumentAtIndex(0);
        // Absent or null options give an empty dictionary; anything else that is not a dictionary
        // skips the call.
        if (options && !options->isDict()) return skip(c, "argument 0 must be a dictionary or null");
        Dict chosen;
        if (options)
            for (const char* key : {"enablePushToStart", "enablePushToUpdate"})
                if (const Value* flag = options->find(key); flag && flag->isBool()) chosen[key] = *flag;
        PushKit::shared().setupDefaultLiveActivity(chosen);
    });
    registerAction("startDefaultLiveActivity", [](const VLMInvokedUrlCommand& c) {
        auto id = need(c, 0, Need::Text);
        auto attributes = id ? need(c, 1, Need::Dict) : std::nullopt;
        // Each argument is checked only if the previous one passed, so one log line names the
        // first bad argument.
        auto content = attributes ? need(c, 2, Need::Dict) : std::nullopt;
        if (content)
            PushKit::shared().startDefaultLiveActivity(id->asString(), attributes->asDict(),
                                                       content->asDict());
    });
}

void OneSignalPush::init(const VLMInvokedUrlCommand& command) {
    OptionalValue appId = command.argumentAtIndex(0);
    // A non-text app id skips init entirely: no delegate is stored, nothing is marked initialized
    // and the page gets no answer.
    if (appId && !appId->isString()) return skip(command, "argument 0 must be text");
    // Fresh caches drop any will-display events cached before this init.
    notificationWillDisplayCache = std::make_shared<Cache>();
    preventDefaultCache = std::make_shared<Cache>();
    state().delegate = commandDelegate();
    state().initialized = true;
    PushKit& kit = PushKit::shared();
    // The push service's address: the "PushServiceURL" preference.
    if (auto delegate = commandDelegate())
        if (const Value* url = delegate->settings().velmoraSettingForKey("PushServiceURL");
            url && url->isString())
            kit.setServiceUrl(url->asString());
    // An absent app id is passed on as nullopt.
    kit.initialize(appId ? std::optional<std::string>(appId->asString()) : std::nullopt, {});
    auto self = std::weak_ptr<OneSignalPush>(std::static_pointer_cast<OneSignalPush>(shared_from_this()));
    // The in-app hooks are installed here, since the in-app handler registrations install none.
    kit.listeners().inAppLifecycle = [self](const std::string& phase, const Dict& message) {
        if (auto plugin = self.lock()) plugin->onInAppLifecycle(phase, message);
    };
    kit.listeners().inAppClick = [self](const Dict& message, const push::InAppButton& button) {
        if (auto plugin = self.lock()) plugin->onInAppClick(message, button);
    };
    // A click that came before init goes out now if a click listener is already registered.
    deliverPendingClick();
    answer(command, okBool(true));
}

void OneSignalPush::sendTo(const std::string& callbackId, const VLMPluginResult& result) const {
    auto delegate = state().delegate.lock();
    // An empty callback id means nobody asked, so the result is dropped.
    if (!delegate || callbackId.empty()) return;
    delegate->sendPluginResult(result, callbackId);
}

void OneSignalPush::answer(const VLMInvokedUrlCommand& command, const VLMPluginResult& result) const {
    sendTo(command.callbackIdOrEmpty(), result);
}

void OneSignalPush::willDisplayControl(const VLMInvokedUrlCommand& command, int what) {
    // Non-text ids are skipped; an unknown id is logged through the kit at level 2.
    auto id = need(command, 0, Need::Text);
    if (!id) return;
    const std::string& notificationId = id->asString();
    std::shared_ptr<push::WillDisplayEvent> event;
    if (notificationWillDisplayCache)
        if (auto it = notificationWillDisplayCache->find(notificationId);
            it != notificationWillDisplayCache->end())
            event = it->second;
    if (!event) {
        PushKit::shared().log(
            2, "OneSignal (objc): could not find notification will display event for notification "
               "with id: " +
                   notificationId);
        return;
    }
    if (what == 0) {
        event->preventDefault();
        (*preventDefaultCache)[notificationId] = event;
    } else if (what == 1 || !preventDefaultCache->count(notificationId)) {
        event->display();
    }
}

// ---- Kit callbacks ----

void OneSignalPush::onWillDisplay(const std::shared_ptr<push::WillDisplayEvent>& event) {
    // Caches are created here too, since an event may arrive before init.
    if (!notificationWillDisplayCache) notificationWillDisplayCache = std::make_shared<Cache>();
    if (!preventDefaultCache) preventDefaultCache = std::make_shared<Cache>();
    (*notificationWillDisplayCache)[event->notification().id] = event;
    // Nothing shows until the page decides.
    event->preventDefault();
    // The event goes to the page as its own JSON text parsed back; if that is not a dictionary
    // nothing is sent, and the event stays cached and hidden.
    auto parsed = json::parse(event->stringify());
    if (!parsed.value || !parsed.value->isDict()) return;
    sendTo(state().foregroundListener, okDict(parsed.value->asDict()));
}

void OneSignalPush::onClick(const Dict& event) {
    state().pendingClick = event;
    // The click is stored first, so a failed delivery leaves it for the next click listener or
    // init.
    if (state().initialized) deliverPendingClick();
}

void OneSignalPush::deliverPendingClick() {
    ProcessState& s = state();
    if (!s.initialized || !s.pendingClick || s.clickListener.empty()) return;
    // Cleared before sending, so each click is delivered at most once.
    Dict event = std::move(*s.pendingClick);
    s.pendingClick.reset();
    sendTo(s.clickListener, okDict(std::move(event)));
}

void OneSignalPush::onPermissionChanged(bool granted) {
    sendTo(state().permissionObserver, okBool(granted));
}

void OneSignalPush::onSubscriptionChanged(const push::SubscriptionState& previous,
                                          const push::SubscriptionState& current) {
    // Sent as {"previous": {...}, "current": {...}}, each with token, id and optedIn; absent ids
    // become empty Values.
    sendTo(state().subscriptionObserver,
           okDict(Dict{{"previous", subscriptionDict(previous)}, {"current", subscriptionDict(current)}}));
}

void OneSignalPush::onUserChanged(const std::optional<std::string>& onesignalId,
                                  const std::optional<std::string>& externalId) {
    // Only the current ids are sent, nested under "current".
    sendTo(state().userObserver, okDict(Dict{{"current", Dict{{"onesignalId", orNull(onesignalId)},
                                                              {"externalId", orNull(externalId)}}}}));
}

void OneSignalPush::onInAppClick(const Dict& message, const push::InAppButton& button) {
    static const char* const kTargets[] = {"browser", "webview", "replacement"};
    Dict result{{"closingMessage", button.closesMessage}};
    if (!button.id.empty()) result["actionId"] = button.id;
    // Targets 0 to 2 become "browser", "webview" or "replacement", e.g. 1 gives "webview"; any
    // other number leaves urlTarget out, as an empty id leaves out actionId.
    if (button.urlTarget >= 0 && button.urlTarget <= 2) result["urlTarget"] = kTargets[button.urlTarget];
    if (button.url) result["url"] = *button.url;
    sendTo(state().inAppClick, okDict(Dict{{"message", message}, {"result", result}}));
}

void OneSignalPush::onInAppLifecycle(const std::string& phase, const Dict& message) {
    ProcessState& s = state();
    // Any phase text other than the first three, not only "didDismiss", goes to the did-dismiss
    // handler's id.
    const std::string* id = phase == "willDisplay"   ? &s.inAppWillDisplay
                            : phase == "didDisplay"  ? &s.inAppDidDisplay
                            : phase == "willDismiss" ? &s.inAppWillDismiss
                                                     : &s.inAppDidDismiss;
    sendTo(*id, okDict(message));
}

} // namespace tessarin
