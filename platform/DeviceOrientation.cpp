/*
 * Derives the orientation from window resizes and explicit requests on one shared instance. It
 * posts the change notification through the default notification centre whenever the orientation,
 * the request or the allowed list changes.
 */
#include "platform/DeviceOrientation.h"

#include "platform/NotificationCenter.h"

#include <algorithm>

namespace tessarin {

DeviceOrientation& DeviceOrientation::shared() {
    static DeviceOrientation orientation;
    return orientation;
}

void DeviceOrientation::changed() {
    NotificationCenter::defaultCenter().post(kDidChangeNotification);
}

void DeviceOrientation::windowResized(double width, double height) {
    if (width <= 0 || height <= 0) return;
    windowWidth_ = width;
    windowHeight_ = height;
    bool portrait = height >= width;
    // After setOrientation flips the aspect, stale sizes (say 400x800 after landscape was asked)
    // only update the stored size, and the first size in the new aspect ends the turn without
    // posting.
    if (turning_) {
        // Sizes from before the turn arrive until the window has taken the new aspect.
        if (portrait == isPortrait(orientation_)) turning_ = false;
        return;
    }
    if (portrait == isPortrait(orientation_)) return;
    orientation_ = portrait ? kPortrait : kLandscapeRight;
    changed();
}

void DeviceOrientation::setOrientation(int orientation) {
    turning_ = isPortrait(orientation) != isPortrait(orientation_);
    orientation_ = orientation;
    requested_ = orientation;
    changed();
}
void DeviceOrientation::setAllowed(std::vector<int> orientations) {
    allowed_ = std::move(orientations);
    changed();
}

bool DeviceOrientation::allows(int orientation) const {
    // Matches by aspect only, so allowing kLandscapeLeft also allows kLandscapeRight.
    if (allowed_.empty()) return true;
    return std::any_of(allowed_.begin(), allowed_.end(),
                       [&](int code) { return isPortrait(code) == isPortrait(orientation); });
}

void DeviceOrientation::reset() {
    *this = DeviceOrientation();
    changed();
}

} // namespace tessarin
