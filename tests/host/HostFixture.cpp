/*
 * Sets up each test with a bundle in a temporary folder, a start page and an app container inside
 * that folder, the fake UI installed and timers cleared. Teardown runs in reverse order. The host
 * is dropped first and the run loop drained, so posted tasks finish while the fake UI still
 * exists. Only then is the UI uninstalled and the folder deleted.
 */
#include "tests/host/HostFixture.h"

#include "bridge/VLMTimer.h"
#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"

#include <fstream>

namespace tessarin::testing {

void HostFixture::SetUp() {
    // The process id and test name keep concurrent runs and different tests out of each other's
    // folders.
    root = std::filesystem::temp_directory_path() /
           ("tessarin-host-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    bundleDir = root / "Test.app";
    std::filesystem::create_directories(bundleDir / "www");
    AppContainer::setRoot(root / "container");
    write("www/index.html", "<!doctype html><title>start</title>");
    ui = std::make_shared<FakePlatformUI>();
    PlatformUI::install(ui);
    // Clears timers left by earlier tests so none fire into this host.
    VLMTimer::clearAll();
}

void HostFixture::TearDown() {
    host.reset();
    runloop::drain();
    PlatformUI::install(nullptr);
    std::filesystem::remove_all(root);
}

void HostFixture::write(const std::string& relative, const std::string& content) {
    std::filesystem::path path = bundleDir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void HostFixture::config(const std::string& body) {
    write("config.xml",
          "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"t\">\n" + body + "\n</widget>\n");
}

std::string HostFixture::fileURL(const std::string& relative) const {
    // canonical resolves links in the temporary path so URLs match resolved paths; it throws if
    // the bundle folder is missing.
    return fileURLFromPath(std::filesystem::canonical(bundleDir) / relative);
}

} // namespace tessarin::testing
