/*
 * Drives the SocialSharing and QRNEmailComposer plugins through a TestHost, with a
 * ScriptedSharePresenter and RecordingOpener installed as the platform's presenter and URL opener.
 * Commands sent with send answer later under their callback id, while call returns an answer given
 * at once. Tests answer the queued sheets, menus and drafts by hand, then pump the run loop until
 * the host records the answers. Each test gets fresh SharingFolders with AppContainer rooted at
 * its container, and every test shares a Pictures folder under a fake HOME that TearDown empties.
 */
#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/SharePresenter.h"
#include "platform/UrlOpener.h"
#include "plugins/sharing/email/QRNEmailComposer.h"
#include "plugins/sharing/socialsharing/SocialSharing.h"
#include "tests/plugins/sharing/SharingFixture.h"
#include "tests/plugins/storage/PluginAnswers.h"
#include "values/Base64.h"

#include <deque>
#include <gtest/gtest.h>
#include <set>

namespace tessarin {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::SharingFolders;
using testing::TestHost;

// Sheets, menus and drafts wait here until the test answers them, oldest first.
class ScriptedSharePresenter : public SharePresenter {
public:
    // Each request is queued with its completion callback and stays open until a test calls done,
    // so tests choose the order and timing of answers.
    void presentShareSheet(ShareSheetRequest request, std::function<void(ShareSheetOutcome)> done) override {
        sheets.push_back({std::move(request), std::move(done)});
    }
    void presentOpenWith(SharedFile file, std::function<void(std::string)> done) override {
        menus.push_back({std::move(file), std::move(done)});
    }
    void composeMail(MailDraft draft, std::function<void(bool)> done) override {
        drafts.push_back({std::move(draft), std::move(done)});
    }
    // Reports the mail flag, which lets cases turn the mail channel on or off.
    bool canSendMail() override { return mail; }
    void copyText(const std::string& text) override { clipboard = text; }
    void showNotice(const std::string& text, double) override { notices.push_back(text); }

    // Pairs a request with the callback that answers it; the three deques below keep them oldest
    // first.
    template <typename Request, typename Done> struct Pending {
        Request request;
        Done done;
    };
    std::deque<Pending<ShareSheetRequest, std::function<void(ShareSheetOutcome)>>> sheets;
    std::deque<Pending<SharedFile, std::function<void(std::string)>>> menus;
    std::deque<Pending<MailDraft, std::function<void(bool)>>> drafts;
    bool mail = true;
    std::string clipboard;
    std::vector<std::string> notices;
};

class RecordingOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    // Checks the text before the first colon, so "sms:+1" checks "sms"; a URL with no colon is
    // checked whole, because find gives npos.
    bool canOpenURL(const std::string& url) override {
        return schemes.count(url.substr(0, url.find(':'))) > 0;
    }
    // The default set of openable schemes; cases narrow it to make channels unavailable.
    std::set<std::string> schemes{"https", "sms", "whatsapp", "mailto"};
    std::vector<std::string> opened;
};

class SharingPluginsTest : public ::testing::Test {
protected:
    // A static SharingFolders lives until the process exits, so the fake home stays valid for the
    // whole suite and saved pictures never reach the real home.
    static void SetUpTestSuite() {
        // The Pictures folder of a home of the test's own (read once by GLib, so set before any use).
        static SharingFolders home;
        fs::create_directories(home.root / "home" / "Pictures");
        setenv("HOME", (home.root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.root / "home" / ".config").c_str(), 1);
        pictures = home.root / "home" / "Pictures";
    }
    void SetUp() override {
        auto png = base64::decode(testing::kTinyPngBase64);
        pngBytes.assign(png->begin(), png->end());
        folders.write(folders.bundle / "www" / "pic.png", pngBytes);
        // Staging happens under this container's tmp folder, which is where stagedFolders counts.
        AppContainer::setRoot(folders.container);
        SharePresenter::install(presenter);
        UrlOpener::install(opener);
        // The bundle info excludes the copy activity, which every share sheet must pass on as
        // excludedActivities.
        Dict info{{"CFBundleIdentifier", "org.example.share"},
                  {"SocialSharingExcludeActivities", Array{std::string(activity::kCopy)}}};
        host = TestHost::make(false, Bundle(folders.bundle, std::move(info)));
        host->addPlugin<SocialSharing>("SocialSharing", "SocialSharing");
        host->addPlugin<QRNEmailComposer>("EmailComposer", "QRNEmailComposer");
    }
    // The host is dropped before the presenter and opener are uninstalled. Pictures is emptied
    // because every test shares it.
    void TearDown() override {
        host.reset();
        SharePresenter::install(nullptr);
        UrlOpener::install(nullptr);
        for (const auto& entry : fs::directory_iterator(pictures))
            fs::remove(entry);
    }

    std::optional<Answer> call(const std::string& action, Array arguments,
                               const std::string& service = "SocialSharing") {
        return testing::call(*host, service, action, arguments);
    }
    std::string send(const std::string& action, Array arguments,
                     const std::string& service = "SocialSharing") {
        // Each send gets a fresh id ("cb1", "cb2", ...), returned so answersTo can pick out that
        // command's answers.
        std::string id = "cb" + std::to_string(++nextId);
        testing::sendCommand(*host, id, service, action, arguments);
        return id;
    }
    // Pumps the run loop until the condition holds or 10 seconds pass.
    bool waitFor(const std::function<bool()>& condition) { return runloop::runUntil(condition, 10); }
    std::vector<Answer> answersTo(const std::string& id) { return testing::answersTo(*host, id); }
    // Counts the "share-" folders under container/tmp, one for each share whose staged files still
    // exist.
    std::size_t stagedFolders() {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folders.container / "tmp"))
            count += entry.path().filename().string().starts_with("share-");
        return count;
    }

    static inline fs::path pictures;
    SharingFolders folders;
    std::string pngBytes;
    std::shared_ptr<ScriptedSharePresenter> presenter = std::make_shared<ScriptedSharePresenter>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<TestHost> host;
    int nextId = 0;
};

// Characters a URL cannot hold are percent-encoded as UTF-8 (ä becomes %C3%A4), and a lone % is
// kept. Of several # marks only the first stays; later ones become %23.
TEST(SSURLEncodedStringTest, EscapesWhatAUrlCannotHoldAndLaterHashMarks) {
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"a#b#c", "a#b%23c"},
        {"https://x.example/a b", "https://x.example/a%20b"},
        {"https://x.example/?q=1&r=\u00e4#top", "https://x.example/?q=1&r=%C3%A4#top"},
        {"100%", "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SSURLEncodedString(c.text), c.escaped);
}

TEST_F(SharingPluginsTest, EachSheetAnswersItsOwnCommandWithItsItems) {
    LogCapture log;
    // The first share's files take longer to resolve than the second's (none): its sheet still comes first.
    std::string big = "data:application/octet-stream;df:big.bin;base64," + std::string(4 << 20, 'A');
    std::string first =
        send("share", Array{"Hello", "Subject", Array{"www/pic.png", Value(), "www/none.png", big},
                            "https://x.example/a b", "10,20,30,40"});
    std::string second =
        send("shareWithOptions", Array{Dict{{"message", "Two"}, {"iPadCoordinates", "1,2,3"}}});
    ASSERT_TRUE(waitFor([&] { return presenter->sheets.size() == 2; }));
    // Of the four references, the null one and the missing www/none.png are dropped, leaving the
    // PNG and big.bin. "10,20,30,40" becomes an anchor of width 30, while the second share's three
    // numbers give no anchor.
    const ShareSheetRequest& sheet = presenter->sheets[0].request;
    EXPECT_EQ(sheet.text, "Hello");
    EXPECT_EQ(sheet.subject, "Subject");
    EXPECT_EQ(sheet.url, "https://x.example/a%20b");
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_TRUE(sheet.files[0].isImage);
    EXPECT_EQ(sheet.files[1].name, "big.bin");
    ASSERT_TRUE(sheet.anchor);
    EXPECT_EQ(sheet.anchor->width, 30);
    EXPECT_TRUE(log.contains("test 10"));
    EXPECT_EQ(sheet.excludedActivities, std::vector<std::string>{std::string(activity::kCopy)});
    EXPECT_FALSE(presenter->sheets[1].request.anchor);
    // Both shares hold a staged folder while their sheets are open.
    EXPECT_EQ(stagedFolders(), 2u);

    // The second sheet's dismissal answers the second command, not the first.
    presenter->sheets[1].done({false, ""});
    // A completed share answers plain true; a dismissed one answers a dictionary with completed
    // false and an empty app.
    presenter->sheets[0].done({true, "org.gnome.Loupe.desktop"});
    ASSERT_TRUE(waitFor([&] { return answersTo(first).size() && answersTo(second).size(); }));
    EXPECT_EQ(answersTo(first)[0].message, Value(true));
    EXPECT_EQ(answersTo(second)[0].message, Value(Dict{{"completed", false}, {"app", ""}}));
    EXPECT_EQ(stagedFolders(), 1u); // the dismissed share's folder is gone, the handed-over one stays a while
}

// 300 shares alternate a bundled PNG and a data: file, and their sheets must queue in send order.
// Every third one (i % 3 == 0) is completed, each id gets exactly one answer with its own
// completed flag, and only the 100 completed shares keep a staged folder.
TEST_F(SharingPluginsTest, HundredsOfQueuedSharesEachGetTheirOwnAnswerOnce) {
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i)
        ids.push_back(
            send("shareWithOptions", Array{Dict{{"message", std::to_string(i)},
                                                {"files", Array{i % 2 ? "www/pic.png" : "data:,x"}}}}));
    ASSERT_TRUE(waitFor([&] { return presenter->sheets.size() == ids.size(); }));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(presenter->sheets[i].request.text, std::to_string(i));
        presenter->sheets[i].done({i % 3 == 0, i % 3 == 0 ? "viewer.desktop" : ""});
    }
    // Waits until the host holds 300 answers in all, then checks that each id has exactly one.
    ASSERT_TRUE(waitFor([&] { return testing::answersOf(*host).size() == ids.size(); }));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto answers = answersTo(ids[i]);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].message.find("completed")->asBool(), i % 3 == 0);
    }
    EXPECT_EQ(stagedFolders(), ids.size() / 3); // the dismissed shares' folders are gone at once
}

// Only https can be opened here. Rows with an error must be answered at once with that text. The
// row with an empty error only checks that a single text reference is taken as a list of one, so
// no answer is awaited. The rest fail on an unavailable channel, no usable image, a non-list of
// files, or a non-text recipient.
TEST_F(SharingPluginsTest, WrongArgumentsAndUnavailableChannelsAnswerAtOnce) {
    opener->schemes = {"https"};
    struct Case {
        std::string action;
        Array arguments;
        std::string error;
    } cases[] = {
        {"share", Array{Dict{}}, "message must be text"},
        {"shareWithOptions", Array{"text"}, "options must be a dictionary"},
        {"share", Array{"m", Value(), "www/pic.png"}, ""}, // one reference as text is a list of one
        {"shareVia", Array{"m", Value(), Value(), Value(), "com.apple.social.sinaweibo"}, "not available"},
        {"shareVia", Array{"m"}, "not available"},
        {"shareViaInstagram", Array{"caption", Value(), Array{}}, "no valid image was passed"},
        {"shareViaSMS", Array{Dict{{"message", "x"}}, "123"}, "not available"},
        {"saveToPhotoAlbum", Array{Array{Value(), Value()}}, "no valid image was passed"},
        {"saveToPhotoAlbum", Array{Dict{}}, "files must be a list of file references"},
        {"shareViaEmail", Array{"b", "s", 5}, "toArray must be a list of texts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + json::toJson(Value(c.arguments)));
        if (c.error.empty()) {
            send(c.action, c.arguments);
            continue;
        }
        auto answer = call(c.action, c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, ERROR);
        EXPECT_EQ(answer->message, Value(c.error));
    }
}

// The channel name is read at index 4 in any case. A channel is usable through its own scheme or,
// lacking it, through an https web page. SMS needs the sms scheme and email depends only on
// canSendMail. The photo channel is refused here, and of the two service names only one falls back
// to the web.
TEST_F(SharingPluginsTest, CanShareViaReadsArgumentFourAndProbesHandlers) {
    struct Case {
        std::set<std::string> schemes;
        bool mail;
        std::string via;
        bool usable;
    } cases[] = {
        {{"whatsapp"}, false, "WhatsApp", true},
        {{"https"}, false, "whatsapp", true}, // the web page stands in
        {{}, false, "whatsapp", false},
        {{"sms"}, false, "SMS", true},
        {{}, true, "email", true},
        {{"https"}, false, "email", false},
        {{"https"}, false, "instagram", false},
        {{"https"}, false, "com.apple.social.twitter", true},
        {{"https"}, false, "com.apple.social.sinaweibo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        opener->schemes = c.schemes;
        presenter->mail = c.mail;
        auto answer = call("canShareVia", Array{Value(), Value(), Value(), Value(), c.via});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.usable ? OK : ERROR);
    }
}

// Every value put into a channel URL is percent-encoded, including &, =, #, + and the whole link,
// so no value can add query fields. The https fallback keeps only the phone number's digits. SMS
// joins recipients without spaces and puts the subject on a line above the message (%0A). In the
// last row the link's second # was already %23, so it ends as %2523.
TEST_F(SharingPluginsTest, ChannelUrlsEscapeEveryValue) {
    struct Case {
        std::set<std::string> schemes;
        std::string action;
        Array arguments;
        std::string url;
    } cases[] = {
        {{"whatsapp", "https"},
         "shareViaWhatsApp",
         Array{"Hi & =#+", Value(), Value(), "https://x.example/?a=1&b=2", "a&b", "+1 555"},
         "whatsapp://"
         "send?abid=a%26b&phone=%2B1%20555&text=Hi%20%26%20%3D%23%2B%20https%3A%2F%2Fx.example%2F%3Fa%3D1%"
         "26b%3D2"},
        {{"https"},
         "shareViaWhatsApp",
         Array{"Hi", Value(), Value(), Value(), Value(), "+1 (555) 12"},
         "https://wa.me/155512?text=Hi"},
        {{"sms", "https"},
         "shareViaSMS",
         Array{Dict{{"message", "a&b=c"}, {"subject", "S"}}, "+123, 456"},
         "sms:+123,456?body=S%0Aa%26b%3Dc"},
        {{"https"},
         "shareViaTwitter",
         Array{"t&x", Value(), Array{"www/pic.png"}, "https://l.example/#a#b"},
         "https://twitter.com/intent/tweet?text=t%26x&url=https%3A%2F%2Fl.example%2F%23a%2523b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        opener->schemes = c.schemes;
        opener->opened.clear();
        auto answer = call(c.action, c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, OK);
        ASSERT_EQ(opener->opened.size(), 1u);
        EXPECT_EQ(opener->opened[0], c.url);
    }
}

// Of four references only the two images are saved: the bundled PNG and the data: PNG. The user's
// existing pic.png is kept, and the copies take "pic 2.png" and "pic 3.png"; the text data URI
// adds no fourth file. No staged folder remains afterwards.
TEST_F(SharingPluginsTest, SaveToPhotoAlbumSavesEveryImageAndAnswersOnce) {
    std::string dataUri = "data:image/png;df:pic.png;base64," + std::string(testing::kTinyPngBase64);
    folders.write(pictures / "pic.png", "the user's picture");
    std::string id =
        send("saveToPhotoAlbum", Array{Array{"www/pic.png", Value(), dataUri, "data:text/plain,x"}});
    ASSERT_TRUE(waitFor([&] { return !answersTo(id).empty(); }));
    // Pumps the loop a further 0.2 seconds with a condition that never holds, so a late second
    // answer would be counted.
    runloop::runUntil([] { return false; }, 0.2);
    ASSERT_EQ(answersTo(id).size(), 1u);
    EXPECT_EQ(answersTo(id)[0].status, OK);
    EXPECT_EQ(SharingFolders::read(pictures / "pic.png"), "the user's picture");
    EXPECT_EQ(SharingFolders::read(pictures / "pic 2.png"), pngBytes);
    EXPECT_EQ(SharingFolders::read(pictures / "pic 3.png"), pngBytes);
    EXPECT_FALSE(fs::exists(pictures / "pic 4.png"));
    EXPECT_EQ(stagedFolders(), 0u);
}

TEST_F(SharingPluginsTest, MailDraftsCarryPlainTextAndNamedAttachments) {
    // One attachment that does not resolve refuses the whole mail at once: no draft is shown and
    // no staged folder is left.
    auto refused = call("shareViaEmail", Array{"b", "s", Array{"a@b.example"}, Value(), Value(),
                                               Array{"www/pic.png", "www/missing.pdf"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, Value("invalid attachment"));
    EXPECT_TRUE(presenter->drafts.empty());
    EXPECT_EQ(stagedFolders(), 0u);

    std::string id =
        send("shareViaEmail", Array{"<b>Hi</b> &amp; bye", "s", Array{"a@b.example"}, Value(), Value(),
                                    Array{"data:application/pdf;df:invoice.pdf;base64,SGk="}});
    ASSERT_TRUE(waitFor([&] { return !presenter->drafts.empty(); }));
    const MailDraft& draft = presenter->drafts[0].request;
    // The HTML body reaches the draft as plain text, with tags removed and &amp; decoded.
    EXPECT_EQ(draft.body, "Hi & bye");
    ASSERT_EQ(draft.attachments.size(), 1u);
    EXPECT_EQ(draft.attachments[0].name, "invoice.pdf");
    EXPECT_EQ(draft.attachments[0].mimeType, "application/pdf");
    // Sending the draft answers the command with true.
    presenter->drafts[0].done(true);
    ASSERT_TRUE(waitFor([&] { return !answersTo(id).empty(); }));
    EXPECT_EQ(answersTo(id)[0].message, Value(true));
}

TEST_F(SharingPluginsTest, ComposerOpensDraftsInTheMailProgramOrAsAnotherAppsUrl) {
    LogCapture log;
    Dict draft{{"app", "mailto"},
               {"to", Array{"a@b.example"}},
               {"subject", "S"},
               {"from", "me@b.example"},
               {"attachments", Array{"base64:report.pdf//SGk=", "file://pic.png", "/no/such/file",
                                     "data:application/pdf;base64," + std::string(100000, '*')}}};
    std::string id = send("open", Array{draft}, "EmailComposer");
    ASSERT_TRUE(waitFor([&] { return !presenter->drafts.empty(); }));
    const MailDraft& composed = presenter->drafts[0].request;
    ASSERT_EQ(composed.attachments.size(), 2u);
    EXPECT_EQ(composed.attachments[0].name, "report.pdf");
    EXPECT_EQ(composed.attachments[0].mimeType, "application/pdf");
    EXPECT_EQ(composed.attachments[1].name, "pic.png");
    EXPECT_TRUE(log.contains("File not found: /no/such/file"));
    // A broken data: URI is named by its beginning, not logged whole.
    EXPECT_TRUE(log.contains("File not found: data:application/pdf;base64,****"));
    EXPECT_FALSE(log.contains(std::string(1000, '*')));
    // A draft closed with done(false) still answers OK.
    presenter->drafts[0].done(false);
    ASSERT_TRUE(waitFor([&] { return !answersTo(id).empty(); }));
    EXPECT_EQ(answersTo(id)[0].status, OK);

    // Any other app gets "<app>://?to=..." with recipients joined by commas and the subject and
    // body percent-encoded, so "&cc=" in the subject cannot add a field. The attachments are
    // dropped, and a line about it is logged.
    auto other = call("open",
                      Array{Dict{{"app", "thunder"},
                                 {"to", Array{"a@b.example", "c@d.example"}},
                                 {"subject", "x&cc=evil@e.example"},
                                 {"body", "a b"},
                                 {"attachments", Array{"www/pic.png"}}}},
                      "EmailComposer");
    ASSERT_TRUE(other);
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0],
              "thunder://?to=a@b.example,c@d.example&subject=x%26cc%3Devil%40e.example&body=a%20b");
    EXPECT_TRUE(log.contains("The 'mailto' URI Scheme (RFC 2368) does not support attachments."));

    opener->schemes = {"mailto"};
    // client answers true with no argument when mailto can be opened, and false for a named client
    // whose scheme is missing.
    EXPECT_EQ(call("client", Array{}, "EmailComposer")->message, Value(true));
    EXPECT_EQ(call("client", Array{"googlegmail"}, "EmailComposer")->message, Value(false));
    EXPECT_EQ(call("account", Array{}, "EmailComposer")->message, Value(true));
}

// The caption is copied to the clipboard and an open-with menu is shown for the picture. Choosing
// an app answers OK and logs the chosen app's id.
TEST_F(SharingPluginsTest, OpenWithMenusAnswerWhenClosedAndLogTheChoice) {
    LogCapture log;
    std::string id = send("shareViaInstagram", Array{"caption", Value(), Array{"www/pic.png"}});
    ASSERT_TRUE(waitFor([&] { return !presenter->menus.empty(); }));
    EXPECT_EQ(presenter->clipboard, "caption");
    EXPECT_EQ(presenter->menus[0].request.name, "pic.png");
    presenter->menus[0].done("org.gnome.Loupe.desktop");
    ASSERT_TRUE(waitFor([&] { return !answersTo(id).empty(); }));
    EXPECT_EQ(answersTo(id)[0].status, OK);
    EXPECT_TRUE(log.contains("SocialSharing app selected: org.gnome.Loupe.desktop"));
}

} // namespace
} // namespace tessarin
