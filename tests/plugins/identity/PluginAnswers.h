#pragma once
// Reading the page's callbacks in the sign-in plugins' tests: each answer's callback id, status and
// message, in the order the page would receive them.

#include "platform/RunLoop.h"
#include "tests/support/TestHost.h"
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
};

// Reads "velmora.require('velmora/exec').nativeCallback('<id>',<status>,<message>,<keep>, 0)".
inline std::optional<Answer> parseCallback(std::string_view script) {
    constexpr std::string_view prefix = "velmora.require('velmora/exec').nativeCallback('";
    constexpr std::string_view suffix = ", 0)";
    if (!script.starts_with(prefix) || !script.ends_with(suffix)) return std::nullopt;
    script = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    Answer answer;
    auto quote = script.find("',");
    auto comma = script.find(',', quote + 2);
    auto keep = script.rfind(',');
    if (quote == std::string_view::npos || comma == std::string_view::npos || keep <= comma)
        return std::nullopt;
    answer.callbackId = std::string(script.substr(0, quote));
    std::from_chars(script.data() + quote + 2, script.data() + comma, answer.status);
    auto message = json::parse(script.substr(comma + 1, keep - comma - 1));
    if (!message.value) return std::nullopt;
    answer.message = std::move(*message.value);
    return answer;
}

inline std::vector<Answer> answersOf(const TestHost& host) {
    runloop::drain();
    std::vector<Answer> out;
    for (const auto& script : host.callbacks())
        if (auto answer = parseCallback(script)) out.push_back(std::move(*answer));
    return out;
}

inline void sendCommand(TestHost& host, const std::string& callbackId, const std::string& service,
                        const std::string& action, Array arguments) {
    host.send(json::toJson(Value(Array{callbackId, service, action, std::move(arguments)})));
    runloop::drain();
}

} // namespace tessarin::testing
