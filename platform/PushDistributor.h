#pragma once
// The push distributor: the desktop service that keeps one connection to the push server for every
// application and hands each its messages (the shell speaks the UnifiedPush D-Bus protocol with it; tests
// may install their own). An application registers under a token of its own; the distributor answers with
// an endpoint (the address the push service posts to) and later delivers messages, as raw bytes, for that
// token. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessarin {

class PushDistributor {
public:
    struct Handlers {
        std::function<void(const std::string& token, const std::string& endpoint)> newEndpoint;
        std::function<void(const std::string& token, const std::vector<std::uint8_t>& message,
                           const std::string& messageId)>
            message;
        std::function<void(const std::string& token)> unregistered;
    };

    virtual ~PushDistributor() = default;
    // `done` gets whether the distributor took the registration, and its reason when not.
    virtual void registerApp(const std::string& token, const std::string& description,
                             std::function<void(bool, const std::string&)> done) = 0;
    virtual void unregisterApp(const std::string& token) = 0;
    virtual void setHandlers(Handlers handlers) = 0;

    static PushDistributor* current();
    static void install(std::shared_ptr<PushDistributor> distributor);
};

} // namespace tessarin
