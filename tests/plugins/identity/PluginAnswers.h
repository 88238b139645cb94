#pragma once
// Reading the page's callbacks in the sign-in plugins' tests: each answer's callback id, status and
// message, in the order the page would receive them.

#include "platform/RunLoop.h"
#include "tests/support/CallbackAnswer.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <string>
#include <vector>

namespace tessarin::testing {

inline std::vector<Answer> answersOf(const TestHost& host) {
    runloop::drain(); // before taking the scripts: the pending turns add answers
    const std::vector<std::string> scripts = host.callbacks();
    std::size_t seen = 0;
    return answersSince(scripts, seen);
}

inline void sendCommand(TestHost& host, const std::string& callbackId, const std::string& service,
                        const std::string& action, Array arguments) {
    host.send(json::toJson(Value(Array{callbackId, service, action, std::move(arguments)})));
    runloop::drain();
}

} // namespace tessarin::testing
