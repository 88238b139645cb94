#pragma once
// Tells the page what kind of network connection the machine has ("none", "wifi", "cellular", "2g",
// "3g", "4g", "unknown") and keeps telling it on the page's long-lived callback when that changes.
// Main thread: classifications and answers are made on the main loop.

#include "bridge/VLMPlugin.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class VLMReachability;

class VLMConnection : public VLMPlugin {
public:
    explicit VLMConnection(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMConnection() override;

    void pluginInitialize() override;
    void getConnectionInfo(const VLMInvokedUrlCommand& command);

    // A reachability change: classifies the monitor in the notification's object (other objects are
    // ignored).
    void updateConnectionType(const Notification& notification);
    // Sends the monitor's classification when it differs from the last one; without a monitor, sends
    // the current type.
    void updateReachability(const VLMReachability* reachability);
    void onPause();
    void onResume();

    static std::string w3cConnectionTypeFor(const VLMReachability& reachability);
    // The cellular generation of a radio access technology ("cellular" when unknown).
    static std::string cellularConnectionType(const std::optional<std::string>& technology);

    std::string connectionType() const;
    std::optional<std::string> callbackId() const;

protected:
    // The monitor of the general internet route; tests give one over their own flags.
    virtual std::shared_ptr<VLMReachability> makeInternetReachability();

private:
    void send(const std::string& type);

    mutable std::mutex mutex_;
    std::string connectionType_ = "none";
    std::optional<std::string> callbackId_;
    std::shared_ptr<VLMReachability> internetReach_;
};

} // namespace tessarin
