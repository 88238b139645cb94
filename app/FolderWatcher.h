#pragma once
// Watches a folder and everything below it (GIO file monitors, one per folder, new folders included) and
// calls back once the changes have stopped for `quietSeconds`: an editor's save (write, rename, attribute
// change) is one change. Main thread.

#include "platform/RunLoop.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

typedef struct _GFileMonitor GFileMonitor;

namespace tessarin {

class FolderWatcher {
public:
    FolderWatcher(std::filesystem::path root, double quietSeconds, std::function<void()> changed);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    std::size_t folderCount() const { return monitors_.size(); }

private:
    void watchTree(const std::filesystem::path& folder);
    void watchFolder(const std::filesystem::path& folder);
    void onEvent(const std::filesystem::path& path, bool created);

    double quietSeconds_;
    std::function<void()> changed_;
    std::map<std::string, GFileMonitor*> monitors_;
    runloop::OneShotTimer quiet_;
};

} // namespace tessarin
