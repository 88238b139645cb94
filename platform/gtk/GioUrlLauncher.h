#pragma once
// Opens URLs with the desktop's default handler for their scheme (GIO). With TESSARIN_RECORD_LAUNCHES
// set in the environment (end-to-end tests) it only logs what it would open. Main thread.

#include "platform/UrlLauncher.h"

namespace tessarin {

class GioUrlLauncher : public UrlLauncher {
public:
    GioUrlLauncher();
    bool openURL(const std::string& url) override;

private:
    bool recordOnly_ = false;
};

} // namespace tessarin
