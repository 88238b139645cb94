#pragma once
// Names of the application-wide notifications the platform layer posts (window focus, minimise, quit,
// memory pressure). Plugins observe them through the notification centre.

namespace tessarin::AppNotification {

inline constexpr const char* DidFinishLaunching = "ApplicationDidFinishLaunchingNotification";
inline constexpr const char* WillTerminate = "ApplicationWillTerminateNotification";
inline constexpr const char* DidReceiveMemoryWarning = "ApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* WillResignActive = "ApplicationWillResignActiveNotification";
inline constexpr const char* DidBecomeActive = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* DidEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* WillEnterForeground = "ApplicationWillEnterForegroundNotification";

} // namespace tessarin::AppNotification
