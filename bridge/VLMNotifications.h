#pragma once
// Notifications that carry host and page events to plugins. Each name's text equals its own name.

namespace tessarin {

// Sender: the platform web view. Posted by the engines when a navigation finishes.
inline constexpr const char* VLMPageDidLoadNotification = "VLMPageDidLoadNotification";
// Sender: the platform web view. Posted by the engines when a navigation starts.
inline constexpr const char* VLMPluginResetNotification = "VLMPluginResetNotification";
// Object: the URL (text) that was handed to the system instead of being loaded.
inline constexpr const char* VLMPluginHandleOpenURLNotification = "VLMPluginHandleOpenURLNotification";
// Object: a Dict {"url", "sourceApplication", "annotation"}.
inline constexpr const char* VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
inline constexpr const char* VLMViewWillAppearNotification = "VLMViewWillAppearNotification";
inline constexpr const char* VLMViewDidAppearNotification = "VLMViewDidAppearNotification";
inline constexpr const char* VLMViewWillDisappearNotification = "VLMViewWillDisappearNotification";
inline constexpr const char* VLMViewDidDisappearNotification = "VLMViewDidDisappearNotification";
inline constexpr const char* VLMViewWillLayoutSubviewsNotification = "VLMViewWillLayoutSubviewsNotification";
inline constexpr const char* VLMViewDidLayoutSubviewsNotification = "VLMViewDidLayoutSubviewsNotification";
// Object: a ViewSize.
inline constexpr const char* VLMViewWillTransitionToSizeNotification =
    "VLMViewWillTransitionToSizeNotification";

struct ViewSize {
    double width = 0;
    double height = 0;
};

} // namespace tessarin
