#include "platform/UserDirectories.h"

#include <glib.h>
#include <sys/stat.h>

namespace tessarin {

std::optional<std::filesystem::path> picturesFolderFrom(const char* configured, const char* home) {
    namespace fs = std::filesystem;
    fs::path folder = configured ? fs::path(configured) : home ? fs::path(home) / "Pictures" : fs::path();
    if (folder.empty() || !folder.is_absolute()) return std::nullopt;
    struct stat st, homeStat;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Compared as files, so that "/home/u/" or a link to home counts as home too.
    if (home && ::stat(home, &homeStat) == 0 && homeStat.st_dev == st.st_dev && homeStat.st_ino == st.st_ino)
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> picturesFolder() {
    // GLib reads user-dirs.dirs once, under its own lock.
    return picturesFolderFrom(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), g_get_home_dir());
}

} // namespace tessarin
