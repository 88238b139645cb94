#pragma once
// Sends a command through a TestHost and reads the plugin's answers back out of the callback scripts
// that the engine was asked to run.

#include "platform/RunLoop.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessarin {

// Values print as JSON in test failures.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << json::toJson(value);
}

} // namespace tessarin

namespace tessarin::testing {

struct Answer {
    std::string callbackId;
    int status = -1;
    Value message;
    bool keepCallback = false;
};

// Every answer in the callback scripts so far, in order.
inline std::vector<Answer> answersOf(const TestHost& host) {
    static const std::string prefix = "velmora.require('velmora/exec').nativeCallback('";
    std::vector<Answer> answers;
    for (const auto& script : host.callbacks()) {
        // nativeCallback('<id>',<status>,<message JSON>,<keep>, 0)
        std::string rest = script.substr(prefix.size());
        Answer answer;
        auto quote = rest.find("',");
        answer.callbackId = rest.substr(0, quote);
        rest = rest.substr(quote + 2);
        auto comma = rest.find(',');
        answer.status = std::stoi(rest.substr(0, comma));
        rest = rest.substr(comma + 1);
        auto tail = rest.rfind(", 0)");
        auto keep = rest.rfind(',', tail - 1);
        answer.keepCallback = rest.substr(keep + 1, tail - keep - 1) == "1";
        auto parsed = json::parse(rest.substr(0, keep));
        answer.message = parsed.value.value_or(Value());
        answers.push_back(std::move(answer));
    }
    return answers;
}

inline std::vector<Answer> answersTo(const TestHost& host, const std::string& callbackId) {
    std::vector<Answer> matching;
    for (auto& answer : answersOf(host))
        if (answer.callbackId == callbackId) matching.push_back(std::move(answer));
    return matching;
}

// Sends [callbackId, service, action, arguments] without waiting.
inline void sendCommand(TestHost& host, const std::string& callbackId, const std::string& service,
                        const std::string& action, const Array& arguments = {}) {
    Array entry{Value(callbackId), Value(service), Value(action), Value(arguments)};
    host.send(json::toJson(Value(entry)));
}

// Sends the command and waits (running the main loop) for its first answer.
inline std::optional<Answer> call(TestHost& host, const std::string& service, const std::string& action,
                                  const Array& arguments = {}, double timeoutSeconds = 10) {
    static int counter = 0;
    std::string callbackId = service + std::to_string(++counter);
    sendCommand(host, callbackId, service, action, arguments);
    runloop::runUntil([&] { return !answersTo(host, callbackId).empty(); }, timeoutSeconds);
    auto answers = answersTo(host, callbackId);
    if (answers.empty()) return std::nullopt;
    return answers.front();
}

} // namespace tessarin::testing
