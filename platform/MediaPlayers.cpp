/*
 * Keeps the one installed MediaBackend in a shared slot behind a mutex; install replaces it and
 * current hands out its raw pointer.
 */
#include "platform/MediaPlayers.h"

#include <mutex>

namespace tessarin {
namespace {
std::mutex backendMutex;
std::shared_ptr<MediaBackend>& installedBackend() {
    // The slot is never deleted, so it outlives static destruction at exit.
    static auto* backend = new std::shared_ptr<MediaBackend>;
    return *backend;
}
} // namespace

MediaBackend* MediaBackend::current() {
    std::lock_guard lock(backendMutex);
    return installedBackend().get();
}

void MediaBackend::install(std::shared_ptr<MediaBackend> backend) {
    std::lock_guard lock(backendMutex);
    installedBackend() = std::move(backend);
}

} // namespace tessarin
