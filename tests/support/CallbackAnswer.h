#pragma once
// Reads the callback scripts the command delegate runs in the page back into answers.

#include "platform/RunLoop.h"
#include "values/Json.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::testing {

struct Answer {
    std::string callbackId;
    int status = -1;
    Value message;
    int keepCallback = -1;
};

// Reads "velmora.require('velmora/exec').nativeCallback('<id>',<status>,<message>,<keep>, 0)".
inline std::optional<Answer> parseCallback(std::string_view script) {
    constexpr std::string_view prefix = "velmora.require('velmora/exec').nativeCallback('";
    constexpr std::string_view suffix = ", 0)";
    if (!script.starts_with(prefix) || !script.ends_with(suffix)) return {};
    script = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    Answer answer;
    auto quote = script.find("',");
    auto comma = script.find(',', quote + 2);
    auto keep = script.rfind(',');
    if (quote == std::string_view::npos || comma == std::string_view::npos || keep <= comma) return {};
    answer.callbackId = std::string(script.substr(0, quote));
    std::from_chars(script.data() + quote + 2, script.data() + comma, answer.status);
    std::from_chars(script.data() + keep + 1, script.data() + script.size(), answer.keepCallback);
    auto message = json::parse(script.substr(comma + 1, keep - comma - 1));
    if (!message.value) return {};
    answer.message = std::move(*message.value);
    return answer;
}

// The answers among `scripts` from index `seen` on, after the run loop's pending turns; moves `seen`
// past them.
inline std::vector<Answer> answersSince(const std::vector<std::string>& scripts, std::size_t& seen) {
    runloop::drain();
    std::vector<Answer> out;
    for (; seen < scripts.size(); ++seen)
        if (auto answer = parseCallback(scripts[seen])) out.push_back(std::move(*answer));
    return out;
}

} // namespace tessarin::testing
