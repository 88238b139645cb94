#pragma once
// VLMOrientation: restricts the host's orientations and turns the window to a locked one
// (platform/DeviceOrientation.h: portrait is a window at least as tall as wide). Unlocking (all four
// bits) turns the window back to the orientation it had before the first lock; a second unlock leaves it
// alone. Main thread.

#include "bridge/VLMPlugin.h"

#include <vector>

namespace tessarin {

class VLMOrientation : public VLMPlugin {
public:
    explicit VLMOrientation(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // 0 orientation bits: 1 portrait, 2 upside down, 4 landscape right, 8 landscape left.
    void screenOrientation(const VLMInvokedUrlCommand& command);

    bool isLocked() const { return isLocked_; }
    int lastOrientation() const { return lastOrientation_; }
    static std::vector<int> orientationsFromBits(long long bits);

private:
    bool isLocked_ = false;
    int lastOrientation_ = 0;
};

} // namespace tessarin
