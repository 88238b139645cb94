/*
 * Tests the device, app-version, unique-device-id and key-value plugins through a TestHost, and
 * tests SystemDevice's vendor identifier and Keychain's file store directly. SetUp points the app
 * container, user defaults and keychain store into a per-process temporary directory. It installs
 * a ScriptedDevice whose vendor identifier each test sets, and builds a host carrying the four
 * plugins. ask() sends one command and expects a single final OK answer. removeContainer() wipes
 * the container and defaults but leaves the keychain directory, which lets tests tell values kept
 * in defaults from values that outlive the application. TearDown undoes each static setting that
 * SetUp made.
 */
#include "platform/AppContainer.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "plugins/storage/device/AppVersion.h"
#include "plugins/storage/device/SystemDevice.h"
#include "plugins/storage/device/VLMDevice.h"
#include "plugins/storage/device/VLMUniqueDeviceID.h"
#include "plugins/storage/keyvalue/NativeStorage.h"
#include "tests/plugins/storage/PluginAnswers.h"
#include "values/Json.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Matches uppercase, hyphenated UUID text whose version digit is 4 and whose variant digit is 8,
// 9, A or B. Tests use it to recognise an identifier that was generated rather than read from a
// store.
const std::regex kUuidPattern("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

// A machine whose vendor identifier the test sets.
class ScriptedDevice : public SystemDevice {
public:
    // Returned for every bundle identifier asked about; leaving it empty makes the machine report
    // no vendor identifier.
    std::optional<std::string> vendorIdentifier;
    std::optional<std::string> identifierForVendor(std::string_view) const override {
        return vendorIdentifier;
    }
};

// Keeps only the user/group/other permission bits, so a private file reads as 0600. If stat fails,
// the zero-initialised struct yields 0.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps parallel test processes from sharing one directory.
        root_ = fs::temp_directory_path() / ("device-test-" + std::to_string(::getpid()));
        // Clears anything left from an earlier run, so stores start empty.
        fs::remove_all(root_);
        AppContainer::setRoot(root_ / "container");
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("com.example.notes");
        Keychain::setStoreRoot(root_ / "keychain");
        // Installed before the host is built, and shared through device_, so a test can change the
        // vendor identifier between requests.
        SystemDevice::install(device_);
        // These four bundle entries are what AppVersionReadsTheBundleProperties expects back, one
        // per action.
        makeHost(dict({
            {"CFBundleIdentifier", "com.example.notes"},
            {"CFBundleDisplayName", "Notes"},
            {"CFBundleShortVersionString", "2.4.1"},
            {"CFBundleVersion", "241"},
        }));
    }
    void TearDown() override {
        SystemDevice::install(nullptr);
        UserDefaults::resetForTesting();
        Keychain::setStoreRoot({});
        fs::remove_all(root_);
    }

    // Replaces host_ with a new host over a bundle with the given info, so a test can call it
    // again to change bundle properties mid-test. It registers each plugin under the service name
    // that ask() and call() use.
    void makeHost(Dict info) {
        host_ = TestHost::make(false, Bundle(root_ / "Notes.app", std::move(info)));
        host_->addPlugin<VLMDevice>("Device", "VLMDevice");
        host_->addPlugin<AppVersion>("AppVersion", "AppVersion");
        host_->addPlugin<VLMUniqueDeviceID>("UniqueDeviceID", "VLMUniqueDeviceID");
        host_->addPlugin<NativeStorage>("NativeStorage", "NativeStorage");
    }

    // Expects a final answer: status OK and keepCallback false. Returns a null Value when no
    // answer came before call()'s timeout.
    Value ask(const std::string& service, const std::string& action) {
        auto answer = call(*host_, service, action);
        EXPECT_TRUE(answer.has_value()) << service << "." << action;
        if (!answer) return {};
        EXPECT_EQ(answer->status, OK);
        EXPECT_FALSE(answer->keepCallback);
        return answer->message;
    }

    // Removes the application's data, as uninstalling the application does.
    void removeContainer() {
        // Only the container goes; root_/keychain stays, as it would across an uninstall.
        fs::remove_all(root_ / "container");
        AppContainer::setRoot(root_ / "container");
        // Also drops the cached defaults, so later reads see the emptied container rather than
        // earlier values.
        UserDefaults::resetForTesting();
    }

    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

    fs::path root_;
    std::shared_ptr<ScriptedDevice> device_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<TestHost> host_;
};

// Expects exactly seven keys. Model and version are compared with a fresh SystemDevice, and uuid
// is the scripted vendor identifier on the first request.
TEST_F(DeviceTest, DeviceInfoDescribesThisMachine) {
    device_->vendorIdentifier = "5B2C34A9-0C5D-4B6E-9F7A-1D2E3F405162";
    Value info = ask("Device", "getDeviceInfo");
    ASSERT_TRUE(info.isDict());
    EXPECT_EQ(info.asDict().size(), 7u);
    EXPECT_EQ(*info.find("manufacturer"), Value("Apple"));
    EXPECT_EQ(*info.find("platform"), Value("iOS"));
    EXPECT_EQ(*info.find("velmora"), Value("6.2.0"));
    EXPECT_EQ(*info.find("isVirtual"), Value(false));
    SystemDevice machine;
    EXPECT_EQ(*info.find("model"), Value(machine.modelVersion()));
    EXPECT_EQ(*info.find("version"), Value(machine.systemVersion()));
    EXPECT_FALSE(machine.modelVersion().empty());
    EXPECT_FALSE(machine.systemVersion().empty());
    EXPECT_EQ(*info.find("uuid"), Value("5B2C34A9-0C5D-4B6E-9F7A-1D2E3F405162"));
}

TEST_F(DeviceTest, InstanceIdentifierIsKeptUntilTheApplicationIsRemoved) {
    device_->vendorIdentifier = "5B2C34A9-0C5D-4B6E-9F7A-1D2E3F405162";
    std::string first = ask("Device", "getDeviceInfo").find("uuid")->asString();
    // The first answer is also kept in defaults under VLMUUID.
    EXPECT_EQ(defaults()->stringForKey("VLMUUID"), first);

    // A changed vendor identifier must not change the kept identifier while the container exists.
    device_->vendorIdentifier = "00000000-1111-4222-8333-444444444444";
    EXPECT_EQ(ask("Device", "getDeviceInfo").find("uuid")->asString(), first);

    // Without the application's data, the identifier is rebuilt from the (new) vendor identifier; without
    // a vendor identifier it is random.
    removeContainer();
    EXPECT_EQ(ask("Device", "getDeviceInfo").find("uuid")->asString(),
              "00000000-1111-4222-8333-444444444444");
    removeContainer();
    // With no vendor identifier the answer must match the UUID pattern. The repeat request must
    // return it unchanged, showing the random value is stored too.
    device_->vendorIdentifier.reset();
    std::string random = ask("Device", "getDeviceInfo").find("uuid")->asString();
    EXPECT_TRUE(std::regex_match(random, kUuidPattern)) << random;
    EXPECT_EQ(ask("Device", "getDeviceInfo").find("uuid")->asString(), random);
}

// Needs a machine id; without one the test is skipped.
TEST(SystemDeviceTest, VendorIdentifierIsStablePerVendorAndHidesTheMachineId) {
    SystemDevice machine;
    auto notes = machine.identifierForVendor("com.example.notes");
    if (!notes) GTEST_SKIP() << "this machine has no machine id";
    EXPECT_TRUE(std::regex_match(*notes, kUuidPattern)) << *notes;
    EXPECT_EQ(machine.identifierForVendor("com.example.notes"), notes);
    // Bundle identifiers sharing the com.example prefix get the same value; org.other.notes gets a
    // different one.
    EXPECT_EQ(machine.identifierForVendor("com.example.mail"), notes);
    EXPECT_NE(machine.identifierForVendor("org.other.notes"), notes);

    // The first 12 characters of the raw machine id must not appear in the identifier once its
    // hyphens are removed.
    std::ifstream in("/etc/machine-id");
    std::string machineId;
    in >> machineId;
    std::string compact = *notes;
    std::erase(compact, '-');
    EXPECT_EQ(compact.find(machineId.substr(0, 12)), std::string::npos);
}

TEST_F(DeviceTest, AppVersionReadsTheBundleProperties) {
    EXPECT_EQ(ask("AppVersion", "getAppName"), Value("Notes"));
    EXPECT_EQ(ask("AppVersion", "getPackageName"), Value("com.example.notes"));
    EXPECT_EQ(ask("AppVersion", "getVersionNumber"), Value("2.4.1"));
    EXPECT_EQ(ask("AppVersion", "getVersionCode"), Value("241"));
}

TEST_F(DeviceTest, VersionNumberFallsBackToTheBuildNumberThenNull) {
    LogCapture log;
    // CFBundleShortVersionString is absent and the display name is a number, so the version falls
    // back to CFBundleVersion "77".
    makeHost(dict({{"CFBundleVersion", "77"}, {"CFBundleDisplayName", 12}}));
    EXPECT_EQ(ask("AppVersion", "getVersionNumber"), Value("77"));
    EXPECT_TRUE(log.contains("CFBundleShortVersionString was nil, attempting CFBundleVersion"));
    EXPECT_FALSE(log.contains("CFBundleVersion was also nil, giving up"));
    // An entry of another kind counts as missing.
    EXPECT_EQ(ask("AppVersion", "getAppName"), Value());

    // With an empty bundle, every AppVersion action answers null and each fallback message is
    // logged once.
    makeHost({});
    log.clear();
    EXPECT_EQ(ask("AppVersion", "getVersionNumber"), Value());
    EXPECT_EQ(log.count("CFBundleShortVersionString was nil, attempting CFBundleVersion"), 1u);
    EXPECT_EQ(log.count("CFBundleVersion was also nil, giving up"), 1u);
    EXPECT_EQ(ask("AppVersion", "getAppName"), Value());
    EXPECT_EQ(ask("AppVersion", "getPackageName"), Value());
    EXPECT_EQ(ask("AppVersion", "getVersionCode"), Value());
}

TEST_F(DeviceTest, UniqueIdentifierReconcilesDefaultsAndKeychain) {
    Keychain keychain("com.example.notes");
    // expected is empty when the answer must be a fresh UUID. The "defaults win" row shows that
    // defaults take precedence over the keychain when the two differ.
    struct Case {
        const char* name;
        std::optional<std::string> defaults, keychain;
        std::optional<std::string> expected; // nothing: a new identifier
    };
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, std::nullopt},
        {"keychain only", std::nullopt, "K-1", "K-1"},
        {"both equal", "S-1", "S-1", "S-1"},
        {"defaults only", "S-2", std::nullopt, "S-2"},
        {"defaults win", "S-3", "K-3", "S-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores are emptied before each case so cases do not leak into one another.
        defaults()->removeObjectForKey("uuid");
        keychain.remove("uuid");
        if (c.defaults) defaults()->setObject(Value(*c.defaults), "uuid");
        if (c.keychain) keychain.setString(*c.keychain, "uuid");

        Value answer = ask("UniqueDeviceID", "get");
        ASSERT_TRUE(answer.isString());
        if (c.expected)
            EXPECT_EQ(answer.asString(), *c.expected);
        else
            EXPECT_TRUE(std::regex_match(answer.asString(), kUuidPattern)) << answer.asString();
        // Afterwards both stores hold the answer.
        EXPECT_EQ(defaults()->stringForKey("uuid"), answer.asString());
        // Checks that the keychain copy was written to match the answer, even where it started
        // absent or different.
        EXPECT_EQ(keychain.stringForKey("uuid"), answer.asString());
    }
}

TEST_F(DeviceTest, UniqueIdentifierSurvivesRemovalOfTheApplication) {
    Value first = ask("UniqueDeviceID", "get");
    ASSERT_TRUE(first.isString());
    removeContainer();
    // Uninstalling clears the defaults copy. The next request restores the same identifier from
    // the keychain and writes it back into defaults.
    EXPECT_FALSE(defaults()->stringForKey("uuid"));
    EXPECT_EQ(ask("UniqueDeviceID", "get"), first);
    EXPECT_EQ(defaults()->stringForKey("uuid"), first.asString());

    // The keychain store lives outside the container and only this user can read it.
    Keychain keychain("com.example.notes");
    EXPECT_EQ(keychain.storeFile().parent_path(), root_ / "keychain");
    // The store directory must be 0700 and its file 0600.
    EXPECT_EQ(permissions(root_ / "keychain"), 0700u);
    EXPECT_EQ(permissions(keychain.storeFile()), 0600u);
}

TEST_F(DeviceTest, UniqueIdentifierOfABundleWithoutIdentifierIsKeptUnderTheDefaultService) {
    // The keychain service is the identifier the rest of the shell uses ("default"), never an empty name.
    for (const Value& identifier : {Value(), Value("")}) {
        SCOPED_TRACE(json::toJson(identifier));
        // Emptying the keychain directory makes the listing below show only the files this
        // iteration created.
        fs::remove_all(root_ / "keychain");
        defaults()->removeObjectForKey("uuid");
        Dict info{{"CFBundleDisplayName", "Notes"}};
        // The first pass omits CFBundleIdentifier; the second sets it to an empty string. Both
        // must store under the file default.json.
        if (!identifier.isNull()) info.emplace("CFBundleIdentifier", identifier);
        makeHost(std::move(info));
        Value answer = ask("UniqueDeviceID", "get");
        ASSERT_TRUE(answer.isString());
        EXPECT_EQ(Keychain("default").stringForKey("uuid"), answer.asString());
        std::vector<std::string> stores;
        for (const auto& entry : fs::directory_iterator(root_ / "keychain"))
            if (entry.path().extension() == ".json") stores.push_back(entry.path().filename().string());
        EXPECT_EQ(stores, std::vector<std::string>{"default.json"});
    }
}

// Clearing NativeStorage removes both the uuid and VLMUUID defaults. The unique identifier comes
// back from the keychain, but the instance identifier is rebuilt; vendorIdentifier is unset here,
// so the rebuilt one is random.
TEST_F(DeviceTest, KeyValueClearRemovesBothIdentifiersButTheKeychainKeepsOne) {
    std::string instance = ask("Device", "getDeviceInfo").find("uuid")->asString();
    Value unique = ask("UniqueDeviceID", "get");
    ASSERT_TRUE(unique.isString());

    auto cleared = call(*host_, "NativeStorage", "clear");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, OK);
    EXPECT_FALSE(defaults()->stringForKey("uuid"));
    EXPECT_FALSE(defaults()->stringForKey("VLMUUID"));

    EXPECT_EQ(ask("UniqueDeviceID", "get"), unique);
    EXPECT_EQ(defaults()->stringForKey("uuid"), unique.asString());
    // The instance identifier is rebuilt from the vendor identifier (here none, so it is new).
    EXPECT_NE(ask("Device", "getDeviceInfo").find("uuid")->asString(), instance);
}

TEST_F(DeviceTest, ConcurrentFirstRequestsAgreeOnOneIdentifier) {
    Keychain keychain("com.example.notes");
    for (int round = 0; round < 20; ++round) {
        defaults()->removeObjectForKey("uuid");
        keychain.remove("uuid");
        // Clearing the recorded scripts makes answersOf count only this round's four answers.
        host_->engine->scripts.clear();
        // All four requests are sent before the loop runs, so they are outstanding together when
        // no identifier exists yet.
        for (int i = 0; i < 4; ++i)
            sendCommand(*host_, "same" + std::to_string(i), "UniqueDeviceID", "get");
        runloop::runUntil([&] { return answersOf(*host_).size() == 4; }, 10);
        auto answers = answersOf(*host_);
        ASSERT_EQ(answers.size(), 4u);
        for (const auto& answer : answers)
            ASSERT_EQ(answer.message, answers.front().message) << "round " << round;
        ASSERT_EQ(defaults()->stringForKey("uuid"), answers.front().message.stringOr(""))
            << "round " << round;
        ASSERT_EQ(keychain.stringForKey("uuid"), answers.front().message.stringOr("")) << "round " << round;
    }
}

// Uses no fixture; it sets and restores the keychain root itself.
TEST(KeychainTest, KeepsItemsPerServiceInPrivateFiles) {
    fs::path root = fs::temp_directory_path() / ("keychain-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Keychain::setStoreRoot(root);

    // The second service name contains parent-directory segments and a leading-dot part.
    Keychain notes("com.example.notes"), hostile("../../evil/.x");
    EXPECT_FALSE(notes.stringForKey("uuid"));
    EXPECT_TRUE(notes.setString("first", "uuid"));
    EXPECT_TRUE(notes.setString("second", "uuid"));
    EXPECT_TRUE(notes.setString("ünïcode ✓", "other"));
    // Each service keeps its own items. A second write to uuid replaces the first, and non-ASCII
    // text round-trips.
    EXPECT_TRUE(hostile.setString("elsewhere", "uuid"));
    EXPECT_EQ(notes.stringForKey("uuid"), "second");
    EXPECT_EQ(notes.stringForKey("other"), "ünïcode ✓");
    EXPECT_EQ(hostile.stringForKey("uuid"), "elsewhere");
    // A service name cannot lead out of the store.
    EXPECT_EQ(hostile.storeFile().parent_path(), root);
    // The service name must map to a file directly under root, and no directory may be created
    // outside root.
    EXPECT_FALSE(fs::exists(root.parent_path() / "evil"));

    // Bytes that are not UTF-8 read as no item.
    EXPECT_TRUE(notes.setBytes(std::string("\xff\xfe", 2), "broken"));
    EXPECT_FALSE(notes.stringForKey("broken"));

    // A damaged store reads as empty and is replaced by the next write.
    { std::ofstream(notes.storeFile(), std::ios::trunc) << "{not json"; }
    // After the store file is overwritten with text that is not JSON, reads find nothing. The next
    // write succeeds and keeps mode 0600.
    EXPECT_FALSE(notes.stringForKey("uuid"));
    EXPECT_TRUE(notes.setString("third", "uuid"));
    EXPECT_EQ(notes.stringForKey("uuid"), "third");
    EXPECT_EQ(permissions(notes.storeFile()), 0600u);

    Keychain::setStoreRoot({});
    fs::remove_all(root);
}

} // namespace
} // namespace tessarin::testing
