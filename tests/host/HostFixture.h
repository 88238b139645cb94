#pragma once
// A bundle written to a temporary folder, a container beside it, the fake interface pieces installed,
// and a host built over them.

#include "bridge/VLMPluginRegistry.h"
#include "host/VLMViewController.h"
#include "platform/Bundle.h"
#include "tests/host/FakePlatformUI.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace tessarin::testing {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the bundle (path relative to the bundle folder).
    void write(const std::string& relative, const std::string& content);
    // config.xml with these lines inside <widget>.
    void config(const std::string& body);
    // Builds the host of class T over the bundle and sets its view up.
    template <typename T = VLMViewController> std::shared_ptr<T> makeHost() {
        bundle = *Bundle::load(bundleDir);
        auto h = VLMViewController::create<T>(bundle, classes);
        h->view();
        host = h;
        return h;
    }
    FakeWebView& web() { return *ui->webViews.at(0); }
    FakeHostView& hostView() { return *ui->lastHostView; }
    std::string fileURL(const std::string& relative) const;

    std::filesystem::path root;
    std::filesystem::path bundleDir;
    Bundle bundle;
    VLMPluginClasses classes;
    std::shared_ptr<FakePlatformUI> ui;
    std::shared_ptr<VLMViewController> host;
};

} // namespace tessarin::testing
