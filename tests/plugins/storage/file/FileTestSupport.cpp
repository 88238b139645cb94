/*
 * Provides the file plugin tests' helpers: a temporary directory that removes itself, whole-file
 * read and write, and a fixture that builds a container and bundle, starts a test host with the
 * file plugin, and drives it. `send` turns each command into a JSON array with a fresh id. `await`
 * polls the engine's scripts on the run loop for the callback carrying that id and parses status
 * and message out of it. `TearDown` waits for the worker pool and drains the run loop before the
 * host is released.
 */
#include "tests/plugins/storage/file/FileTestSupport.h"

#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMFile.h"
#include "values/Json.h"

#include <cstdlib>

namespace tessarin::testing {
namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    // `mkdtemp` replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // `canonical` resolves links in the system temporary path, so paths built from `path_` match
    // fully resolved paths.
    std::string pattern = (fs::temp_directory_path() / "tessarin-file-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
    // Uses the `error_code` overload so a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const Value& Answer::operator[](std::string_view key) const {
    // A missing key yields a reference to one static empty `Value`, so the returned reference
    // never dangles.
    static const Value none;
    const Value* found = message.find(key);
    return found ? *found : none;
}

void FilePluginFixture::SetUp() {
    AppContainer::setRoot(container());
    fs::create_directories(bundle() / "www");
    fs::create_directories(outside());
    writeFile(outside() / "secret.txt", "secret");
    restartHost();
}

void FilePluginFixture::restartHost() {
    // Carries the old host's preferences over to the new one; on the first call there is no host,
    // so default settings are used.
    VLMSettings preferences = host ? host->preferences : VLMSettings();
    host = TestHost::make(false, Bundle(bundle(), Dict{}));
    host->preferences = preferences;
    host->addPlugin<VLMFile>("File", "VLMFile");
}

void FilePluginFixture::TearDown() {
    // Waits for background work and then runs pending run-loop callbacks while the host still
    // exists, and only then drops it.
    WorkerPool::shared().waitIdle();
    runloop::drain();
    host.reset();
}

void FilePluginFixture::setPreference(const std::string& key, const std::string& value) {
    host->preferences.setVelmoraSetting(Value(value), key);
}

std::string FilePluginFixture::send(const std::string& action, Array arguments) {
    // Ids run "File1", "File2", … per fixture; the entry is [id, "File", action, arguments], which
    // is the shape the host's queue takes.
    std::string id = "File" + std::to_string(++next_);
    Array entry{Value(id), Value("File"), Value(action), Value(std::move(arguments))};
    EXPECT_TRUE(host->send(json::toJson(Value(std::move(entry)))));
    return id;
}

Answer FilePluginFixture::call(const std::string& action, Array arguments) {
    return await(send(action, std::move(arguments)), action);
}

std::vector<Answer>
FilePluginFixture::callTogether(const std::vector<std::pair<std::string, Array>>& commands) {
    std::vector<std::string> ids;
    for (const auto& [action, arguments] : commands)
        ids.push_back(send(action, arguments));
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < ids.size(); ++i)
        answers.push_back(await(ids[i], commands[i].first));
    return answers;
}

Answer FilePluginFixture::await(const std::string& id, const std::string& action) {
    std::string prefix = "velmora.require('velmora/exec').nativeCallback('" + id + "',";
    std::optional<std::string> script;
    runloop::runUntil(
        [&] {
            // Keeps the last script starting with this id's prefix; gives up after 30 seconds.
            for (const auto& s : host->engine->scripts)
                if (s.rfind(prefix, 0) == 0) script = s;
            return script.has_value();
        },
        30);
    Answer answer;
    if (!script) {
        ADD_FAILURE() << "no answer to " << action;
        return answer;
    }
    // nativeCallback('id',status,message,keep, 0)
    std::string rest = script->substr(prefix.size());
    // Example: with rest = `1,{"a":1},false, 0)`, the first comma gives status 1. `tail` finds ",
    // 0)" and `keep` is the comma before "false". The message is `{"a":1}`. Searching `keep` from
    // the end lets commas inside the message JSON pass through.
    std::size_t comma = rest.find(',');
    answer.status = std::stoi(rest.substr(0, comma));
    std::size_t tail = rest.rfind(", 0)");
    std::size_t keep = rest.rfind(',', tail - 1);
    auto parsed = json::parse(rest.substr(comma + 1, keep - comma - 1));
    EXPECT_TRUE(parsed.value) << *script;
    if (parsed.value) answer.message = std::move(*parsed.value);
    return answer;
}

} // namespace tessarin::testing
