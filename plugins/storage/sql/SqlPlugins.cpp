/*
 * Adds SQLitePlugin to the shell's plugin class table under "SQLitePlugin".
 */
#include "plugins/storage/sql/SqlPlugins.h"

#include "plugins/storage/sql/SQLitePlugin.h"

namespace tessarin {

void registerSqlPlugins(VLMPluginClasses& classes) {
    classes.add<SQLitePlugin>("SQLitePlugin");
}

} // namespace tessarin
