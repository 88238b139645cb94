// The in-app browser's pure parts: the features parser, the injection scripts, the toolbar's items and
// the bars' layout.

#include "platform/InAppBrowserScreen.h"
#include "plugins/interface/inappbrowser/InAppBrowserScripts.h"
#include "plugins/interface/inappbrowser/VLMInAppBrowserOptions.h"
#include "plugins/interface/inappbrowser/VLMWKInAppBrowserViewController.h"
#include "tests/support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using O = VLMInAppBrowserOptions;

// A features string and the changes it should make to a default-constructed options object.
struct OptionsCase {
    const char* features;
    std::function<void(O&)> expect; // applied to the defaults
};

// The whole parsed object is compared with the expected one, so a field set by mistake also fails;
// the features text names the failing case.
void checkOptions(const std::vector<OptionsCase>& cases) {
    for (const auto& c : cases) {
        O expected;
        c.expect(expected);
        EXPECT_EQ(O::parseOptions(c.features), expected) << c.features;
    }
}

// The table is a function-local static, so both tests below run the very same cases.
const std::vector<OptionsCase>& optionCases() {
    static const std::vector<OptionsCase> cases = {
        {"", [](O&) {}},
        {"location=no,toolbarposition=top,closebuttoncaption=Done",
         [](O& o) {
             o.location = false;
             o.toolbarposition = "top";
             o.closebuttoncaption = "Done";
         }},
        // Keys in any case; values keep theirs and are never trimmed.
        {"LOCATION=NO,ToolbarPosition=Top",
         [](O& o) {
             o.location = false;
             o.toolbarposition = "Top";
         }},
        {"closebuttoncaption= Close ", [](O& o) { o.closebuttoncaption = " Close "; }},
        {"closebuttoncaption=Schließen ✕", [](O& o) { o.closebuttoncaption = "Schließen ✕"; }},
        // Pieces that do not split into exactly two parts, unknown keys and empty pieces are skipped.
        {"a=b=c,location=no", [](O& o) { o.location = false; }},
        {"location=no=yes,toolbar", [](O&) {}},
        {",,hidden=yes,,bogus=1,", [](O& o) { o.hidden = true; }},
        // Numbers: non-zero is true; a text option keeps the digits as given.
        {"hidden=1,toolbar=0,location=0.0,hidespinner=-2.5",
         [](O& o) {
             o.hidden = true;
             o.toolbar = false;
             // 0.0 reads as zero and gives false.
             o.location = false;
             // -2.5 is non-zero and gives true.
             o.hidespinner = true;
         }},
        {"closebuttoncaption=1.50", [](O& o) { o.closebuttoncaption = "1.50"; }},
        {"hidden= 1", [](O&) {}}, // not a number with space around it, nor yes or no
        {"hidden=YES,cleardata=True", [](O& o) { o.hidden = true; }},
        // Later pieces win.
        {"hidden=yes,hidden=no", [](O&) {}},
        // beforeload: text as given; a number, yes or no all make it "yes".
        {"beforeload=get", [](O& o) { o.beforeload = "get"; }},
        {"beforeload=GET", [](O& o) { o.beforeload = "GET"; }},
        {"beforeload=no", [](O& o) { o.beforeload = "yes"; }},
        {"beforeload=0", [](O& o) { o.beforeload = "yes"; }},
        {"beforeload=", [](O& o) { o.beforeload = ""; }},
        {"presentationstyle=PageSheet,transitionstyle=crossdissolve,toolbarcolor=#ff0000",
         [](O& o) {
             o.presentationstyle = "PageSheet";
             o.transitionstyle = "crossdissolve";
             o.toolbarcolor = "#ff0000";
         }},
    };
    return cases;
}

TEST(InAppBrowserOptions, ParseAsWritten) {
    checkOptions(optionCases());
}

TEST(InAppBrowserOptions, NumbersReadAlikeInACommaDecimalLocale) {
    // For this scope the process switches to a locale whose decimal separator is a comma. The
    // whole table must still parse the same, which shows that number reading does not follow the
    // locale.
    testing::ScopedCommaDecimalLocale locale;
    // Machines without such a locale skip the test rather than fail it.
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale";
    checkOptions(optionCases());
    // "0,5" is no number anywhere: text, so a boolean keeps its default.
    checkOptions({{"hidden=0,5", [](O&) {}}, {"hidden=0.5", [](O& o) { o.hidden = true; }}});
}

TEST(InAppBrowserScripts, BridgeAndWrappersByteForByte) {
    // The bridge defines _vlmMessageHandler once per window; it posts {d, id} to the velmora_iab
    // message handler, and the wrappers below call it.
    EXPECT_EQ(iab::bridgeScript(),
              "(function(w){if(!w._vlmMessageHandler) {w._vlmMessageHandler = function(id,d){"
              "w.webkit.messageHandlers.velmora_iab.postMessage({d:d, id:id});}}})(window)");
    struct Case {
        iab::Injection kind;
        std::optional<std::string> callbackId;
        std::optional<std::string> wrapper;
    };
    // %@ marks where the quoted source goes. ScriptCode is wrapped only when it has a callback id
    // other than INVALID. Style code is wrapped without one. A file wrapper adds an onload that
    // reports the id only when an id is given.
    const Case cases[] = {
        {iab::Injection::ScriptCode, "IAB7", "_vlmMessageHandler('IAB7',JSON.stringify([eval(%@)]));"},
        {iab::Injection::ScriptCode, "INVALID", std::nullopt},
        {iab::Injection::ScriptCode, std::nullopt, std::nullopt},
        {iab::Injection::ScriptFile, "IAB8",
         "(function(d) { var c = d.createElement('script'); c.src = %@; c.onload = function() { "
         "_vlmMessageHandler('IAB8'); }; d.body.appendChild(c); })(document)"},
        {iab::Injection::StyleCode, std::nullopt,
         "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; d.body.appendChild(c); "
         "})(document)"},
        {iab::Injection::StyleFile, std::nullopt,
         "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = "
         "%@; "
         "d.body.appendChild(c); })(document)"},
        {iab::Injection::StyleFile, "IAB9",
         "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = "
         "%@; "
         "c.onload = function() { _vlmMessageHandler('IAB9'); }; d.body.appendChild(c); })(document)"},
    };
    // On failure the callback id is printed, or "(none)".
    for (const auto& c : cases)
        EXPECT_EQ(iab::wrapperFor(c.kind, c.callbackId), c.wrapper) << c.callbackId.value_or("(none)");
}

TEST(InAppBrowserScripts, SourcesBecomeOneStringLiteral) {
    const std::optional<std::string> wrapper = "x(%@);";
    struct Case {
        const char* source;
        const char* script;
    };
    const Case cases[] = {
        {"a'b\"c", R"(x("a'b\"c");)"},
        {"back\\slash", R"(x("back\\slash");)"},
        {"</script><b>", R"(x("</script><b>");)"},
        {"line\u2028sep\nnew", R"(x("line\u2028sep\nnew");)"},
        {"%@ stays", R"(x("%@ stays");)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iab::wrappedSource(wrapper, c.source), c.script) << c.source;
    // Without a wrapper, the source passes through unchanged.
    EXPECT_EQ(iab::wrappedSource(std::nullopt, "1+1"), "1+1");
}

TEST(InAppBrowserToolbar, ItemsInTheFourOrders) {
    using K = BrowserToolbarItemKind;
    BrowserToolbarItem close{K::Close, "Done", {}, true, 0};
    BrowserToolbarItem back{K::Back, "◄", {}, false, 0};
    BrowserToolbarItem forward{K::Forward, "►", {}, false, 0};
    struct Case {
        bool hide;
        bool leftToRight;
        std::vector<K> kinds;
        std::size_t closeIndex; // where a caption puts its button
    };
    // hide drops back, forward and the fixed space between them. leftToRight puts close last, so
    // the flexible space always separates close from the rest.
    const Case cases[] = {
        {false, false, {K::Close, K::FlexibleSpace, K::Back, K::FixedSpace, K::Forward}, 0},
        {false, true, {K::Back, K::FixedSpace, K::Forward, K::FlexibleSpace, K::Close}, 4},
        {true, false, {K::Close, K::FlexibleSpace}, 0},
        {true, true, {K::FlexibleSpace, K::Close}, 1},
    };
    for (const auto& c : cases) {
        auto items = browserToolbarItems(c.hide, c.leftToRight, close, back, forward);
        std::vector<K> kinds;
        for (const auto& item : items)
            kinds.push_back(item.kind);
        EXPECT_EQ(kinds, c.kinds) << c.hide << c.leftToRight;
        EXPECT_EQ(items[c.closeIndex].kind, K::Close);
        for (const auto& item : items)
            if (item.kind == K::FixedSpace) {
                // Every fixed space is 20 points wide, in every order.
                EXPECT_EQ(item.width, 20);
            }
    }
}

TEST(InAppBrowserToolbar, CloseButtonTint) {
    const Rgba blue{60 / 255.0, 136 / 255.0, 230 / 255.0, 1};
    // With no colour the tint is the default blue, and the same colour written as #3C88E6 compares
    // equal to it.
    EXPECT_EQ(closeButtonTint(std::nullopt), blue);
    EXPECT_EQ(closeButtonTint("#3C88E6"), blue);
    EXPECT_EQ(closeButtonTint("#ff0000"), (Rgba{1, 0, 0, 1}));
    // Only a # followed by exactly six hex digits is a colour; anything else, including empty
    // text, gives no tint.
    for (const char* malformed : {"red", "#12345", "#1234567", "#gg0000", "", "3C88E6"})
        EXPECT_EQ(closeButtonTint(malformed), std::nullopt) << malformed;
}

TEST(InAppBrowserLayout, FramesTileTheView) {
    const ViewBounds bounds{320, 480};
    struct Case {
        BrowserBars bars;
        Rect webView;
        Rect toolbar;
        Rect label;
    };
    // Each row gives {toolbar, toolbarAtTop, locationBar}. For 320x480 with a bottom toolbar and a
    // label, the toolbar is 44 high at y=436 and the label is 21 high at y=415 with a 5-point
    // inset. That leaves the web view 415 high, and 415+44+21=480. A top toolbar moves the web
    // view to y=44 and the label to y=459.
    const Case cases[] = {
        {{true, false, true}, {0, 0, 320, 415}, {0, 436, 320, 44}, {5, 415, 315, 21}},
        {{true, false, false}, {0, 0, 320, 436}, {0, 436, 320, 44}, {}},
        {{true, true, true}, {0, 44, 320, 415}, {0, 0, 320, 44}, {5, 459, 315, 21}},
        {{true, true, false}, {0, 44, 320, 436}, {0, 0, 320, 44}, {}},
        {{false, true, true}, {0, 0, 320, 459}, {}, {5, 459, 315, 21}},
        {{false, false, true}, {0, 0, 320, 459}, {}, {5, 459, 315, 21}},
        {{false, false, false}, {0, 0, 320, 480}, {}, {}},
    };
    for (const auto& c : cases) {
        // The web view gets whatever height the bars leave. For a 30-high view, bars of 44+21=65
        // points leave nothing, and the height is clamped to 0.
        BrowserLayout layout = browserLayout(bounds, c.bars);
        SCOPED_TRACE(::testing::Message() << c.bars.toolbar << c.bars.toolbarAtTop << c.bars.locationBar);
        EXPECT_EQ(layout.webView, c.webView) << layout.webView.text();
        EXPECT_EQ(layout.toolbar, c.toolbar) << layout.toolbar.text();
        EXPECT_EQ(layout.addressLabel, c.label) << layout.addressLabel.text();
        // Every point of the height belongs to exactly one of them.
        EXPECT_EQ(layout.webView.height + layout.toolbar.height + layout.addressLabel.height, bounds.height);
    }
    // A view smaller than its bars leaves the web view empty, never negative.
    EXPECT_EQ(browserLayout({100, 30}, {true, true, true}).webView.height, 0);
    // text() gives the {{x, y}, {width, height}} form that the plugin writes to its log.
    EXPECT_EQ((Rect{0, 44, 320, 415}).text(), "{{0, 44}, {320, 415}}");
}

} // namespace
} // namespace tessarin
