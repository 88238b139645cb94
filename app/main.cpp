// tessarin: shows an application bundle's web application in a window and lends it the native services.

#include "app/BuiltinPlugins.h"
#include "app/Commands.h"
#include "app/ShellOptions.h"
#include "app/TessarinShell.h"
#include "bridge/VLMPluginRegistry.h"
#include "platform/AppContainer.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace tessarin;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Subcommands are matched on the first argument before any option parsing, so "new", "package"
    // and "register" never reach ShellOptions::parse, and each command receives only the words
    // after its own name.
    if (!arguments.empty()) {
        std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        if (arguments[0] == "new") return newCommand(rest);
        if (arguments[0] == "package") return packageCommand(rest, argv[0]);
        if (arguments[0] == "register") return registerCommand(rest, argv[0]);
    }
    std::string error;
    auto options = ShellOptions::parse(arguments, error);
    // A parse failure prints the error and then the usage to stderr and exits with 2; help and
    // version exit with 0 before any bundle is opened.
    if (!options) {
        std::fprintf(stderr, "tessarin: %s\n%s", error.c_str(), ShellOptions::usage());
        return 2;
    }
    if (options->help) {
        std::fputs(ShellOptions::usage(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("tessarin %s\n", TESSARIN_VERSION);
        return 0;
    }
    std::filesystem::path bundlePath = options->bundle.value_or(defaultBundlePath(argv[0]));
    auto bundle = Bundle::load(bundlePath, &error);
    if (!bundle) {
        std::fprintf(stderr, "tessarin: cannot open the bundle %s: %s\n", bundlePath.c_str(), error.c_str());
        return 2;
    }
    // The default data directory is derived from the bundle identifier, so the bundle must load
    // first, and the container root is set before the bundle is handed over.
    std::filesystem::path container =
        options->dataDir.value_or(AppContainer::defaultRootFor(bundle->bundleIdentifier()));
    AppContainer::setRoot(container);
    logf("tessarin: bundle {}, application container {}", bundle->bundlePath().string(),
         AppContainer::root().string());
    // The bundle's path and identifier are read above, before this move; after it, only Bundle's
    // main bundle holds them.
    Bundle::setMainBundle(std::move(*bundle));

    // Plugins go into the shared registry before the shell exists.
    registerBuiltinPlugins(VLMPluginClasses::shared());

    // The shell lives until the process ends; its teardown is the operating system's.
    auto* shell = new TessarinShell(std::move(*options));
    return shell->run(argv[0]);
}
