#pragma once
// The user's accessibility settings as the desktop keeps them. The shell installs the GSettings/AT-SPI
// one; tests install a scripted one; without one everything is off and the text scale is 1. Readers may
// be on any thread (the values are kept on the main thread as they change); a change posts
// kDidChangeNotification on the main thread.

#include <memory>

namespace tessarin {

struct AccessibilityStatus {
    bool boldText = false;
    bool closedCaptioning = false;
    bool darkerSystemColors = false;
    bool grayscale = false;
    bool guidedAccess = false;
    bool invertColors = false;
    bool monoAudio = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool speakScreen = false;
    bool speakSelection = false;
    bool switchControl = false;
    bool screenReader = false;

    bool operator==(const AccessibilityStatus&) const = default;
};

class AccessibilitySettings {
public:
    static constexpr const char* kDidChangeNotification = "TessarinAccessibilityStatusDidChangeNotification";
    // Asks the web view named as sender for a text-only zoom (object: the scale as a double, 1 = none).
    static constexpr const char* kTextZoomNotification = "TessarinTextZoomNotification";
    // The body text size of an unscaled desktop, points.
    static constexpr double kBodyPointSize = 16;

    virtual ~AccessibilitySettings() = default;
    virtual AccessibilityStatus status() const = 0;
    // The preferred body text size, points (kBodyPointSize times the desktop's text scale).
    virtual double preferredBodyPointSize() const = 0;

    // Thread-safe.
    static std::shared_ptr<AccessibilitySettings> current();
    static void install(std::shared_ptr<AccessibilitySettings> settings);
};

} // namespace tessarin
