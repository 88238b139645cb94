/*
 * Keeps one GIO directory monitor per folder below a root, keyed by the folder's path string in
 * monitors_, and turns their events into one delayed callback. The constructor walks the tree;
 * every monitor's changed signal reaches onEvent, which also watches folders that appear and
 * restarts the quiet timer. The destructor disconnects, cancels and releases each monitor.
 */
#include "app/FolderWatcher.h"

#include "platform/Log.h"

#include <gio/gio.h>

namespace tessarin {

FolderWatcher::FolderWatcher(std::filesystem::path root, double quietSeconds, std::function<void()> changed)
    : quietSeconds_(quietSeconds)
    , changed_(std::move(changed)) {
    watchTree(root);
}

FolderWatcher::~FolderWatcher() {
    for (auto& [path, monitor] : monitors_) {
        // The handlers carry this as user data; disconnecting them before cancelling keeps any
        // late signal from reaching a destroyed watcher.
        g_signal_handlers_disconnect_by_data(monitor, this);
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
}

void FolderWatcher::watchTree(const std::filesystem::path& folder) {
    std::error_code ec;
    // A root that is missing or is not a folder gives no monitors, so folderCount() is 0.
    if (!std::filesystem::is_directory(folder, ec)) return;
    watchFolder(folder);
    // An iteration error ends the walk; folders watched up to then stay watched.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) watchFolder(it->path());
    }
}

void FolderWatcher::watchFolder(const std::filesystem::path& folder) {
    // watchTree on a new folder walks its whole subtree again, so folders already in the map are
    // skipped here rather than given a second monitor.
    if (monitors_.count(folder.string())) return;
    GFile* file = g_file_new_for_path(folder.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
        logf("FolderWatcher: cannot watch {}: {}", folder.string(), error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    // The quiet period does the coalescing; GIO's own rate limit would only delay the first event.
    g_file_monitor_set_rate_limit(monitor, 0);
    g_signal_connect(
        monitor, "changed",
        G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer user) {
            auto* self = static_cast<FolderWatcher*>(user);
            // For a move in or a rename, other is the item's new location, which is where the
            // folder check in onEvent must look.
            GFile* subject =
                (event == G_FILE_MONITOR_EVENT_MOVED_IN || event == G_FILE_MONITOR_EVENT_RENAMED) && other
                    ? other
                    : file;
            char* path = g_file_get_path(subject);
            bool created = event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
                           event == G_FILE_MONITOR_EVENT_RENAMED;
            // A file without a local path gives an empty path, which skips the folder check but
            // still restarts the quiet period.
            self->onEvent(path ? path : "", created);
            g_free(path);
        }),
        this);
    monitors_[folder.string()] = monitor;
}

void FolderWatcher::onEvent(const std::filesystem::path& path, bool created) {
    std::error_code ec;
    if (created && !path.empty() && std::filesystem::is_directory(path, ec)) watchTree(path);
    // Every event of any kind cancels and restarts the timer, so a burst of events ends in a
    // single call to changed_.
    quiet_.cancel();
    quiet_.start(quietSeconds_, [this] { changed_(); });
}

} // namespace tessarin
