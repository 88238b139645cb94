/*
 * Holds the container root behind a mutex and derives every standard folder from it; root falls
 * back lazily to a container named "default" under the user's data folder.
 */
#include "platform/AppContainer.h"

#include <cstdlib>
#include <mutex>

namespace tessarin {
namespace {

std::mutex rootLock;
std::filesystem::path currentRoot;

} // namespace

std::filesystem::path AppContainer::userDataHome() {
    // An empty XDG_DATA_HOME or HOME counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::filesystem::temp_directory_path();
}

std::filesystem::path AppContainer::defaultRootFor(const std::string& bundleId) {
    return userDataHome() / "tessarin" / bundleId;
}

std::filesystem::path AppContainer::root() {
    std::lock_guard lock(rootLock);
    if (currentRoot.empty()) currentRoot = defaultRootFor("default");
    return currentRoot;
}

void AppContainer::setRoot(const std::filesystem::path& root) {
    {
        std::lock_guard lock(rootLock);
        // A relative root is resolved against the working directory at this call.
        currentRoot = std::filesystem::absolute(root);
    }
    // The folder getters call root(), which takes the same non-recursive mutex, so the lock must
    // be released first; creation errors are ignored.
    std::error_code ec;
    for (const auto& dir : {documents(), preferences(), noCloud(), localDatabase(), caches(), tmp()})
        std::filesystem::create_directories(dir, ec);
}

} // namespace tessarin
