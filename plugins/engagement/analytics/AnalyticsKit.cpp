/*
 * Validates and queues analytics events for a single shared instance, made by configure and
 * reached through defaultInstance. The events are sent in batches by a persistent EventQueue. The
 * user id, user properties, default event parameters and the app instance id are kept in
 * UserDefaults under one key. Each setter rewrites that state through store, which also drops the
 * cached context JSON. logEvent checks an event against the name and size limits, merges in the
 * default parameters and enqueues its JSON together with the current context. For each batch the
 * queue calls encode, which builds one POST from the first event's context and all the payloads.
 * Only appInstanceId_ is guarded by mutex_.
 */
#include "plugins/engagement/analytics/AnalyticsKit.h"

#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/UserDefaults.h"
#include "values/Json.h"

#include <algorithm>
#include <cmath>
#include <glib.h>
#include <set>

namespace tessarin {

namespace {

constexpr const char* kStateKey = "TessarinAnalyticsState";
constexpr std::size_t kMaxParameters = 25;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::size_t kMaxTextValueLength = 100;
constexpr std::size_t kMaxUserProperties = 25;
constexpr std::size_t kMaxUserPropertyNameLength = 24;
constexpr std::size_t kMaxUserPropertyValueLength = 36;
constexpr std::size_t kMaxUserIdLength = 256;
constexpr std::size_t kMaxItems = 200;

std::unique_ptr<AnalyticsKit>& defaultKit() {
    static std::unique_ptr<AnalyticsKit> kit;
    return kit;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). For example, "é" is 0xC3
// 0xA9, which counts as 1, so the text limits are in characters, not bytes.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Letters, digits and "_", starting with a letter.
bool isIdentifier(const std::string& name, std::size_t maxLength) {
    // maxLength is in bytes, which equals characters here because only ASCII letters, digits and
    // "_" pass.
    if (name.empty() || name.size() > maxLength || !g_ascii_isalpha(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return g_ascii_isalnum(c) || c == '_'; });
}

bool hasReservedPrefix(const std::string& name) {
    // rfind at position 0 is a starts-with test.
    for (const char* prefix : {"firebase_", "google_", "ga_"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

const std::set<std::string, std::less<>>& reservedEventNames() {
    static const std::set<std::string, std::less<>> names{"ad_activeview",
                                                          "ad_click",
                                                          "ad_exposure",
                                                          "ad_query",
                                                          "ad_reward",
                                                          "adunit_exposure",
                                                          "app_background",
                                                          "app_clear_data",
                                                          "app_exception",
                                                          "app_remove",
                                                          "app_store_refund",
                                                          "app_store_subscription_cancel",
                                                          "app_store_subscription_convert",
                                                          "app_store_subscription_renew",
                                                          "app_update",
                                                          "app_upgrade",
                                                          "dynamic_link_app_open",
                                                          "dynamic_link_app_update",
                                                          "dynamic_link_first_open",
                                                          "error",
                                                          "first_open",
                                                          "first_visit",
                                                          "in_app_purchase",
                                                          "notification_dismiss",
                                                          "notification_foreground",
                                                          "notification_open",
                                                          "notification_receive",
                                                          "os_update",
                                                          "session_start",
                                                          "session_start_with_rollout",
                                                          "user_engagement"};
    return names;
}

std::optional<std::string> parameterProblem(const std::string& name, const Value& value) {
    if (!isIdentifier(name, kMaxNameLength) || hasReservedPrefix(name))
        return fmt::format("parameter name \"{}\" is not allowed", name.substr(0, 64));
    switch (value.kind()) {
    case Value::Kind::String:
        if (characters(value.asString()) > kMaxTextValueLength)
            return fmt::format("the value of \"{}\" is longer than {} characters", name, kMaxTextValueLength);
        return std::nullopt;
    case Value::Kind::Int:
    case Value::Kind::Bool:
        return std::nullopt;
    case Value::Kind::Double:
        if (!std::isfinite(value.asDouble())) return fmt::format("the value of \"{}\" is not finite", name);
        return std::nullopt;
    case Value::Kind::Array:
        // Only "items" may be a list: of item dictionaries, each with plain values.
        if (name != "items" || value.asArray().size() > kMaxItems)
            return fmt::format("the value of \"{}\" is a list", name);
        for (const Value& item : value.asArray()) {
            if (!item.isDict()) return "\"items\" holds something other than item dictionaries";
            // Each item member is checked with the same name and value rules as a top-level
            // parameter. Nulls are allowed, and nested lists, dictionaries and bytes are rejected
            // outright, so this recursion never goes deeper than one level.
            for (const auto& [key, member] : item.asDict())
                if (member.isArray() || member.isDict() || member.isBytes() ||
                    (!member.isNull() && parameterProblem(key, member)))
                    return fmt::format("item member \"{}\" is not allowed", key.substr(0, 64));
        }
        return std::nullopt;
    default:
        return fmt::format("the value of \"{}\" is a {}", name, Value::kindName(value.kind()));
    }
}

// Numbers and text as the protocol takes them (booleans as 0 and 1); nulls leave the parameter out.
Dict cleaned(const Dict& parameters) {
    Dict result;
    for (const auto& [name, value] : parameters) {
        if (value.isNull()) continue;
        // Only top-level values are converted, so true becomes 1 and false becomes 0. Bools inside
        // "items" dictionaries are kept as they are.
        result.emplace(name, value.isBool() ? Value(static_cast<long long>(value.asBool())) : value);
    }
    return result;
}

// The random UUID has its four dashes removed, leaving 32 hex characters. The constructor relies
// on that length to accept a stored id.
std::string newInstanceId() {
    char* uuid = g_uuid_string_random();
    std::string hex;
    for (const char* c = uuid; *c; ++c)
        if (*c != '-') hex += *c;
    g_free(uuid);
    return hex;
}

} // namespace

AnalyticsKit* AnalyticsKit::defaultInstance() {
    return defaultKit().get();
}

// Only the first call creates the instance. Later calls ignore their config and return the
// existing one.
AnalyticsKit& AnalyticsKit::configure(AnalyticsConfig config) {
    if (!defaultKit()) defaultKit() = std::make_unique<AnalyticsKit>(std::move(config));
    return *defaultKit();
}

void AnalyticsKit::resetForTesting() {
    defaultKit().reset();
}

AnalyticsKit::AnalyticsKit(AnalyticsConfig config)
    : config_(std::move(config)) {
    auto defaults = UserDefaults::standardUserDefaults();
    // The dictionary is wrapped in a Value so that find can be used in the text lambda below. A
    // missing entry gives an empty dictionary and fresh defaults.
    const Value stateValue(defaults->dictionaryForKey(kStateKey).value_or(Dict{}));
    const Dict& state = stateValue.asDict();
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Value* value = stateValue.find(key);
        return value && value->isString() ? std::optional(value->asString()) : std::nullopt;
    };
    appInstanceId_ = text("appInstanceId").value_or("");
    // A missing or malformed id is replaced. The store() below writes it back at once, so the new
    // id lasts across launches.
    if (appInstanceId_.size() != 32) appInstanceId_ = newInstanceId();
    userId_ = text("userId");
    if (auto it = state.find("userProperties"); it != state.end() && it->second.isDict())
        userProperties_ = it->second.asDict();
    if (auto it = state.find("defaultParameters"); it != state.end() && it->second.isDict())
        defaultParameters_ = it->second.asDict();
    store();

    EventQueueOptions options;
    options.name = "analytics";
    options.file = EventQueue::defaultFile("analytics");
    options.maxEvents = config_.maxQueuedEvents;
    options.maxBatchEvents = kMaxEventsPerRequest;
    options.batchDelaySeconds = config_.batchDelaySeconds;
    // The queue calls encode for every batch it tries to send. encode captures this, so the kit
    // must still exist whenever the queue sends.
    queue_ = EventQueue::open(std::move(options),
                              [this](const std::vector<QueuedEvent>& batch) { return encode(batch); });
    if (config_.appId.empty() || config_.apiSecret.empty())
        logf("Analytics: no app id or API secret configured; events wait in the queue");
}

void AnalyticsKit::store() {
    // Dropped so that the next context() call rebuilds the JSON from the user id and properties
    // just changed.
    context_.reset();
    Dict state;
    {
        std::lock_guard lock(mutex_);
        state["appInstanceId"] = appInstanceId_;
    }
    if (userId_) state["userId"] = *userId_;
    state["userProperties"] = userProperties_;
    state["defaultParameters"] = defaultParameters_;
    UserDefaults::standardUserDefaults()->setObject(Value(std::move(state)), kStateKey);
}

std::string AnalyticsKit::appInstanceId() const {
    std::lock_guard lock(mutex_);
    return appInstanceId_;
}

// Built lazily and cached until the next store(). For example, user id "u1" and property
// plan="pro" give user_id "u1" and user_properties {"plan": {"value": "pro"}}.
std::string AnalyticsKit::context() {
    if (context_) return *context_;
    Dict context;
    if (userId_) context["user_id"] = *userId_;
    if (!userProperties_.empty()) {
        Dict properties;
        for (const auto& [name, value] : userProperties_)
            properties[name] = Value(dict({{"value", value}}));
        context["user_properties"] = std::move(properties);
    }
    context_ = json::toJson(Value(std::move(context)));
    return *context_;
}

std::optional<std::string> AnalyticsKit::eventProblem(const std::string& name, const Dict& parameters) {
    if (!isIdentifier(name, kMaxNameLength) || hasReservedPrefix(name) || reservedEventNames().count(name))
        return fmt::format("event name \"{}\" is not allowed", name.substr(0, 64));
    // The count includes the merged default parameters. For example, 20 event parameters plus 6
    // distinct defaults make 26, and the event is dropped.
    if (parameters.size() > kMaxParameters)
        return fmt::format("{} parameters, at most {} are allowed", parameters.size(), kMaxParameters);
    for (const auto& [key, value] : parameters)
        if (auto problem = parameterProblem(key, value)) return problem;
    return std::nullopt;
}

std::optional<std::string> AnalyticsKit::userPropertyProblem(const std::string& name, const Value& value) {
    if (!isIdentifier(name, kMaxUserPropertyNameLength) || hasReservedPrefix(name) ||
        name == "first_open_time" || name == "first_visit_time" || name == "last_deep_link_referrer" ||
        name == "user_id" || name == "first_open_after_install")
        return fmt::format("user property name \"{}\" is not allowed", name.substr(0, 64));
    // Null passes because it means "remove this property" in setUserProperty.
    if (value.isNull()) return std::nullopt;
    if (!value.isString() && !value.isNumber() && !value.isBool())
        return fmt::format("the value of user property \"{}\" is a {}", name, Value::kindName(value.kind()));
    if (value.isString() && characters(value.asString()) > kMaxUserPropertyValueLength)
        return fmt::format("the value of user property \"{}\" is longer than {} characters", name,
                           kMaxUserPropertyValueLength);
    return std::nullopt;
}

void AnalyticsKit::logEvent(const std::string& name, const Dict& parameters, std::function<void(bool)> done) {
    // Nulls are removed before checking. emplace never overwrites, so an event's own value wins
    // over a default with the same key.
    Dict joined = cleaned(parameters);
    for (const auto& [key, value] : defaultParameters_)
        joined.emplace(key, value);
    if (auto problem = eventProblem(name, joined)) {
        logf("Analytics: dropped event: {}", *problem);
        if (done) done(false);
        return;
    }
    std::string payload = json::toJson(Value(dict({{"name", name}, {"params", std::move(joined)}})));
    // The context string is stored with the event, and encode reads it back as batchKey. done gets
    // true only if the queue returned an id.
    queue_->enqueue(
        std::move(payload),
        [done = std::move(done)](std::optional<std::string> id) {
            if (done) done(id.has_value());
        },
        context());
}

void AnalyticsKit::setUserId(std::optional<std::string> userId) {
    // nullopt clears the id. An empty id or one over 256 characters is rejected, and the previous
    // id is kept.
    if (userId && (userId->empty() || characters(*userId) > kMaxUserIdLength)) {
        logf("Analytics: user id dropped: it must hold 1 to {} characters", kMaxUserIdLength);
        return;
    }
    userId_ = std::move(userId);
    store();
}

void AnalyticsKit::setUserProperty(const std::string& name, const Value& value) {
    if (auto problem = userPropertyProblem(name, value)) {
        logf("Analytics: dropped user property: {}", *problem);
        return;
    }
    if (value.isNull()) {
        userProperties_.erase(name);
    } else if (!userProperties_.count(name) && userProperties_.size() >= kMaxUserProperties) {
        logf("Analytics: dropped user property \"{}\": at most {} are allowed", name, kMaxUserProperties);
        return;
    } else {
        // Passes the value through cleaned, so a bool is stored as 0 or 1, the same as in event
        // parameters.
        userProperties_[name] = cleaned(dict({{"v", value}})).at("v");
    }
    store();
}

void AnalyticsKit::setEnabled(bool enabled) {
    queue_->setOptedOut(!enabled);
}

bool AnalyticsKit::isEnabled() const {
    return !queue_->optedOut();
}

// Sent and queued data, the user id and properties are all dropped, and a new instance id is made.
// Default event parameters are kept.
void AnalyticsKit::resetAnalyticsData() {
    queue_->clear();
    userId_.reset();
    userProperties_.clear();
    {
        std::lock_guard lock(mutex_);
        appInstanceId_ = newInstanceId();
    }
    store();
}

void AnalyticsKit::setDefaultEventParameters(const std::optional<Dict>& parameters) {
    if (!parameters) {
        defaultParameters_.clear();
    } else {
        // Merges key by key. A null removes a key, and an invalid entry is logged and skipped
        // while the other entries still apply.
        for (const auto& [key, value] : *parameters) {
            if (value.isNull()) {
                defaultParameters_.erase(key);
            } else if (auto problem = parameterProblem(key, value)) {
                logf("Analytics: dropped default parameter: {}", *problem);
            } else {
                defaultParameters_[key] = cleaned(dict({{"v", value}})).at("v");
            }
        }
    }
    store();
}

std::optional<HttpRequest> AnalyticsKit::encode(const std::vector<QueuedEvent>& batch) const {
    // Without credentials no request is built, and the events stay queued.
    if (config_.appId.empty() || config_.apiSecret.empty()) return std::nullopt;
    // Reads the first event, so encode assumes a non-empty batch. That event's context and
    // creation time stand for the whole batch.
    auto context = json::parse(batch.front().batchKey);
    Dict body = context.value && context.value->isDict() ? context.value->asDict() : Dict{};
    body["app_instance_id"] = appInstanceId();
    // createdAt is in seconds. For example, 1000.5 becomes 1000500000 microseconds.
    body["timestamp_micros"] = static_cast<long long>(std::llround(batch.front().createdAt * 1e6));
    Array events;
    for (const QueuedEvent& event : batch) {
        auto parsed = json::parse(event.payload);
        // A payload that does not parse is left out of the request instead of failing the batch.
        if (parsed.value) events.push_back(std::move(*parsed.value));
    }
    body["events"] = std::move(events);

    HttpRequest request;
    request.method = "POST";
    request.url = config_.endpoint + "/mp/collect?firebase_app_id=" + percentEncode(config_.appId, "") +
                  "&api_secret=" + percentEncode(config_.apiSecret, "");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::toJson(Value(std::move(body)));
    return request;
}

} // namespace tessarin
