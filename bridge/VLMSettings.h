#pragma once
// The preferences dictionary: keys are lower-cased on every access, values are text from config.xml or
// whatever code stored with setVelmoraSetting.

#include "values/Value.h"

#include <string>
#include <string_view>

namespace tessarin {

std::string lowercase(std::string_view text);

class VLMSettings {
public:
    VLMSettings() = default;
    explicit VLMSettings(Dict values)
        : values_(std::move(values)) {}

    const Value* velmoraSettingForKey(std::string_view key) const;
    bool velmoraBoolSettingForKey(std::string_view key, bool defaultValue) const;
    double velmoraFloatSettingForKey(std::string_view key, double defaultValue) const;
    void setVelmoraSetting(Value value, std::string_view key);

    // Text of a preference, or the fallback when absent or not text.
    std::string stringForKey(std::string_view key, std::string fallback = {}) const;

    // Direct lookup without lower-casing, as some readers do.
    const Dict& values() const { return values_; }

private:
    Dict values_;
};

} // namespace tessarin
