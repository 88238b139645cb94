#include "platform/ImageProbe.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tessarin {

std::optional<ImageInfo> probeImage(const std::filesystem::path& file) {
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    if (!format) return std::nullopt;
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.scalable = gdk_pixbuf_format_is_scalable(format);
    if (gchar** types = gdk_pixbuf_format_get_mime_types(format)) {
        if (types[0]) info.mimeType = types[0];
        g_strfreev(types);
    }
    return info;
}

bool isSafeRasterImage(const std::filesystem::path& file, long long maxPixels) {
    auto info = probeImage(file);
    if (!info || info->scalable || info->width <= 0 || info->height <= 0) return false;
    return static_cast<long long>(info->width) * info->height <= maxPixels;
}

} // namespace tessarin
