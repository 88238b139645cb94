#pragma once
// The attribution kit: install, launches, events, purchases, push-open data and the uninstall token go
// through a durable queue to the service host as JSON ("/v1/install" for the install, whose answer is the
// conversion data; "/v1/events" for batches of the rest); purchase validation asks "/v1/validate" at once.
// An opened URL gives the app-open attribution and the deep-link result from its query.
//
// Privacy: the advertising identifier goes only when the user authorised tracking and it is not
// disabled; the install waits up to the configured seconds for that answer. GDPR flags, the TCF strings
// ("IABTCF_" user defaults) when TCF collection is on, anonymised users and Stop are honoured; e-mails
// and the phone number leave only as SHA-256 hashes.
//
// One kit per process. Main thread; the callbacks run on the main thread.

#include "platform/EventQueue.h"
#include "values/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

class AttributionKitDelegate {
public:
    virtual ~AttributionKitDelegate() = default;
    virtual void onConversionDataSuccess(const Dict& data) = 0;
    virtual void onConversionDataFail(const std::string& error) = 0;
    virtual void onAppOpenAttribution(const Dict& data) = 0;
    virtual void onAppOpenAttributionFailure(const std::string& error) = 0;
    // 0 not found, 1 found, 2 error; `clickEvent` for found, `error` for 2.
    virtual void didResolveDeepLink(int status, const Dict& clickEvent, const std::string& error) = 0;
};

class AttributionKit {
public:
    static constexpr const char* kVersion = "6.14.3";

    static AttributionKit& shared();
    static void resetForTesting();

    AttributionKit();
    ~AttributionKit();

    // The service host's origin ("https://host" or loopback "http://127.0.0.1:port").
    void setServiceOrigin(std::string origin);
    const std::string& serviceOrigin() const { return origin_; }
    // Prefix and host as the page gives them: https, plain http only for loopback names.
    void setHost(const std::string& prefix, const std::string& host);

    void setAppId(std::string appId) { appId_ = std::move(appId); }
    void setDevKey(std::string devKey); // never logged
    void setDebug(bool debug) { debug_ = debug; }
    bool isDebug() const { return debug_; }
    void setPluginInfo(int kind, std::string version);
    void setUseUninstallSandbox(bool sandbox) { settings_["uninstall_sandbox"] = sandbox; }
    void waitForATTUserAuthorization(double seconds) { attWaitSeconds_ = seconds; }
    void setDelegate(std::weak_ptr<AttributionKitDelegate> delegate) { delegate_ = std::move(delegate); }
    // Conversion data that came before the listener did waits for it.
    void setConversionListener(bool on);

    // Records a launch (the first one ever is the install) unless the last start was moments ago.
    void start();
    bool isStopped() const;
    void setStopped(bool stopped);

    // An opened URL: app-open attribution, then the deep-link result.
    void handleOpenUrl(const std::string& url, const Dict& options);
    void continueUserActivity(const std::string& webpageUrl);

    // `done` gets an error text, or nothing when the event is on disk.
    void logEvent(const std::string& name, const Dict& values,
                  std::function<void(std::optional<std::string>)> done);
    void validateAndLogInAppPurchase(const Dict& purchase,
                                     std::function<void(std::optional<std::string>)> done);
    std::optional<std::string> generateInviteLink(const Dict& options);
    void logCrossPromotionImpression(const std::string& appId, const std::string& campaign,
                                     const Dict& parameters);
    void sendPushNotificationData(const Dict& payload);
    void registerUninstall(const std::string& tokenBytes);

    // Settings that travel with every record.
    void setSetting(const std::string& key, Value value);
    void setCustomerUserId(std::string id) { setSetting("customer_user_id", Value(std::move(id))); }
    void setUserEmails(const Array& emails);
    void setPhoneNumber(const std::string& phone);
    void setAnonymizeUser(bool anonymize) { anonymize_ = anonymize; }
    void setDisableAdvertisingIdentifier(bool disable) { disableAdvertisingIdentifier_ = disable; }
    void setEnableTCFDataCollection(bool enable) { tcf_ = enable; }
    void setPushNotificationDeepLinkPath(std::vector<std::string> path) {
        pushDeepLinkPath_ = std::move(path);
    }
    void setAppInviteOneLinkID(std::string id) { oneLinkId_ = std::move(id); }

    std::string appsFlyerUID() const { return uid_; }
    EventQueue& queue() { return *queue_; }

    static std::string sha256(const std::string& text);

private:
    void record(const std::string& kind, Dict fields,
                std::function<void(std::optional<std::string>)> done = {}, std::string batchKey = "events");
    void sendInstallWhenAnswered(double waitedSeconds);
    Dict common() const;
    std::optional<HttpRequest> encode(const std::vector<QueuedEvent>& batch) const;
    void delivered(const std::vector<QueuedEvent>& batch, const HttpResponse& response);
    void resolveDeepLink(const std::string& url);
    void loadState();
    void storeState() const;
    std::shared_ptr<AttributionKitDelegate> delegate() const { return delegate_.lock(); }

    std::string origin_;
    std::string appId_, devKey_, oneLinkId_;
    bool debug_ = false;
    bool anonymize_ = false;
    bool disableAdvertisingIdentifier_ = false;
    bool tcf_ = false;
    bool conversionListener_ = false;
    std::optional<HttpResponse> pendingConversion_;
    bool installPending_ = false;
    double attWaitSeconds_ = 0;
    double lastStart_ = -1e9;
    std::string uid_;
    bool installed_ = false;
    Dict settings_;
    std::vector<std::string> pushDeepLinkPath_;
    std::weak_ptr<AttributionKitDelegate> delegate_;
    std::unique_ptr<EventQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessarin
