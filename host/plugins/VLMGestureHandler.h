#pragma once
// Takes long presses away from the web content when the configuration asks for it
// ("SuppressesLongPressGesture"; "Suppresses3DTouchGesture" shortens the press).

#include "bridge/VLMPlugin.h"

#include <optional>

namespace tessarin {

class VLMGestureHandler : public VLMPlugin {
public:
    static constexpr double kLongPressDuration = 0.45;
    static constexpr double k3DTouchPressDuration = 0.15;

    explicit VLMGestureHandler(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {}

    void pluginInitialize() override;

    // The press duration applied, or nothing when the fix was not applied.
    const std::optional<double>& appliedPressDuration() const { return appliedDuration_; }

    // The platform's text-to-boolean rule: after leading white space, "Y", "y", "T", "t" or a digit 1-9.
    static bool textIsTrue(const Value* value);

private:
    std::optional<double> appliedDuration_;
};

} // namespace tessarin
