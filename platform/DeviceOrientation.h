#pragma once
// The device's orientation as the shell realises it: the window's aspect. A window at least as tall as
// wide is portrait, a wider one landscape right. Asking for another orientation (setOrientation) makes the
// window swap its width and height when the aspect changes; the host's allowed orientations decide in
// what aspect the page is laid out (centred in the window while the window's aspect is not allowed).
// Every change posts kDidChangeNotification. Main thread.

#include <vector>

namespace tessarin {

class DeviceOrientation {
public:
    static constexpr int kPortrait = 1;
    static constexpr int kPortraitUpsideDown = 2;
    static constexpr int kLandscapeRight = 3;
    static constexpr int kLandscapeLeft = 4;
    static constexpr const char* kDidChangeNotification = "TessarinDeviceOrientationDidChangeNotification";

    static DeviceOrientation& shared();
    static bool isPortrait(int orientation) {
        return orientation == kPortrait || orientation == kPortraitUpsideDown;
    }

    // The orientation the window reports (set by the window as it is resized).
    int interfaceOrientation() const { return orientation_; }
    void windowResized(double width, double height);
    // The window's size as last reported (0 before the window is shown).
    double windowWidth() const { return windowWidth_; }
    double windowHeight() const { return windowHeight_; }
    // The orientation asked for; the window turns to match its aspect.
    int requestedOrientation() const { return requested_; }
    bool turning() const { return turning_; }
    void setOrientation(int orientation);
    // The orientations the host allows (empty: all).
    const std::vector<int>& allowed() const { return allowed_; }
    void setAllowed(std::vector<int> orientations);
    // Whether the page may be laid out in `orientation`'s aspect.
    bool allows(int orientation) const;

    void reset();

private:
    void changed();

    double windowWidth_ = 0;
    double windowHeight_ = 0;
    int orientation_ = kPortrait;
    int requested_ = 0;
    bool turning_ = false; // the window has yet to take the requested aspect
    std::vector<int> allowed_;
};

} // namespace tessarin
