#pragma once
// The push kit's part of the application's launch: when the bundle's config.xml maps a service to the
// push plugin, the kit starts before the host (wrapper "velmora" "050203", no app id) and takes the launch
// options, so a notification that started the shell reaches it before the page loads.

#include "values/Value.h"

#include <filesystem>

namespace tessarin::push {

inline constexpr const char* kWrapperType = "velmora";
inline constexpr const char* kWrapperVersion = "050203";

// Whether the config.xml at `configFile` maps a service to the push plugin class.
bool configMapsPush(const std::filesystem::path& configFile);
// The launch hook: starts the kit when the main bundle's config.xml maps the push plugin.
void launchPushKit(const Dict& launchOptions);

} // namespace tessarin::push
