#pragma once
// The platform web view as the web view engines see it: loading, script evaluation, and the callbacks
// of a real web view (script messages, navigation, custom-scheme requests, dialogs, new windows). The
// shell's implementation wraps WebKitGTK (platform/gtk); host tests use a scripted one. Main thread.

#include "platform/Color.h"
#include "values/Value.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin {

// The platform's navigation types, with their platform values.
enum class NavigationType : int {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1,
};

struct NavigationAction {
    std::string url;
    NavigationType type = NavigationType::Other;
    // Whether the navigation loads the main document. WebKitGTK does not tell a frame's navigation from
    // the main frame's, so the shell's web view always reports true.
    bool mainFrame = true;
};

// A request of the bridge's own scheme, body included.
struct SchemeRequest {
    std::string url;
    std::string method;
    Bytes body;
    // The request's headers (filled for the services' schemes, which answer ranges).
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (any letter case), or nothing.
    std::optional<std::string> header(std::string_view name) const {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        for (const auto& [key, value] : headers)
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }))
                return value;
        return std::nullopt;
    }
};

// A stretch of an open regular file that the web view reads as it goes, never whole in memory. The
// descriptor is closed with the last copy; the web view reads through its own duplicate.
struct SchemeFileRange {
    std::shared_ptr<const int> fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The answer to one request of a custom scheme.
struct SchemeResponse {
    bool http = true; // false: a plain response carrying only the type and length (media)
    int status = 200;
    std::string mimeType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When not empty, the body is these bytes instead.
    Bytes bytes;
    // When set, the body is this file, mapped into memory instead of read.
    std::optional<std::filesystem::path> mappedFile;
    // When set, the body is streamed from this stretch of a file.
    std::optional<SchemeFileRange> streamedFile;
};

enum class ScriptDialogKind { Alert, Confirm, Prompt };

struct ScriptDialog {
    ScriptDialogKind kind = ScriptDialogKind::Alert;
    std::string message;
    std::string defaultText; // prompts only
};

struct ScriptDialogAnswer {
    bool confirmed = false;          // confirm: OK pressed
    std::optional<std::string> text; // prompt: the text, or nothing when cancelled (the page sees null)
};

class WebView;

// What the web view reports to its engine.
class WebViewClient {
public:
    virtual ~WebViewClient() = default;

    virtual void didReceiveScriptMessage(WebView& view, const std::string& handlerName, Value body) = 0;
    virtual void didStartProvisionalNavigation(WebView& view) = 0;
    // The main document began to arrive (the request was answered).
    virtual void didCommitNavigation(WebView&) {}
    virtual void didFinishNavigation(WebView& view) = 0;
    // `cancelled`: the load was superseded or stopped by a policy decision rather than failing.
    virtual void didFailNavigation(WebView& view, const std::string& errorDescription, bool cancelled) = 0;
    virtual void webContentProcessDidTerminate(WebView& view) = 0;
    // True lets the navigation go ahead.
    virtual bool decidePolicyForNavigationAction(WebView& view, const NavigationAction& action) = 0;
    // A request of the configured custom scheme; `respond` must be called exactly once.
    virtual void startSchemeTask(WebView& view, const std::string& url,
                                 std::function<void(SchemeResponse)> respond) = 0;
    // A request of the configuration's bridge scheme; `respond` must be called exactly once.
    virtual void startBridgeTask(WebView&, SchemeRequest, std::function<void(SchemeResponse)> respond) {
        SchemeResponse missing;
        missing.status = 404;
        respond(std::move(missing));
    }
    virtual void runScriptDialog(WebView& view, ScriptDialog dialog,
                                 std::function<void(ScriptDialogAnswer)> done) = 0;
    // A page asks for a new window. Returns the new view (which the client keeps) or nullptr to refuse.
    virtual WebView* createWebView(WebView& opener, const NavigationAction& action) = 0;
    // The page of `view` asked to close its window.
    virtual void webViewDidClose(WebView& view) = 0;
};

struct WebViewConfiguration {
    // Empty: no custom scheme (file mode).
    std::string customScheme;
    // The web content process pool, by name: views of one pool share content processes and custom-scheme
    // registrations. Empty: the default pool.
    std::string processPool;
    // Injected at document start into the main frame, in order.
    std::vector<std::string> documentStartScripts;
    std::vector<std::string> scriptMessageHandlers;
    // The bridge's own scheme (binary arguments and answers without base64); empty: none.
    std::string bridgeScheme;
    bool allowsInlineMediaPlayback = false;
    bool mediaPlaybackRequiresUserGesture = true;
    // False: the page's own viewport does not scroll (elements that scroll inside it still do).
    bool scrollEnabled = true;
    std::optional<std::string> customUserAgent;
    // Appended to the platform's default user agent with a space.
    std::optional<std::string> applicationNameForUserAgent;
};

class WebView {
public:
    using EvaluationHandler = std::function<void(OptionalValue value, std::optional<std::string> error)>;

    virtual ~WebView() = default;

    virtual void loadURL(const std::string& url) = 0;
    // A file URL, allowing the page to read the files of `readAccessDirectory`.
    virtual void loadFileURL(const std::string& url, const std::filesystem::path& readAccessDirectory) = 0;
    virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
    virtual void evaluateJavaScript(const std::string& script, EvaluationHandler completion) = 0;
    virtual std::string url() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual void reload() = 0;
    virtual void stopLoading() {}

    virtual void setHidden(bool hidden) = 0;
    virtual void setBackgroundColor(const Rgba& color) = 0;
    virtual void setMinimumFontSize(double points) = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool allow) = 0;
    virtual bool allowsBackForwardNavigationGestures() const = 0;
    // Takes long presses away from the content: presses held `minimumPressDuration` seconds do nothing,
    // and no context menu opens.
    virtual void suppressLongPress(double minimumPressDuration) = 0;
    // Whether file URLs can be loaded with read access to a directory.
    virtual bool canLoadFileURLs() const = 0;
    // Whether requests of the configuration's bridge scheme reach startBridgeTask.
    virtual bool servesBridgeScheme() const { return false; }
    // Adds `source` to the scripts run at document start in the main frame of every later document, and
    // runs it in the current document now (so it must leave a page it already ran in as it was). False
    // when the view cannot.
    virtual bool addDocumentStartScript(const std::string& source) {
        (void)source;
        return false;
    }
    // Opens the script message channel `name` (window.webkit.messageHandlers[name]) after creation; what
    // the page posts there reaches the client's didReceiveScriptMessage. Every frame of the view can post
    // to it. False when the view cannot or the name is taken.
    virtual bool addScriptMessageHandler(const std::string& name) {
        (void)name;
        return false;
    }

    // The toolkit's widget (a GtkWidget* in the shell).
    virtual void* nativeView() const = 0;
    // Saves what the view shows as a PNG.
    virtual void snapshot(const std::filesystem::path& png,
                          std::function<void(bool ok, std::string error)> done) = 0;
};

} // namespace tessarin
