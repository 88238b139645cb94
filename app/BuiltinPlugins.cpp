/*
 * Fills the shell's plugin-class registry at start-up. The host's own plugins go in first, then a
 * web-view engine factory under the local-server engine's class name, then one register call per
 * plugin area. Each area's header declares its register function, so adding an area takes both its
 * include above and its call below. The registry passed in is filled in place and nothing is
 * returned.
 */
#include "app/BuiltinPlugins.h"

#include "host/HostPlugins.h"
#include "host/VLMViewController.h"
#include "host/VLMWKWebViewEngine.h"

// ---- Plugin registration headers: add each area's <Name>Plugins.h here. ----
#include "plugins/engagement/push/PushPlugins.h"
#include "plugins/engagement/registration/EngagementPlugins.h"
#include "plugins/identity/apple/ApplePlugins.h"
#include "plugins/identity/facebook/FacebookPlugins.h"
#include "plugins/identity/google/GooglePlugins.h"
#include "plugins/interface/dialogs/DialogsPlugins.h"
#include "plugins/interface/inappbrowser/InAppBrowserPlugins.h"
#include "plugins/interface/system/InterfacePlugins.h"
#include "plugins/media/audio/MediaPlugins.h"
#include "plugins/sharing/socialsharing/SharingPlugins.h"
#include "plugins/storage/device/DevicePlugins.h"
#include "plugins/storage/file/FilePlugins.h"
#include "plugins/storage/globalization/GlobalizationPlugins.h"
#include "plugins/storage/keyvalue/KeyValuePlugins.h"
#include "plugins/storage/network/NetworkPlugins.h"
#include "plugins/storage/sql/SqlPlugins.h"

namespace tessarin {

void registerBuiltinPlugins(VLMPluginClasses& classes) {
    // The host's plugin classes enter the same registry before any area's registrations.
    registerHostPlugins(classes);
    // The local-server engine, chosen with the "VelmoraWebViewEngine" preference.
    VLMViewController::engineClasses().insert_or_assign(VLMWKWebViewEngine::kClassName, [](ViewBounds frame) {
        // The factory builds the engine for the frame it is given and hands it back as the
        // engine-protocol pointer the controller stores. insert_or_assign replaces any factory
        // already kept under this class name, so running this twice leaves one entry.
        return std::static_pointer_cast<VLMWebViewEngineProtocol>(VLMWKWebViewEngine::initWithFrame(frame));
    });

    // ---- Plugin registrations: add each area's register<Name>Plugins(classes) call here. ----
    registerDialogsPlugins(classes);
    registerInAppBrowserPlugins(classes);
    registerFilePlugins(classes);
    registerKeyValuePlugins(classes);
    registerSqlPlugins(classes);
    registerDevicePlugins(classes);
    registerNetworkPlugins(classes);
    registerGlobalizationPlugins(classes);
    registerApplePlugins(classes);
    registerGooglePlugins(classes);
    registerFacebookPlugins(classes);
    registerEngagementPlugins(classes);
    registerSharingPlugins(classes);
    registerMediaPlugins(classes);
    registerInterfacePlugins(classes);
    registerPushPlugins(classes);
}

} // namespace tessarin
