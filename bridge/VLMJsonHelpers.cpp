/*
 * Wraps the JSON writer and parser for Arrays, Dicts and text. On failure each helper logs the
 * error and returns an empty optional.
 */
#include "bridge/VLMJsonHelpers.h"

#include "platform/Log.h"
#include "values/Json.h"

namespace tessarin {

std::optional<std::string> vlm_JSONString(const Array& array) {
    std::string text, error;
    // The writer takes a Value; wrapping copies, which is fine for this general-purpose helper.
    if (!json::write(Value(array), text, &error)) {
        logf("NSArray JSONString error: {}", error);
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> vlm_JSONString(const Dict& dictionary) {
    std::string text, error;
    if (!json::writePretty(Value(dictionary), text, &error)) {
        logf("NSDictionary JSONString error: {}", error);
        return std::nullopt;
    }
    return text;
}

std::optional<Value> vlm_JSONObject(std::string_view text) {
    // The second argument is false here and true in vlm_JSONFragment. It is the only difference
    // between the two parsers.
    auto result = json::parse(text, false);
    // The log repeats the whole input text, however large.
    if (!result.value) logf("NSString JSONObject error: {}, Malformed Data: {}", result.error, text);
    return std::move(result.value);
}

std::optional<Value> vlm_JSONFragment(std::string_view text) {
    auto result = json::parse(text, true);
    if (!result.value) logf("NSString JSONObject error: {}", result.error);
    return std::move(result.value);
}

} // namespace tessarin
