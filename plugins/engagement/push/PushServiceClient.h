#pragma once
// Sends the kit's user and subscription changes to the push service through the durable event queue
// (platform/EventQueue.h, file Library/Events/push.sqlite): each change is one queued event (JSON text),
// and queued changes go out in order, in batches, as one POST to <service>/apps/<app id>/changes
// ({"changes": [...]}). Failures are retried with the queue's back-off, so changes made while the service
// is down reach it later, after a restart too. While held (privacy consent missing) or without a service
// address or app id, batches stay queued and nothing leaves the machine. Any thread.

#include "platform/EventQueue.h"
#include "values/Value.h"

#include <memory>
#include <mutex>
#include <string>

namespace tessarin::push {

class PushServiceClient {
public:
    PushServiceClient();
    ~PushServiceClient();

    void setServiceUrl(std::string url);
    void setAppId(std::string appId);
    void setHeld(bool held);
    void enqueue(const Dict& change);
    // Changes on disk not yet taken by the service (waits for what was enqueued before).
    std::size_t pending() const;
    // Blocks until nothing is queued or `timeoutSeconds` pass (tests, tools).
    bool waitUntilSent(double timeoutSeconds);

private:
    struct Target {
        std::string url;
        std::string appId;
        bool held = false;
    };
    void changed();

    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<Target> target_ = std::make_shared<Target>();
    std::unique_ptr<EventQueue> queue_;
};

} // namespace tessarin::push
