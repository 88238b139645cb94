#include "plugins/storage/file/VLMFileSystem.h"

#include "values/Base64.h"

namespace tessarin {

void VLMFileSystem::readFileAsBase64AtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                          const Base64ReadCallback& callback) {
    // The read may complete later, on another thread: the completion keeps its own copy of the callback.
    readFileAtURL(url, start, end, [callback](std::optional<Bytes> bytes, std::string mimeType, int error) {
        if (!bytes) return callback(std::nullopt, std::move(mimeType), error);
        callback(base64::encode(*bytes), std::move(mimeType), error);
    });
}

} // namespace tessarin
