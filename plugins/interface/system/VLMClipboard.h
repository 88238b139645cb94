#pragma once
// VLMClipboard: copies text to, pastes text from and clears the desktop's clipboard
// (platform/Clipboard.h). Actions start in the background, hop to the main thread for the clipboard, and
// reads answer from the clipboard's own callback. Contents that are not text paste as "".

#include "bridge/VLMPlugin.h"

namespace tessarin {

class VLMClipboard : public VLMPlugin {
public:
    explicit VLMClipboard(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // 0 text.
    void copy(const VLMInvokedUrlCommand& command);
    void paste(const VLMInvokedUrlCommand& command);
    void clear(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
