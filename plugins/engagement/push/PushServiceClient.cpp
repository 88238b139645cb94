/*
 * Sends the push kit's changes to the service through a durable event queue. The constructor opens
 * the queue with an encoder that turns a batch of queued JSON payloads into one POST, reading the
 * service address, app id and held flag under a shared mutex. The setters update that target under
 * the lock and then flush, so batches kept back for lack of an address, app id or consent leave as
 * soon as they can. When the queue cannot be opened every call quietly does nothing.
 */
#include "plugins/engagement/push/PushServiceClient.h"

#include "platform/Log.h"
#include "values/Json.h"

namespace tessarin::push {

PushServiceClient::PushServiceClient() {
    EventQueueOptions options;
    options.name = "push";
    options.file = EventQueue::defaultFile("push");
    options.maxRetrySeconds = 60;
    // The encoder runs on the queue's thread: it reads the target under the mutex.
    auto encoder = [mutex = mutex_,
                    target = target_](const std::vector<QueuedEvent>& events) -> std::optional<HttpRequest> {
        std::lock_guard lock(*mutex);
        // Returning no request keeps the batch in the queue, which is how holding and a missing
        // address or app id keep changes on this machine.
        if (target->held || target->url.empty() || target->appId.empty()) return std::nullopt;
        HttpRequest request;
        request.method = "POST";
        request.url = target->url + "/apps/" + target->appId + "/changes";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = "{\"changes\":[";
        // Payloads are already JSON text, so joining them with commas gives a valid array: {"a":1}
        // and {"b":2} become {"changes":[{"a":1},{"b":2}]}.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i) request.body += ',';
            request.body += events[i].payload;
        }
        request.body += "]}";
        request.timeoutSeconds = 20;
        request.maxBodyBytes = 64 * 1024;
        return request;
    };
    try {
        // EventQueue::open reports failure by throwing; queue_ then stays null and every other
        // method checks for that.
        queue_ = EventQueue::open(std::move(options), std::move(encoder));
    } catch (const std::exception& error) {
        logf("OneSignalPush: no change queue, changes stay on this machine: {}", error.what());
    }
}

PushServiceClient::~PushServiceClient() = default;

void PushServiceClient::changed() {
    // A batch kept back for want of an address or consent goes now.
    if (queue_) queue_->flush();
}

void PushServiceClient::setServiceUrl(std::string url) {
    // Trailing slashes are trimmed so the encoder's "/apps/" join never doubles them: "svc//"
    // becomes "svc".
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    {
        std::lock_guard lock(*mutex_);
        target_->url = std::move(url);
    }
    changed();
}

void PushServiceClient::setAppId(std::string appId) {
    {
        std::lock_guard lock(*mutex_);
        target_->appId = std::move(appId);
    }
    changed();
}

void PushServiceClient::setHeld(bool held) {
    {
        std::lock_guard lock(*mutex_);
        target_->held = held;
    }
    changed();
}

void PushServiceClient::enqueue(const Dict& change) {
    // JSON text: changes carry nulls (a first subscription has no previous token).
    if (queue_) queue_->enqueue(json::toJson(change));
}

std::size_t PushServiceClient::pending() const {
    if (!queue_) return 0;
    // sync comes first so the count includes changes enqueued just before the call.
    queue_->sync();
    return queue_->stats().queued;
}

bool PushServiceClient::waitUntilSent(double timeoutSeconds) {
    // Without a queue nothing can be pending, so the wait reports success at once.
    return !queue_ || queue_->waitUntilEmpty(timeoutSeconds);
}

} // namespace tessarin::push
