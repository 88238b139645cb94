// The navigation filter: lists read from config.xml through the host, filter values, and the decision
// for each filter value and navigation type, with intents handed to a recording desktop.

#include "host/VLMViewController.h"
#include "host/plugins/VLMIntentAndNavigationFilter.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessarin;

namespace {

// openURL records every URL it is handed. The decision table hands over "tel:555" although
// canOpenURL refuses it, so a handover does not depend on canOpenURL.
class RecordingUrlOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    bool canOpenURL(const std::string& url) override { return url.rfind("known:", 0) == 0; }
    std::vector<std::string> opened;
};

class NavigationFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        opener = std::make_shared<RecordingUrlOpener>();
        UrlOpener::install(opener);
        root = std::filesystem::temp_directory_path() / ("nav-filter-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        // The second allow-navigation element has no href and adds nothing: the navigation list
        // ends with only the one configured pattern.
        std::ofstream(root / "config.xml") << R"(<?xml version="1.0"?>
<widget id="t">
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="VLMIntentAndNavigationFilter" /><param name="onload" value="true" />
  </feature>
  <allow-navigation href="https://*.nav.test/*" />
  <allow-intent href="tel:*" />
  <allow-intent href="https://store.test/app/*" />
  <allow-navigation />
</widget>)";
        // The class is registered under its ios-package name, but the instance is looked up by the
        // feature name.
        classes.add<VLMIntentAndNavigationFilter>("VLMIntentAndNavigationFilter");
    }
    void TearDown() override {
        UrlOpener::install(nullptr);
        std::filesystem::remove_all(root);
    }

    // Each call builds a new Bundle and host. setAppScheme runs after loadSettings, and its value
    // decides which default navigation entry is added.
    std::shared_ptr<VLMIntentAndNavigationFilter> makeFilter(std::optional<std::string> appScheme) {
        bundle = std::make_unique<Bundle>(root, Dict{});
        host = VLMViewController::create(*bundle, classes);
        host->loadSettings();
        host->setAppScheme(std::move(appScheme));
        return std::dynamic_pointer_cast<VLMIntentAndNavigationFilter>(
            host->getCommandInstance("IntentAndNavigationFilter"));
    }

    std::shared_ptr<RecordingUrlOpener> opener;
    std::filesystem::path root;
    VLMPluginClasses classes;
    std::unique_ptr<Bundle> bundle;
    std::shared_ptr<VLMViewController> host;
};

// A request whose URL is also its main document URL, meaning a top-level load rather than a frame.
VLMURLRequest mainDocument(const std::string& url) {
    return {url, url};
}

} // namespace

TEST_F(NavigationFilterTest, ReadsTheListsFromTheHostsConfiguration) {
    auto filter = makeFilter("app");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->allowNavigations(),
              (std::vector<std::string>{"file://", "app://", "https://*.nav.test/*"}));
    EXPECT_EQ(filter->allowIntents(), (std::vector<std::string>{"tel:*", "https://store.test/app/*"}));

    using F = VLMIntentAndNavigationFilter;
    EXPECT_EQ(filter->filterUrl("app://localhost/index.html"), F::kNavigationAllowed);
    EXPECT_EQ(filter->filterUrl("file:///srv/www/index.html"), F::kNavigationAllowed);
    EXPECT_EQ(filter->filterUrl("https://a.nav.test/x"), F::kNavigationAllowed);
    EXPECT_EQ(filter->filterUrl("tel:123"), F::kIntentAllowed);
    EXPECT_EQ(filter->filterUrl("https://store.test/app/9"), F::kIntentAllowed);
    // A store.test URL outside /app/ matches neither list.
    EXPECT_EQ(filter->filterUrl("https://store.test/other"), F::kNoneAllowed);
    EXPECT_EQ(filter->filterUrl("mailto:a@b.test"), F::kNoneAllowed);
}

TEST_F(NavigationFilterTest, WithoutAnApplicationSchemeOnlyFilesAreAllowedByDefault) {
    auto filter = makeFilter(std::nullopt);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->filterUrl("app://localhost/index.html"), VLMIntentAndNavigationFilter::kNoneAllowed);
    EXPECT_EQ(filter->filterUrl("file:///index.html"), VLMIntentAndNavigationFilter::kNavigationAllowed);
}

TEST_F(NavigationFilterTest, WithoutAHostEveryURLIsRefused) {
    VLMIntentAndNavigationFilter filter(nullptr);
    filter.pluginInitialize();
    EXPECT_EQ(filter.filterUrl("file:///index.html"), VLMIntentAndNavigationFilter::kNoneAllowed);
    EXPECT_EQ(filter.filterUrl("https://a.test/"), VLMIntentAndNavigationFilter::kNoneAllowed);
}

TEST_F(NavigationFilterTest, DecisionTable) {
    using F = VLMIntentAndNavigationFilter;
    struct Row {
        int filterValue;
        NavigationType type;
        bool mainDocument;
        bool load;
        bool handedOver;
        int rejectionLines; // internal, then external
    };
    // An allowed navigation always loads. An intent is handed over for LinkActivated on any
    // document, or for Other only on the main document. Form submissions and reloads are dropped.
    // An unknown filter value (7) loads.
    const Row rows[] = {
        {F::kNavigationAllowed, NavigationType::LinkActivated, true, true, false, 0},
        {F::kNavigationAllowed, NavigationType::Other, false, true, false, 0},
        {F::kIntentAllowed, NavigationType::LinkActivated, true, false, true, 0},
        {F::kIntentAllowed, NavigationType::LinkActivated, false, false, true, 0},
        {F::kIntentAllowed, NavigationType::Other, true, false, true, 0},
        // A script redirect inside a frame is neither handed over nor loaded.
        {F::kIntentAllowed, NavigationType::Other, false, false, false, 0},
        {F::kIntentAllowed, NavigationType::FormSubmitted, true, false, false, 0},
        {F::kIntentAllowed, NavigationType::Reload, true, false, false, 0},
        {F::kNoneAllowed, NavigationType::LinkActivated, true, false, false, 2},
        {F::kNoneAllowed, NavigationType::Other, true, false, false, 1},
        {F::kNoneAllowed, NavigationType::BackForward, true, false, false, 1},
        {7, NavigationType::Other, true, true, false, 0},
    };
    for (const auto& row : rows) {
        LogCapture log;
        opener->opened.clear();
        const std::string url = "tel:555";
        // A main-document row uses the URL itself; any other row uses a frame inside the app page.
        VLMURLRequest request{url, row.mainDocument ? url : "app://localhost/index.html"};
        SCOPED_TRACE(::testing::Message() << "filter " << row.filterValue << ", type "
                                          << static_cast<int>(row.type) << ", main " << row.mainDocument);
        EXPECT_EQ(F::shouldOverrideLoadWithRequest(request, row.type, row.filterValue), row.load);
        EXPECT_EQ(opener->opened,
                  row.handedOver ? std::vector<std::string>{url} : std::vector<std::string>{});
        EXPECT_EQ(
            log.count("ERROR Internal navigation rejected - <allow-navigation> not set for url='tel:555'"),
            row.rejectionLines >= 1 ? 1u : 0u);
        // An external-rejection line appears only for a link the user activated, so the count of 2
        // applies only to kNoneAllowed with LinkActivated.
        EXPECT_EQ(log.count("ERROR External navigation rejected - <allow-intent> not set for url='tel:555'"),
                  row.rejectionLines == 2 ? 1u : 0u);
    }
}

TEST_F(NavigationFilterTest, AnsweringTheEnginesQuestionEndToEnd) {
    auto filter = makeFilter("app");
    ASSERT_TRUE(filter);
    LogCapture log;
    VLMNavigationPolicy& policy = *filter;
    // This two-argument call through the policy interface computes the filter value itself from
    // the configured lists.
    EXPECT_TRUE(
        policy.shouldOverrideLoadWithRequest(mainDocument("https://b.nav.test/"), NavigationType::Other));
    EXPECT_FALSE(policy.shouldOverrideLoadWithRequest(mainDocument("tel:1"), NavigationType::LinkActivated));
    EXPECT_FALSE(policy.shouldOverrideLoadWithRequest(mainDocument("https://evil.test/"),
                                                      NavigationType::LinkActivated));
    EXPECT_EQ(opener->opened, std::vector<std::string>{"tel:1"});
    EXPECT_TRUE(log.contains(
        "ERROR External navigation rejected - <allow-intent> not set for url='https://evil.test/'"));
    // No desktop installed: the intent is still not loaded.
    UrlOpener::install(nullptr);
    // openURL cannot be delivered without an opener, but the tel: request is still answered with
    // "do not load".
    EXPECT_FALSE(policy.shouldOverrideLoadWithRequest(mainDocument("tel:2"), NavigationType::LinkActivated));
}
