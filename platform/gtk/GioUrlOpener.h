#pragma once
// The desktop's URL handlers through GIO: the default application for a URL, and whether a scheme has
// one. Every hand-over is logged with its outcome.

#include "platform/UrlOpener.h"

namespace tessarin {

class GioUrlOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override;
    bool canOpenURL(const std::string& url) override;
};

} // namespace tessarin
