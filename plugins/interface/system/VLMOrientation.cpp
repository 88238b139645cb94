/*
 * Turns the bit mask in the first argument into a list of orientations and asks the host
 * controller to allow them. It then either unlocks or picks one orientation to turn the device to.
 * isLocked_ and lastOrientation_ carry state between calls: the orientation held before the first
 * lock is kept until an unlock restores it.
 */
#include "plugins/interface/system/VLMOrientation.h"

#include "bridge/VLMBridgeHost.h"
#include "platform/DeviceOrientation.h"
#include "platform/Log.h"

namespace tessarin {

VLMOrientation::VLMOrientation(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("screenOrientation", &VLMOrientation::screenOrientation);
}

// Only the low four bits count: 5 gives portrait and landscape right, and 16 gives an empty list.
std::vector<int> VLMOrientation::orientationsFromBits(long long bits) {
    std::vector<int> list;
    if (bits & 1) list.push_back(DeviceOrientation::kPortrait);
    if (bits & 2) list.push_back(DeviceOrientation::kPortraitUpsideDown);
    if (bits & 4) list.push_back(DeviceOrientation::kLandscapeRight);
    if (bits & 8) list.push_back(DeviceOrientation::kLandscapeLeft);
    return list;
}

void VLMOrientation::screenOrientation(const VLMInvokedUrlCommand& command) {
    // A missing first argument gives 0, which names no orientation and is refused.
    long long bits = command.argumentAtIndex(0, Value(0)).intOr(0);
    std::vector<int> list = orientationsFromBits(bits);
    auto host = viewController();
    auto refuse = [&] {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                             INVALID_ACTION, "Error calling to set supported orientations"),
                         command);
    };
    // Bits naming no orientation would leave the screen nothing to show: the host refuses them.
    if (!host || list.empty()) return refuse();

    DeviceOrientation& device = DeviceOrientation::shared();
    // A mask of 15 allows all four orientations and unlocks; any other mask restricts. A
    // restriction the host refuses answers INVALID_ACTION.
    if (bits != 15) {
        if (!host->setSupportedOrientations(list)) return refuse();
    } else {
        if (!host->setSupportedOrientations(list)) return refuse();
        // Only releasing a lock turns the window back; a second unlock leaves it where the user put it.
        if (isLocked_ && lastOrientation_ != 0) {
            logf("VLMOrientation: unlocked, back to orientation {}", lastOrientation_);
            device.setOrientation(lastOrientation_);
        }
        isLocked_ = false;
        sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
        return;
    }

    int current = device.interfaceOrientation();
    // Saved only when not already locked, so a chain of locks keeps the orientation the window had
    // before the first one.
    if (!isLocked_) lastOrientation_ = current;
    int target = 0;
    switch (bits) {
    case 1:
        target = DeviceOrientation::kPortrait;
        break;
    case 2:
        target = DeviceOrientation::kPortraitUpsideDown;
        break;
    // Both portraits: stay put when already portrait, otherwise turn to portrait. Case 12 mirrors
    // this for landscape, turning a portrait window to landscape left. Mixed masks such as 5 turn
    // nothing.
    case 3:
        target = DeviceOrientation::isPortrait(current) ? 0 : DeviceOrientation::kPortrait;
        break;
    case 4:
        target = DeviceOrientation::kLandscapeRight;
        break;
    case 8:
        target = DeviceOrientation::kLandscapeLeft;
        break;
    case 12:
        target = DeviceOrientation::isPortrait(current) ? DeviceOrientation::kLandscapeLeft : 0;
        break;
    default:
        break;
    }
    // A mask that turns nothing clears the lock, so the next lock saves the then-current
    // orientation afresh.
    if (target) {
        isLocked_ = true;
        logf("VLMOrientation: locked to orientation {}", target);
        device.setOrientation(target);
    } else {
        isLocked_ = false;
    }
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

} // namespace tessarin
