#pragma once
// Drives NativeStorage the way the page does: a JSON command entry goes through the command queue, the
// action runs on the background pool, and the answer comes back as a callback script on the main loop.
// Shared by the plugin tests, the crash-test writer and the benchmark.

#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "plugins/storage/keyvalue/NativeStorage.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace tessarin::testing {

struct StorageAnswer {
    std::string callbackId;
    unsigned status = 0;
    Value message;
    int keepCallback = 0;
};

// Reads "velmora.require('velmora/exec').nativeCallback('<id>',<status>,<message>,<keep>, 0)".
inline std::optional<StorageAnswer> parseCallback(std::string_view script) {
    constexpr std::string_view prefix = "velmora.require('velmora/exec').nativeCallback('";
    constexpr std::string_view suffix = ", 0)";
    if (script.substr(0, prefix.size()) != prefix || script.size() < prefix.size() + suffix.size()) return {};
    script.remove_prefix(prefix.size());
    script.remove_suffix(suffix.size());
    StorageAnswer answer;
    auto quote = script.find("',");
    if (quote == std::string_view::npos) return {};
    answer.callbackId = std::string(script.substr(0, quote));
    script.remove_prefix(quote + 2);
    auto comma = script.find(',');
    auto keep = script.rfind(',');
    if (comma == std::string_view::npos || keep == comma) return {};
    std::from_chars(script.data(), script.data() + comma, answer.status);
    std::from_chars(script.data() + keep + 1, script.data() + script.size(), answer.keepCallback);
    auto message = json::parse(script.substr(comma + 1, keep - comma - 1));
    if (!message.value) return {};
    answer.message = std::move(*message.value);
    return answer;
}

class StorageHarness {
public:
    explicit StorageHarness(std::string bundleIdentifier = "org.example.app") {
        host = TestHost::make(false, Bundle({}, Dict{{"CFBundleIdentifier", bundleIdentifier}}));
        host->addPlugin<NativeStorage>("NativeStorage", "NativeStorage");
    }

    // Sends one command; returns its callback id.
    std::string send(const std::string& action, Array arguments) {
        std::string id = "NativeStorage" + std::to_string(nextId_++);
        std::string entry = json::toJson(Value(Array{id, "NativeStorage", action, std::move(arguments)}));
        host->send(entry);
        return id;
    }
    // Runs the main loop until `count` more answers have come (or `timeout` passes) and returns them.
    std::vector<StorageAnswer> collect(std::size_t count, double timeout = 30) {
        runloop::runUntil([&] { return host->engine->scripts.size() >= seen_ + count; }, timeout);
        std::vector<StorageAnswer> out;
        for (; seen_ < host->engine->scripts.size(); ++seen_)
            if (auto answer = parseCallback(host->engine->scripts[seen_])) out.push_back(std::move(*answer));
        return out;
    }
    // Answers that arrived so far, without waiting.
    std::vector<StorageAnswer> poll() {
        runloop::drain();
        return collect(0, 0);
    }
    StorageAnswer call(const std::string& action, Array arguments = {}) {
        send(action, std::move(arguments));
        auto answers = collect(1);
        return answers.empty() ? StorageAnswer{"", 999, Value(), 0} : answers.back();
    }

    std::shared_ptr<TestHost> host;

private:
    std::size_t nextId_ = 1;
    std::size_t seen_ = 0;
};

} // namespace tessarin::testing
