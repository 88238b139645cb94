#pragma once
// The Facebook plugin class, by class name, and the application delegate's open-URL link for the kit.

#include "bridge/VLMPluginRegistry.h"
#include "values/Value.h"

#include <functional>
#include <string>

namespace tessarin {

void registerFacebookPlugins(VLMPluginClasses& classes);

// The first link of the application delegate's open-URL chain: every URL that opens the application
// reaches the Facebook kit, then goes on down the chain (`next`), whose answer it gives. An empty URL
// answers false and goes no further.
bool facebookOpenURLLink(const std::string& url, const Dict& options,
                         const std::function<bool(const std::string&, const Dict&)>& next);

} // namespace tessarin
