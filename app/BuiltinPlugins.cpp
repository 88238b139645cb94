#include "app/BuiltinPlugins.h"

#include "host/HostPlugins.h"

// ---- Plugin registration headers: add each area's <Name>Plugins.h here. ----
#include "plugins/interface/dialogs/DialogsPlugins.h"
#include "plugins/storage/file/FilePlugins.h"
#include "plugins/storage/keyvalue/KeyValuePlugins.h"
#include "plugins/storage/sql/SqlPlugins.h"

namespace tessarin {

void registerBuiltinPlugins(VLMPluginClasses& classes) {
    registerHostPlugins(classes);

    // ---- Plugin registrations: add each area's register<Name>Plugins(classes) call here. ----
    registerDialogsPlugins(classes);
    registerFilePlugins(classes);
    registerKeyValuePlugins(classes);
    registerSqlPlugins(classes);
}

} // namespace tessarin
