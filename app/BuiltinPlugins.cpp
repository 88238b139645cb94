#include "app/BuiltinPlugins.h"

#include "host/HostPlugins.h"

// ---- Plugin registration headers: add each area's <Name>Plugins.h here. ----

namespace tessarin {

void registerBuiltinPlugins(VLMPluginClasses& classes) {
    registerHostPlugins(classes);

    // ---- Plugin registrations: add each area's register<Name>Plugins(classes) call here. ----
}

} // namespace tessarin
