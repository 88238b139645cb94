/*
 * Drives the SQLite plugin through a TestHost over a fresh temporary container. SetUp makes the
 * folder and registers the plugin, and send queues a command entry under a numbered callback id.
 * await then runs the run loop while collect parses newly recorded callback scripts into answers
 * keyed by id. open, batch, statement, success and rows build option dictionaries and unpack
 * outcomes on top of call. TearDown lets background work and its posted results finish before the
 * host is dropped and the folder removed.
 */
#include "tests/plugins/storage/sql/SqlTestFixture.h"

#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/sql/SQLitePlugin.h"
#include "values/Json.h"

#include <cstdlib>
#include <unistd.h>

namespace tessarin::testing {

void SqlTestFixture::SetUp() {
    // Make the main context before any background work posts to it, as the shell's start-up does: its
    // wake-up descriptor is otherwise created under a lock the thread sanitizer cannot see.
    runloop::drain();
    // mkdtemp rewrites the trailing XXXXXX in place, so on a non-null return pattern holds the
    // directory it created.
    std::string pattern = (std::filesystem::temp_directory_path() / "sql-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The container root points at the new folder before the host and plugin are created.
    AppContainer::setRoot(root);
    host = TestHost::make();
    host->addPlugin<SQLitePlugin>("SQLitePlugin", "SQLitePlugin");
}

void SqlTestFixture::TearDown() {
    // Workers finish first, then the draining runs whatever they posted, and only then does the
    // host go away.
    WorkerPool::shared().waitIdle();
    runloop::drain();
    host.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root, ignored);
}

std::string SqlTestFixture::send(const std::string& action, const Value& options) {
    // Ids run "SQLitePlugin1", "SQLitePlugin2", … per fixture, so they are unique keys for
    // answers_.
    std::string id = "SQLitePlugin" + std::to_string(++nextId_);
    // Entry layout is [callbackId, service, action, [options]], with the options wrapped as the
    // single argument.
    Array entry{Value(id), Value("SQLitePlugin"), Value(action), Value(Array{options})};
    // A false return (bad JSON, no command, or the queue refusing) fails the test but still yields
    // the id, so a later await times out.
    EXPECT_TRUE(host->send(json::toJson(Value(std::move(entry))))) << action;
    return id;
}

// A callback script: velmora.require('velmora/exec').nativeCallback('<id>',<status>,<json>,<keep>, 0)
void SqlTestFixture::collect() {
    static const std::string prefix = "velmora.require('velmora/exec').nativeCallback('";
    auto scripts = host->callbacks();
    // seen_ counts scripts already parsed; callbacks() returns all of them each time, so only the
    // new tail is read.
    for (; seen_ < scripts.size(); ++seen_) {
        const std::string& script = scripts[seen_];
        // For "…nativeCallback('SQLitePlugin1',1,[…],0, 0)", idEnd lands on the "'," after the id,
        // and the status lies between idEnd+2 and the next comma.
        std::size_t idEnd = script.find("',", prefix.size());
        std::size_t statusEnd = script.find(',', idEnd + 2);
        std::size_t tail = script.rfind(", 0)");
        // Searching from the end finds the comma before the keep flag, so commas inside the JSON
        // message do not matter.
        std::size_t keepStart = script.rfind(',', tail - 1);
        ASSERT_TRUE(idEnd != std::string::npos && statusEnd != std::string::npos &&
                    tail != std::string::npos);
        EXPECT_EQ(script.substr(keepStart, tail - keepStart), ",0") << "keep-callback is never set";
        Answer answer;
        answer.status = static_cast<unsigned>(std::stoul(script.substr(idEnd + 2, statusEnd - idEnd - 2)));
        // The message is the text between the status comma and the keep comma.
        auto parsed = json::parse(script.substr(statusEnd + 1, keepStart - statusEnd - 1));
        ASSERT_TRUE(parsed.value) << parsed.error;
        answer.message = std::move(*parsed.value);
        std::string id = script.substr(prefix.size(), idEnd - prefix.size());
        // emplace keeps the first answer for an id; a second one fails the test instead of
        // replacing it.
        EXPECT_TRUE(answers_.emplace(id, std::move(answer)).second) << "two answers for " << id;
    }
}

Answer SqlTestFixture::await(const std::string& callbackId, double timeoutSeconds) {
    bool arrived = runloop::runUntil(
        [&] {
            // Collecting inside the predicate means an answer counts as soon as its script has
            // been recorded.
            collect();
            return answers_.count(callbackId) > 0;
        },
        timeoutSeconds);
    EXPECT_TRUE(arrived) << "no answer for " << callbackId;
    // On timeout a default Answer (status 0, empty message) comes back, so later checks fail
    // instead of reading a missing entry.
    return arrived ? answers_[callbackId] : Answer{};
}

Answer SqlTestFixture::open(const std::string& name, std::optional<std::string> location) {
    Dict options{{"name", name}};
    // dblocation is sent only when a location is given.
    if (location) options.emplace("dblocation", *location);
    return call("open", Value(std::move(options)));
}

Array SqlTestFixture::batch(const std::string& name, Array statements) {
    Answer answer = call(
        "backgroundExecuteSqlBatch",
        Value(Dict{{"dbargs", Value(Dict{{"dbname", name}})}, {"executes", Value(std::move(statements))}}));
    // Status 1 is expected for the batch call itself; per-statement success or failure sits in the
    // outcomes array.
    EXPECT_EQ(answer.status, 1u);
    return answer.message.isArray() ? answer.message.asArray() : Array{};
}

Value SqlTestFixture::statement(std::string sql, Array params) {
    return Value(Dict{{"sql", std::move(sql)}, {"params", std::move(params)}});
}

Value SqlTestFixture::statementWithoutParams(std::string sql) {
    return Value(Dict{{"sql", std::move(sql)}});
}

const Value& SqlTestFixture::success(const Value& outcome) {
    // A static empty value gives a reference that stays valid when "result" is missing.
    static const Value none;
    const Value* type = outcome.find("type");
    EXPECT_TRUE(type && *type == Value("success")) << json::toJson(outcome);
    const Value* result = outcome.find("result");
    return result ? *result : none;
}

Array SqlTestFixture::rows(const Value& outcome) {
    const Value* found = success(outcome).find("rows");
    return found && found->isArray() ? found->asArray() : Array{};
}

std::vector<std::string> SqlTestFixture::openFilesUnder(const std::string& prefix) {
    std::vector<std::string> files;
    std::error_code error;
    // Each entry in /proc/self/fd is a symlink to the file behind one open descriptor; if the
    // directory cannot be read, the loop does not run and the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error);
        // rfind(prefix, 0) == 0 is a prefix test; links that fail to read set error and are
        // skipped.
        if (!error && target.string().rfind(prefix, 0) == 0) files.push_back(target.string());
    }
    return files;
}

} // namespace tessarin::testing
