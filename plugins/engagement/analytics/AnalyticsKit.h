#pragma once
// The analytics kit: events, user id and user properties sent to the service's app-stream collection
// endpoint ("/mp/collect" with firebase_app_id and api_secret; a JSON body of at most 25 events for one
// app instance). Events are checked against the protocol's limits here, so that the service never drops
// a batch for one bad event; what fails a check is logged and dropped.
//
// One kit per process (the default instance), configured from the bundle's GoogleService-Info.plist
// (GOOGLE_APP_ID) and the preferences "FirebaseAnalyticsEndpoint", "FirebaseAnalyticsApiSecret" and
// "FirebaseAnalyticsBatchSeconds". The
// user id, user properties, default parameters and the 32-hex-digit app instance id live in the user
// defaults; events wait in a durable queue. Main thread, except where noted.

#include "platform/EventQueue.h"
#include "values/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

struct AnalyticsConfig {
    std::string appId;     // firebase_app_id
    std::string apiSecret; // never logged
    std::string endpoint = "https://www.google-analytics.com";
    std::size_t maxQueuedEvents = 10000;
    double batchDelaySeconds = 5; // an event waits this long for others to share its request
};

class AnalyticsKit {
public:
    static constexpr std::size_t kMaxEventsPerRequest = 25;

    // The default instance, or nullptr before configure().
    static AnalyticsKit* defaultInstance();
    // Opens the default instance; later calls keep the first one.
    static AnalyticsKit& configure(AnalyticsConfig config);
    // Closes the default instance (tests).
    static void resetForTesting();

    explicit AnalyticsKit(AnalyticsConfig config);

    // Queues the event with the default parameters joined (its own win). `done` runs once the event is
    // on disk, or at once with false when it was dropped or collection is off. Any thread may call
    // `done`'s caller; `done` itself runs on the queue's thread.
    void logEvent(const std::string& name, const Dict& parameters, std::function<void(bool)> done = {});
    void setUserId(std::optional<std::string> userId);
    // A null value removes the property.
    void setUserProperty(const std::string& name, const Value& value);
    void setEnabled(bool enabled);
    bool isEnabled() const;
    // Drops the queue, user id and properties, and starts a new app instance id.
    void resetAnalyticsData();
    // Joins `parameters` to the defaults; a null value removes that default, nullopt removes them all.
    void setDefaultEventParameters(const std::optional<Dict>& parameters);

    std::string appInstanceId() const;
    EventQueue& queue() { return *queue_; }

    // Checks against the protocol's limits; the reason, or nothing when the event may go.
    static std::optional<std::string> eventProblem(const std::string& name, const Dict& parameters);
    static std::optional<std::string> userPropertyProblem(const std::string& name, const Value& value);

private:
    std::optional<HttpRequest> encode(const std::vector<QueuedEvent>& batch) const;
    void store();
    std::string context(); // the batch key: user id and properties as JSON, kept until they change

    AnalyticsConfig config_;
    mutable std::mutex mutex_; // instance id, read by the encoder on the queue's thread
    std::string appInstanceId_;
    std::optional<std::string> userId_;
    Dict userProperties_;
    Dict defaultParameters_;
    std::optional<std::string> context_;
    std::unique_ptr<EventQueue> queue_;
};

} // namespace tessarin
