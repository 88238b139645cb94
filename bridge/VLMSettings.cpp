/*
 * A preferences store whose keys are lower-cased by setVelmoraSetting and by every lookup. Keys
 * given to the Dict constructor are stored as they are, so a mixed-case key from there is
 * reachable only through values(). The bool and float readers read strings and numbers with their
 * own rules, and the bool reader falls back to the caller's default.
 */
#include "bridge/VLMSettings.h"

#include "platform/Log.h"
#include "values/NumberText.h"

#include <cctype>

namespace tessarin {

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const Value* VLMSettings::velmoraSettingForKey(std::string_view key) const {
    auto it = values_.find(lowercase(key));
    return it == values_.end() ? nullptr : &it->second;
}

bool VLMSettings::velmoraBoolSettingForKey(std::string_view key, bool defaultValue) const {
    const Value* value = velmoraSettingForKey(key);
    if (!value) {
        logf("The preference key \"{}\" is not defined and will default to \"{}\"", key,
             defaultValue ? "TRUE" : "FALSE");
        return defaultValue;
    }
    // The comparison ignores case: "TRUE" and "1" give true, "False" and "0" give false, and
    // anything else, such as "yes" or " true", gives the default.
    if (value->isString()) {
        std::string text = lowercase(value->asString());
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
        return defaultValue;
    }
    if (value->isNumber() || value->isBool()) {
        // A number other than exactly 1 or 0, such as 2 or 0.5, falls through to the default.
        double number = value->numberOr(-1);
        if (number == 1) return true;
        if (number == 0) return false;
    }
    return defaultValue;
}

double VLMSettings::velmoraFloatSettingForKey(std::string_view key, double defaultValue) const {
    const Value* value = velmoraSettingForKey(key);
    if (!value) return defaultValue;
    if (value->isString()) {
        // Leading white space skipped, the numeric prefix read, read as single precision; text that does not
        // start with a decimal number (also "nan", "inf" and "0x..") reads 0.
        return static_cast<double>(numbers::leadingFloat(value->asString()).value_or(0.0f));
    }
    // The value is narrowed through float, so 0.1 comes back as about 0.10000000149. A stored
    // value that is neither string nor number reads 0 through numberOr, not the default.
    return static_cast<double>(static_cast<float>(value->numberOr(0)));
}

void VLMSettings::setVelmoraSetting(Value value, std::string_view key) {
    values_.insert_or_assign(lowercase(key), std::move(value));
}

std::string VLMSettings::stringForKey(std::string_view key, std::string fallback) const {
    const Value* value = velmoraSettingForKey(key);
    // A non-string value, such as the number 5, gives the fallback, not "5".
    return value && value->isString() ? value->asString() : fallback;
}

} // namespace tessarin
