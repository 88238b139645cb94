#pragma once
// The shell as a UnifiedPush connector on the session bus: the object /org/unifiedpush/Connector
// (org.unifiedpush.Connector1: Message, NewEndpoint, Unregistered) under the application id the shell
// owns, and registration with a distributor (org.unifiedpush.Distributor1 at
// /org/unifiedpush/Distributor): the preferred one, else the first org.unifiedpush.Distributor.* name on
// the bus. Calls for another token are dropped and logged. While registered, a per-user D-Bus service
// file for the application id lets the bus start the shell for a message when it is not running.
//
// Created before the shell takes its name on the bus, so a call that started the shell finds the object;
// calls that come before the handlers are set wait for them. Main thread.

#include "platform/PushDistributor.h"

#include <deque>
#include <filesystem>
#include <gio/gio.h>
#include <string>

namespace tessarin {

class UnifiedPushConnector : public PushDistributor {
public:
    // `activationCommand`: the command line the bus runs to start this shell (empty: none is written).
    UnifiedPushConnector(std::string appId, std::string preferredDistributor, std::string activationCommand);
    ~UnifiedPushConnector() override;

    void registerApp(const std::string& token, const std::string& description,
                     std::function<void(bool, const std::string&)> done) override;
    void unregisterApp(const std::string& token) override;
    void setHandlers(Handlers handlers) override;

    // $XDG_DATA_HOME/dbus-1/services/<app id>.service
    std::filesystem::path serviceFile() const;

private:
    static void onMethodCall(GDBusConnection*, const char* sender, const char* path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
    void handle(const std::string& method, GVariant* parameters);
    std::string distributorName() const;
    void writeServiceFile() const;
    void removeServiceFile() const;

    std::string appId_;
    std::string preferred_;
    std::string activationCommand_;
    std::string distributor_; // the one registered with
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    Handlers handlers_;
    bool handlersSet_ = false;
    std::deque<std::pair<std::string, GVariant*>> waiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessarin
