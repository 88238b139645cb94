#pragma once
// Runs the SQL plugin inside a TestHost over a temporary application container: commands go through the
// real command queue and delegate, answers are read back from the recorded callback scripts.

#include "tests/support/TestHost.h"
#include "values/Value.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin::testing {

struct Answer {
    unsigned status = 0;
    Value message;
};

class SqlTestFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends one command and returns its callback id; the answer comes later.
    std::string send(const std::string& action, const Value& options);
    Answer await(const std::string& callbackId, double timeoutSeconds = 120);
    Answer call(const std::string& action, const Value& options) { return await(send(action, options)); }

    Answer open(const std::string& name, std::optional<std::string> location = std::nullopt);
    // Runs a batch and returns its outcomes (the batch itself always answers OK).
    Array batch(const std::string& name, Array statements);
    static Value statement(std::string sql, Array params = {});
    static Value statementWithoutParams(std::string sql);
    // The "result" of a success outcome, failing the test for anything else.
    static const Value& success(const Value& outcome);
    static Array rows(const Value& outcome);

    // Files of this process's open descriptors whose path starts with `prefix`.
    static std::vector<std::string> openFilesUnder(const std::string& prefix);

    std::filesystem::path root;
    std::shared_ptr<TestHost> host;

private:
    void collect();

    int nextId_ = 0;
    std::size_t seen_ = 0;
    std::map<std::string, Answer> answers_;
};

} // namespace tessarin::testing
