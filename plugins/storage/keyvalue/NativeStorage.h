#pragma once
// NativeStorage: the page's persistent key-value store, kept in the user-defaults store
// (platform/UserDefaults.h): the standard store, or the suite named by initWithSuiteName. Typed
// accessors (boolean, integer, double, text), an item pair for values the page serialised itself,
// removal, clearing and key listing.
//
// Every action runs on the background pool and answers once. A key is the text of argument 0; an absent,
// null or non-text argument 0 counts as a missing key. Writes flush the store (synchronize) before they
// answer, so an OK answer means the value is on disk.

#include "bridge/VLMPlugin.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class UserDefaults;

class NativeStorage : public VLMPlugin {
public:
    explicit NativeStorage(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // The actions' work; the registered actions run these on the background pool.
    void initWithSuiteName(const VLMInvokedUrlCommand& command);
    void remove(const VLMInvokedUrlCommand& command);
    void clear(const VLMInvokedUrlCommand& command);
    void putBoolean(const VLMInvokedUrlCommand& command);
    void getBoolean(const VLMInvokedUrlCommand& command);
    void putInt(const VLMInvokedUrlCommand& command);
    void getInt(const VLMInvokedUrlCommand& command);
    void putDouble(const VLMInvokedUrlCommand& command);
    void getDouble(const VLMInvokedUrlCommand& command);
    void putString(const VLMInvokedUrlCommand& command);
    void getString(const VLMInvokedUrlCommand& command);
    void setItem(const VLMInvokedUrlCommand& command);
    void getItem(const VLMInvokedUrlCommand& command);
    void keys(const VLMInvokedUrlCommand& command);

    std::optional<std::string> suiteName() const;

private:
    using Work = void (NativeStorage::*)(const VLMInvokedUrlCommand&);
    void registerBackgroundAction(std::string name, Work work);
    // The store in use: the suite store once initWithSuiteName ran, otherwise the standard store.
    std::shared_ptr<UserDefaults> getUserDefault() const;
    std::string bundleIdentifier() const;
    void answer(const VLMInvokedUrlCommand& command, const VLMPluginResult& result) const;

    mutable std::mutex suiteLock_;
    std::optional<std::string> suiteName_;
    std::shared_ptr<UserDefaults> appGroupUserDefaults_;
};

} // namespace tessarin
