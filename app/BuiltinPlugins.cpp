#include "app/BuiltinPlugins.h"

#include "host/HostPlugins.h"

// ---- Plugin registration headers: add each area's <Name>Plugins.h here. ----
#include "plugins/interface/dialogs/DialogsPlugins.h"
#include "plugins/storage/file/FilePlugins.h"
#include "plugins/storage/keyvalue/KeyValuePlugins.h"
#include "plugins/storage/sql/SqlPlugins.h"
#include "plugins/storage/device/DevicePlugins.h"
#include "plugins/storage/globalization/GlobalizationPlugins.h"
#include "plugins/storage/keyvalue/KeyValuePlugins.h"
#include "plugins/storage/network/NetworkPlugins.h"

namespace tessarin {

void registerBuiltinPlugins(VLMPluginClasses& classes) {
    registerHostPlugins(classes);

    // ---- Plugin registrations: add each area's register<Name>Plugins(classes) call here. ----
    registerDialogsPlugins(classes);
    registerFilePlugins(classes);
    registerKeyValuePlugins(classes);
    registerSqlPlugins(classes);
    registerDevicePlugins(classes);
    registerNetworkPlugins(classes);
    registerGlobalizationPlugins(classes);
}

} // namespace tessarin
