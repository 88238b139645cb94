#include "plugins/engagement/push/PushServiceClient.h"

#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "values/Json.h"

#include <algorithm>

namespace tessarin::push {
namespace {

constexpr const char* kOutbox = "outbox";
constexpr double kMaxRetryDelay = 60;
constexpr std::size_t kMaxBatch = 50;

} // namespace

PushServiceClient::PushServiceClient(UserDefaults& store)
    : store_(store) {}

PushServiceClient::~PushServiceClient() {
    *alive_ = false;
}

void PushServiceClient::setServiceUrl(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url_ = std::move(url);
    flush();
}

void PushServiceClient::setAppId(std::string appId) {
    appId_ = std::move(appId);
    flush();
}

void PushServiceClient::setHeld(bool held) {
    held_ = held;
    flush();
}

std::size_t PushServiceClient::pending() const {
    auto outbox = store_.arrayForKey(kOutbox);
    return outbox ? outbox->size() : 0;
}

void PushServiceClient::enqueue(Dict change) {
    // Kept as JSON text: a property list has no null, and changes carry nulls (a missing previous token).
    Array outbox = store_.arrayForKey(kOutbox).value_or(Array{});
    outbox.push_back(json::toJson(change));
    store_.setObject(std::move(outbox), kOutbox);
    synchronize();
    flush();
}

void PushServiceClient::synchronize() {
    WorkerPool::shared().submit([suite = store_.suiteName()] { UserDefaults(suite).synchronize(); });
}

void PushServiceClient::flush() {
    if (held_ || inFlight_ || url_.empty() || appId_.empty() || retry_.isRunning()) return;
    Array outbox = store_.arrayForKey(kOutbox).value_or(Array{});
    if (outbox.empty()) return;
    std::size_t count = std::min(outbox.size(), kMaxBatch);
    HttpRequest request;
    request.method = "POST";
    request.url = url_ + "/apps/" + appId_ + "/changes";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{\"changes\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) request.body += ',';
        request.body += outbox[i].isString() ? outbox[i].asString() : std::string("null");
    }
    request.body += "]}";
    request.timeoutSeconds = 20;
    request.maxBodyBytes = 64 * 1024;
    inFlight_ = true;
    HttpClient::shared().start(std::move(request), [this, alive = alive_, count](HttpResponse response) {
        bool ok = response.succeeded();
        if (!ok && response.failure == HttpFailure::None)
            logf("OneSignalPush: the push service answered {}; changes kept for a retry", response.status);
        else if (!ok)
            logf("OneSignalPush: the push service is unreachable ({}); changes kept for a retry",
                 response.error.empty() ? std::string(describe(response.failure)) : response.error);
        runloop::post([this, alive, count, ok] {
            if (*alive) finished(count, ok);
        });
    });
}

void PushServiceClient::finished(std::size_t sent, bool ok) {
    inFlight_ = false;
    if (!ok) {
        retry_.start(retryDelay_, [this] { flush(); });
        retryDelay_ = std::min(retryDelay_ * 2, kMaxRetryDelay);
        return;
    }
    retryDelay_ = 1;
    Array outbox = store_.arrayForKey(kOutbox).value_or(Array{});
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(std::min(sent, outbox.size())));
    store_.setObject(std::move(outbox), kOutbox);
    synchronize();
    flush();
}

} // namespace tessarin::push
