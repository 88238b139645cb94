#pragma once
// The process-wide web content process pool of the local-server engine, separate from the built-in
// engine's; views that should share its content processes (the in-app browser) take it from here too.

#include <string>

namespace tessarin {

class VLMWKProcessPoolFactory {
public:
    static VLMWKProcessPoolFactory& sharedFactory();
    // The pool's name for WebViewConfiguration::processPool.
    const std::string& sharedProcessPool() const { return pool_; }

private:
    VLMWKProcessPoolFactory() = default;
    std::string pool_ = "VLMWKProcessPoolFactory";
};

} // namespace tessarin
