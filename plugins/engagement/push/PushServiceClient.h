#pragma once
// Sends the kit's user and subscription changes to the push service: each change joins an outbox kept
// in the container, and the outbox goes out in order as one JSON POST to <service>/apps/<app id>/changes
// ({"changes": [...]}) over the shared HTTP client. A failed or refused request is retried with growing
// pauses (1 s doubling up to a minute), so changes made while the service is down reach it later, after
// a restart too. While held (privacy consent missing) nothing is sent. Main thread.

#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "values/Value.h"

#include <memory>
#include <string>

namespace tessarin::push {

class PushServiceClient {
public:
    explicit PushServiceClient(UserDefaults& store);
    ~PushServiceClient();

    void setServiceUrl(std::string url);
    void setAppId(std::string appId);
    void setHeld(bool held);
    void enqueue(Dict change);
    std::size_t pending() const;

private:
    void flush();
    void synchronize();
    void finished(std::size_t sent, bool ok);

    UserDefaults& store_;
    std::string url_;
    std::string appId_;
    bool held_ = false;
    bool inFlight_ = false;
    double retryDelay_ = 1;
    runloop::OneShotTimer retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessarin::push
