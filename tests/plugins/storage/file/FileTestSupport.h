#pragma once
// A temporary application container and bundle, and a bridge host with the file plugin, for the file
// plugin's tests: commands go through the real queue and delegate, answers are read back from the
// callback scripts.

#include "tests/support/TestHost.h"
#include "values/Value.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tessarin::testing {

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

struct Answer {
    int status = -1;
    Value message;
    // The file error code of an error answer, or -1.
    int code() const { return message.isInt() ? static_cast<int>(message.asInt()) : -1; }
    const Value& operator[](std::string_view key) const;
};

class FilePluginFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets preferences; call before the first command (the plugin reads them once).
    void setPreference(const std::string& key, const std::string& value);
    // A new host (and so a new plugin instance), e.g. after changing preferences.
    void restartHost();
    // Runs one command and waits for its answer (at most 30 s).
    Answer call(const std::string& action, Array arguments);
    // Sends every command before waiting for any answer (they run side by side), then waits for all.
    std::vector<Answer> callTogether(const std::vector<std::pair<std::string, Array>>& commands);

    std::filesystem::path container() const { return temp_.path() / "container"; }
    std::filesystem::path bundle() const { return temp_.path() / "Demo.app"; }
    std::filesystem::path documents() const { return container() / "Documents"; }
    std::filesystem::path outside() const { return temp_.path() / "outside"; }

    std::shared_ptr<TestHost> host;

private:
    std::string send(const std::string& action, Array arguments);
    Answer await(const std::string& id, const std::string& action);

    TemporaryDirectory temp_;
    int next_ = 0;
};

} // namespace tessarin::testing
