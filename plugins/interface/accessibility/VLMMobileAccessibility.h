#pragma once
// VLMMobileAccessibility: the desktop's accessibility settings for the page (platform/
// AccessibilitySettings.h): thirteen single queries, a status listener (`start` / `stop`) told of every
// change and again 0.1 s after the application returns from the background, announcements and other
// accessibility notifications, and text zoom (the page's text size adjustment plus the web view's
// text-only zoom, which is what WebKitGTK honours).
//
// Actions run in the background; the listener, the waiting announcements and the text scale are shared
// with the main thread and guarded here. Each announcement answers its own command once the page's live
// region holds its text; `stop` ends the listener but never drops a waiting answer.

#include "bridge/VLMPlugin.h"
#include "platform/AccessibilitySettings.h"
#include "platform/RunLoop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

class VLMMobileAccessibility : public VLMPlugin {
public:
    // The accessibility notifications the page may post, by the platform's numbers.
    static constexpr int kScreenChanged = 1000;
    static constexpr int kLayoutChanged = 1001;
    static constexpr int kAnnouncement = 1008;
    static constexpr int kPageScrolled = 1009;

    explicit VLMMobileAccessibility(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMMobileAccessibility() override;

    void pluginInitialize() override;
    void onReset() override;

    void isScreenReaderRunning(const VLMInvokedUrlCommand& command);
    void isBoldTextEnabled(const VLMInvokedUrlCommand& command);
    void isClosedCaptioningEnabled(const VLMInvokedUrlCommand& command);
    void isDarkerSystemColorsEnabled(const VLMInvokedUrlCommand& command);
    void isGrayscaleEnabled(const VLMInvokedUrlCommand& command);
    void isGuidedAccessEnabled(const VLMInvokedUrlCommand& command);
    void isInvertColorsEnabled(const VLMInvokedUrlCommand& command);
    void isMonoAudioEnabled(const VLMInvokedUrlCommand& command);
    void isReduceMotionEnabled(const VLMInvokedUrlCommand& command);
    void isReduceTransparencyEnabled(const VLMInvokedUrlCommand& command);
    void isSpeakScreenEnabled(const VLMInvokedUrlCommand& command);
    void isSpeakSelectionEnabled(const VLMInvokedUrlCommand& command);
    void isSwitchControlRunning(const VLMInvokedUrlCommand& command);
    void getTextZoom(const VLMInvokedUrlCommand& command);
    void setTextZoom(const VLMInvokedUrlCommand& command);
    void updateTextZoom(const VLMInvokedUrlCommand& command);
    void postNotification(const VLMInvokedUrlCommand& command);
    void start(const VLMInvokedUrlCommand& command);
    void stop(const VLMInvokedUrlCommand& command);

    double fontScale() const { return mFontScale_.load(); }
    // The status dictionary: the thirteen keys with fresh values.
    static Dict statusDictionary(const AccessibilityStatus& status);

private:
    using Query = bool AccessibilityStatus::*;
    void query(const VLMInvokedUrlCommand& command, Query flag);
    AccessibilityStatus readStatus() const;
    void sendStatus(bool keepCallback);
    void stopListening();
    void mSetTextZoom(double zoom);
    void announce(std::string text, std::string callbackId);
    void observeBackground();

    std::atomic<double> mFontScale_{1.0};
    mutable std::mutex mutex_;
    std::optional<std::string> callbackId_;
    ObserverToken statusObservation_;
    AccessibilityStatus flags_;
    ObserverToken lifecycleObservation_;
    ObserverToken activationObservation_;
    runloop::OneShotTimer returnTimer_;
};

} // namespace tessarin
