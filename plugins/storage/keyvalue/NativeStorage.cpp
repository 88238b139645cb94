/*
 * Key-value storage over UserDefaults for the page. The constructor registers every action through
 * registerBackgroundAction, so each handler runs on the command delegate's background work, reads
 * a string key from argument 0 and often a value from argument 1, acts on the store chosen by
 * getUserDefault, synchronizes, and answers once. initWithSuiteName switches later calls to a
 * store named by the page; until then the standard store is used. suiteName_ and
 * appGroupUserDefaults_ are shared between background calls and read and written only under
 * suiteLock_. The put, get, remove and clear actions answer failures with text, while setItem and
 * getItem answer with the integer codes below.
 */
#include "plugins/storage/keyvalue/NativeStorage.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace tessarin {
namespace {

constexpr const char* kReferenceNull = "Reference was null";
constexpr const char* kWriteFailed = "Write has failed";

// Item error codes.
constexpr int kItemWriteFailed = 1;
constexpr int kItemNotFound = 2;
constexpr int kItemMissingArgument = 3;

// Only a string counts as a key; a number or other value in argument 0 is refused, not converted.
std::optional<std::string> keyOf(const VLMInvokedUrlCommand& command) {
    OptionalValue key = command.argumentAtIndex(0);
    if (!key || !key->isString()) return std::nullopt;
    return key->asString();
}

VLMPluginResult error(const char* text) {
    return VLMPluginResult::resultWithStatusMessageAsString(ERROR, text);
}

VLMPluginResult itemError(int code) {
    return VLMPluginResult::resultWithStatusMessageAsInt(ERROR, code);
}

// A typed put's argument: absent or null reads as false / 0 / 0.0 (as a missing number would); a value
// with no scalar reading (array, dictionary, bytes) is refused.
bool hasScalarReading(const OptionalValue& value) {
    return !value || value->isBool() || value->isNumber() || value->isString();
}

// Writes answer with argument 1 itself.
VLMPluginResult echo(const Value& value) {
    // Byte values go back as an ArrayBuffer; any other value is returned as it came.
    if (value.isBytes()) return VLMPluginResult::resultWithStatusMessageAsArrayBuffer(OK, value.asBytes());
    return {OK, value};
}

} // namespace

NativeStorage::NativeStorage(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerBackgroundAction("initWithSuiteName", &NativeStorage::initWithSuiteName);
    registerBackgroundAction("remove", &NativeStorage::remove);
    registerBackgroundAction("clear", &NativeStorage::clear);
    registerBackgroundAction("putBoolean", &NativeStorage::putBoolean);
    registerBackgroundAction("getBoolean", &NativeStorage::getBoolean);
    registerBackgroundAction("putInt", &NativeStorage::putInt);
    registerBackgroundAction("getInt", &NativeStorage::getInt);
    registerBackgroundAction("putDouble", &NativeStorage::putDouble);
    registerBackgroundAction("getDouble", &NativeStorage::getDouble);
    registerBackgroundAction("putString", &NativeStorage::putString);
    registerBackgroundAction("getString", &NativeStorage::getString);
    registerBackgroundAction("setItem", &NativeStorage::setItem);
    registerBackgroundAction("getItem", &NativeStorage::getItem);
    registerBackgroundAction("keys", &NativeStorage::keys);
}

// Without a command delegate the command is dropped with no answer. The lambda copies work, the
// shared self and the command, so the background call does not depend on the caller's objects.
void NativeStorage::registerBackgroundAction(std::string name, Work work) {
    registerAction(std::move(name), [this, work](const VLMInvokedUrlCommand& command) {
        auto delegate = commandDelegate();
        if (!delegate) return;
        // The background work keeps the plugin alive until it has answered.
        auto self = std::static_pointer_cast<NativeStorage>(shared_from_this());
        delegate->runInBackground([self, work, command] { ((*self).*work)(command); });
    });
}

std::optional<std::string> NativeStorage::suiteName() const {
    std::lock_guard lock(suiteLock_);
    return suiteName_;
}

// Name and store are read under one lock so they match. The returned shared_ptr keeps the store
// alive even if initWithSuiteName replaces it during the call.
std::shared_ptr<UserDefaults> NativeStorage::getUserDefault() const {
    std::lock_guard lock(suiteLock_);
    return suiteName_ ? appGroupUserDefaults_ : UserDefaults::standardUserDefaults();
}

std::string NativeStorage::bundleIdentifier() const {
    // Falls back to the application identifier when there is no host view controller.
    auto host = viewController();
    return host ? host->bundle().bundleIdentifier() : UserDefaults::applicationIdentifier();
}

void NativeStorage::answer(const VLMInvokedUrlCommand& command, const VLMPluginResult& result) const {
    sendPluginResult(result, command);
}

void NativeStorage::initWithSuiteName(const VLMInvokedUrlCommand& command) {
    OptionalValue name = command.argumentAtIndex(0);
    if (!name || !name->isString()) {
        answer(command, error("Reference or SuiteName was null"));
        return;
    }
    {
        // Name and store are replaced together under the lock; calling again replaces the previous
        // suite store.
        std::lock_guard lock(suiteLock_);
        suiteName_ = name->asString();
        appGroupUserDefaults_ = std::make_shared<UserDefaults>(name->asString());
    }
    answer(command, VLMPluginResult()); // no result: status 0, null message
}

void NativeStorage::remove(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    auto defaults = getUserDefault();
    defaults->removeObjectForKey(*key);
    // Answers OK only when the change is written out by synchronize.
    answer(command,
           defaults->synchronize() ? VLMPluginResult::resultWithStatus(OK) : error("Remove has failed"));
}

void NativeStorage::clear(const VLMInvokedUrlCommand& command) {
    auto defaults = getUserDefault();
    // The domain removed is the one named by the bundle identifier, even when a suite store is
    // current.
    defaults->removePersistentDomainForName(bundleIdentifier());
    answer(command,
           defaults->synchronize() ? VLMPluginResult::resultWithStatus(OK) : error("Clear has failed"));
}

void NativeStorage::putBoolean(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    OptionalValue argument = command.argumentAtIndex(1);
    if (!hasScalarReading(argument)) return answer(command, error(kWriteFailed));
    // An absent argument writes false, and the stored value is sent back, so the page sees what
    // was written.
    bool value = argument && UserDefaults::boolValue(*argument);
    auto defaults = getUserDefault();
    defaults->setBool(value, *key);
    if (!defaults->synchronize()) return answer(command, error(kWriteFailed));
    answer(command, VLMPluginResult::resultWithStatusMessageAsBool(OK, value));
}

void NativeStorage::getBoolean(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    answer(command, VLMPluginResult::resultWithStatusMessageAsBool(OK, getUserDefault()->boolForKey(*key)));
}

void NativeStorage::putInt(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    OptionalValue argument = command.argumentAtIndex(1);
    if (!hasScalarReading(argument)) return answer(command, error(kWriteFailed));
    // An absent argument writes 0, which is then sent back.
    std::int64_t value = argument ? UserDefaults::integerValue(*argument) : 0;
    auto defaults = getUserDefault();
    defaults->setInteger(value, *key);
    if (!defaults->synchronize()) return answer(command, error(kWriteFailed));
    answer(command, VLMPluginResult::resultWithStatusMessageAsNSInteger(OK, value));
}

void NativeStorage::getInt(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    answer(command,
           VLMPluginResult::resultWithStatusMessageAsNSInteger(OK, getUserDefault()->integerForKey(*key)));
}

void NativeStorage::putDouble(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    OptionalValue argument = command.argumentAtIndex(1);
    if (!hasScalarReading(argument)) return answer(command, error(kWriteFailed));
    double value = argument ? UserDefaults::doubleValue(*argument) : 0.0;
    auto defaults = getUserDefault();
    defaults->setDouble(value, *key);
    if (!defaults->synchronize()) return answer(command, error(kWriteFailed));
    answer(command, VLMPluginResult::resultWithStatusMessageAsDouble(OK, value));
}

void NativeStorage::getDouble(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    answer(command,
           VLMPluginResult::resultWithStatusMessageAsDouble(OK, getUserDefault()->doubleForKey(*key)));
}

void NativeStorage::putString(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    // A null value is refused rather than stored; a value a property list cannot hold (null inside a
    // container) is refused the same way.
    OptionalValue argument = command.argumentAtIndex(1);
    if (!argument) return answer(command, error(kWriteFailed));
    auto defaults = getUserDefault();
    // setObject accepts any value a property list can hold, not only text; a refused value or a
    // failed synchronize both answer kWriteFailed.
    if (!defaults->setObject(*argument, *key) || !defaults->synchronize())
        return answer(command, error(kWriteFailed));
    answer(command, echo(*argument));
}

void NativeStorage::getString(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, error(kReferenceNull));
    // stringForKey gives an optional, which is passed on as it stands.
    answer(command,
           VLMPluginResult::resultWithStatusMessageAsString(OK, getUserDefault()->stringForKey(*key)));
}

void NativeStorage::setItem(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    OptionalValue item = command.argumentAtIndex(1);
    // A missing key and a missing value both answer code 3.
    if (!key || !item) return answer(command, itemError(kItemMissingArgument));
    auto defaults = getUserDefault();
    if (!defaults->setObject(*item, *key) || !defaults->synchronize())
        return answer(command, itemError(kItemWriteFailed));
    answer(command, echo(*item));
}

void NativeStorage::getItem(const VLMInvokedUrlCommand& command) {
    auto key = keyOf(command);
    if (!key) return answer(command, itemError(kItemMissingArgument));
    auto text = getUserDefault()->stringForKey(*key);
    // Only a stored text counts as found; otherwise the answer is code 2.
    if (!text) return answer(command, itemError(kItemNotFound));
    answer(command, VLMPluginResult::resultWithStatusMessageAsString(OK, std::move(text)));
}

void NativeStorage::keys(const VLMInvokedUrlCommand& command) {
    Array names;
    // Lists every key that dictionaryRepresentation gives for the current store.
    for (const auto& [key, value] : getUserDefault()->dictionaryRepresentation())
        names.emplace_back(key);
    answer(command, VLMPluginResult::resultWithStatusMessageAsArray(OK, std::move(names)));
}

} // namespace tessarin
