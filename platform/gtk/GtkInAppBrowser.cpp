/*
 * Shows an in-app web browser as a layer widget parented to a host widget: a dimming backdrop,
 * then a card holding the web view, toolbar, address label and spinner, placed by browserLayout
 * and moved by a tick-driven transition. Each screen creates its own WebKit view on one lazily
 * created, process-wide web context and network session that keep data and cookies in the app
 * container. WebKit's policy, load, script message and script dialog signals are turned into
 * client calls, and load events are tracked to guess which frame a navigation belongs to and to
 * report refused downloads as failures. A website data store clears data and reads or deletes
 * cookies through the same session. Environment switches can press toolbar buttons or save a
 * window picture after a page finishes loading.
 */
#include "platform/gtk/GtkInAppBrowser.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/gtk/GtkHostView.h"
#include "platform/gtk/GtkWebKitView.h"
#include "values/NumberText.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessarin {
namespace {

// Length of present and dismiss transitions in seconds.
constexpr double kTransitionSeconds = 0.3;
// Minimum gap kept between a sheet card and each edge of the host.
constexpr double kSheetMargin = 40;
constexpr double kFormSheetWidth = 540;
constexpr double kFormSheetHeight = 620;
constexpr double kPageSheetWidth = 768;
constexpr double kSpinnerSize = 20;
constexpr Rgba kBarColor{0.08, 0.08, 0.08, 1};

// The browser's own web context and network session, made on first use.
struct BrowserSession {
    WebKitWebContext* context = nullptr;
    WebKitNetworkSession* session = nullptr;
};

BrowserSession& browserSession() {
    // Built once on first use and never freed, so the context and session live for the whole
    // process and are shared by every screen.
    static BrowserSession* instance = [] {
        auto* s = new BrowserSession();
        std::filesystem::path data = AppContainer::library() / "WebKit" / "InAppBrowser";
        std::filesystem::path cache = AppContainer::caches() / "WebKit" / "InAppBrowser";
        s->context = newBrowsingWebContext();
        s->session = webkit_network_session_new(data.c_str(), cache.c_str());
        std::filesystem::path cookieFile = data / "cookies.sqlite";
        // Cookies persist in an SQLite file inside the browser's data directory.
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(s->session),
                                                     cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // Nothing is written outside the container: downloads are refused before they start.
        return s;
    }();
    return *instance;
}

bool animationsEnabled() {
    // Animations are assumed on when no default GtkSettings exists.
    gboolean enabled = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

// One style provider per widget and purpose.
void setWidgetCss(GtkWidget* widget, const char* purpose, const std::string& css) {
    // The provider is stored on the widget under the purpose key, so purposes such as iab-tint and
    // iab-bar coexist and a repeat call replaces only its own CSS.
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), purpose));
    if (!provider) {
        provider = gtk_css_provider_new();
        // Priority one above setWidgetBackground's provider, so these rules take precedence where
        // both style a widget.
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        g_object_set_data_full(G_OBJECT(widget), purpose, provider, g_object_unref);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()));
}

std::string cssColor(const Rgba& color) {
    // Channels are rounded to the nearest integer, e.g. 0.08 gives 20.
    return fmt::format("rgba({},{},{},{:.3f})", static_cast<int>(std::lround(color.red * 255)),
                       static_cast<int>(std::lround(color.green * 255)),
                       static_cast<int>(std::lround(color.blue * 255)), color.alpha);
}

// These names form the buttons' widget names (iab-close and so on) and are what TESSARIN_IAB_PRESS
// entries are matched against.
const char* kindName(BrowserToolbarItemKind kind) {
    switch (kind) {
    case BrowserToolbarItemKind::Close:
        return "close";
    case BrowserToolbarItemKind::Back:
        return "back";
    case BrowserToolbarItemKind::Forward:
        return "forward";
    default:
        // Spaces and any kind not listed come out as space.
        return "space";
    }
}

// What `widget` shows now, drawn into a texture of its own (the view's buffers go with the view).
GdkTexture* pictureOf(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    // Needs a widget inside a realized native with a renderer and a positive size; otherwise
    // returns null. The caller owns the returned texture.
    if (!renderer || width <= 0 || height <= 0) return nullptr;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return nullptr;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    return texture;
}

void saveWindowPicture(GtkWidget* widget, const std::string& file) {
    // The picture is of the whole root window, not only the browser layer.
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget));
    GdkTexture* texture = window ? pictureOf(window) : nullptr;
    if (!texture) {
        logf("InAppBrowser: no window to take a picture of");
        return;
    }
    bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    logf("InAppBrowser: window picture {} {}", saved ? "saved to" : "not saved to", file);
}

class GtkInAppBrowserScreen;

} // namespace
} // namespace tessarin

// The layer: lays its children out itself (backdrop over everything, the card's parts by the bars'
// layout, moved by the running transition).
G_DECLARE_FINAL_TYPE(TessarinBrowserLayer, tessarin_browser_layer, TESSARIN, BROWSER_LAYER, GtkWidget)

struct _TessarinBrowserLayer {
    GtkWidget parent_instance;
    // owner is cleared by the screen's destructor so late allocations stop calling into it.
    tessarin::GtkInAppBrowserScreen* owner;
};

G_DEFINE_TYPE(TessarinBrowserLayer, tessarin_browser_layer, GTK_TYPE_WIDGET)

namespace tessarin {
namespace {

class GtkInAppBrowserScreen : public InAppBrowserScreen {
public:
    GtkInAppBrowserScreen(const BrowserWebSettings& settings, InAppBrowserScreenClient& client,
                          GtkWidget* host);
    ~GtkInAppBrowserScreen() override;

    ViewBounds bounds() const override;
    // Showing or hiding a bar only changes visibility; the new frames come from the reallocation
    // queued here.
    void setBars(const BrowserBars& bars) override {
        bars_ = bars;
        // Visibility of the toolbar and address label follows the bar flags directly.
        gtk_widget_set_visible(toolbar_, bars.toolbar);
        gtk_widget_set_visible(label_, bars.locationBar);
        gtk_widget_queue_allocate(layer_);
    }
    void setToolbarItems(std::vector<BrowserToolbarItem> items) override;
    void setToolbarStyle(std::optional<Rgba> barTint, bool translucent) override;
    void setAddressText(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    }
    void setSpinnerAnimating(bool animating) override {
        // The spinner is both hidden and stopped while not animating.
        gtk_widget_set_visible(spinner_, animating);
        gtk_spinner_set_spinning(GTK_SPINNER(spinner_), animating);
    }
    void loadURL(const std::string& url) override {
        if (view_) webkit_web_view_load_uri(view_, url.c_str());
    }
    void loadFileURL(const std::string& url) override {
        // File access from file URLs stays off: the page reads no other file with script.
        if (view_) webkit_web_view_load_uri(view_, url.c_str());
    }
    void stopLoading() override {
        if (view_) webkit_web_view_stop_loading(view_);
    }
    // Once the page is released, evaluation completes at once with an error instead of running.
    void evaluateJavaScript(const std::string& script, WebView::EvaluationHandler completion) override {
        if (view_)
            evaluateInWebKitView(view_, script, std::move(completion));
        else if (completion)
            completion(std::nullopt, std::string("The page was closed"));
    }
    std::string url() const override {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri ? uri : "";
    }
    bool canGoBack() const override { return view_ && webkit_web_view_can_go_back(view_); }
    bool canGoForward() const override { return view_ && webkit_web_view_can_go_forward(view_); }
    void goBack() override {
        if (view_) webkit_web_view_go_back(view_);
    }
    void goForward() override {
        if (view_) webkit_web_view_go_forward(view_);
    }
    void present(BrowserPresentation presentation, BrowserTransition transition, bool animated) override;
    void dismiss(bool animated) override;
    bool isPresented() const override { return presented_; }
    // Keeps a still picture of the page in the card while the view goes away.
    void releasePage() override { releaseView(true); }

    // From the layer widget and the signal handlers.
    void allocate(int width, int height);
    InAppBrowserScreenClient& client() { return client_; }
    bool decideNavigation(WebKitNavigationAction* action, bool newWindow);
    bool decideResponse(WebKitResponsePolicyDecision* decision);
    void loadChanged(WebKitLoadEvent event);
    void loadFailed(WebKitLoadEvent event, const char* uri, GError* error);
    void backdropClicked();

private:
    Rect cardRect(double width, double height) const;
    void startTransition(bool in);
    bool transitionStep();
    void finishTransition();
    void scheduleTestSwitches();
    void releaseView(bool keepPicture);

    InAppBrowserScreenClient& client_;
    GtkWidget* host_ = nullptr;
    GtkWidget* layer_ = nullptr;
    GtkWidget* backdrop_ = nullptr;
    GtkWidget* toolbar_ = nullptr;
    GtkWidget* label_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The page's last picture in the view's place once the page is released.
    GtkWidget* picture_ = nullptr;
    std::vector<std::pair<BrowserToolbarItemKind, GtkWidget*>> buttons_;
    BrowserBars bars_;
    // FullScreen fills the host; the sheet kinds size a centred card in cardRect.
    BrowserPresentation presentation_ = BrowserPresentation::FullScreen;
    BrowserTransition transition_ = BrowserTransition::CoverVertical;
    bool presented_ = false;
    bool transitionIn_ = true;
    double transitionStart_ = 0;
    double progress_ = 1; // 1: fully in place
    guint tick_ = 0;
    // Main-frame load state, to tell a frame's navigation from the page's (WebKitGTK does not say).
    bool mainLoadCommitted_ = false;
    bool mainLoadFinished_ = true;
    std::string requestedURL_;
    // A response refused because it would be a download; its failure is reported, not swallowed.
    bool refusedDownload_ = false;
    bool loadFailed_ = false;
    // Shared with posted tasks and timers, which check it so they do nothing after this screen is
    // destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Signal user data is always the screen, connected with this in the constructor.
GtkInAppBrowserScreen* ownerOf(gpointer user) {
    return static_cast<GtkInAppBrowserScreen*>(user);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer user) {
    auto* self = ownerOf(user);
    bool allow = true;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Navigation and new-window decisions go through decideNavigation, responses through
        // decideResponse.
        allow = self->decideNavigation(webkit_navigation_policy_decision_get_navigation_action(
                                           WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        allow = self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        break;
    default:
        // Returning FALSE leaves other decision types to WebKit's default handling.
        return FALSE;
    }
    if (allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    // TRUE tells WebKit the decision was made here.
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer user) {
    // window.open: the page stays in this view and the new window's URL loads here.
    ownerOf(user)->decideNavigation(action, true);
    // Returning null means WebKit creates no new view; the client still sees the navigation with
    // newWindow set, and its verdict is not used here.
    return nullptr;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
    ownerOf(user)->loadChanged(event);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer user) {
    ownerOf(user)->loadFailed(event, uri, error);
    return TRUE; // no error page: the address label says "Load Error"
}

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer user) {
    OptionalValue body = valueFromJSC(value);
    // Messages from every registered handler reach the client under this one name; a body that
    // cannot be converted becomes an empty Value.
    ownerOf(user)->client().didReceiveScriptMessage("velmora_iab", body ? std::move(*body) : Value());
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user) {
    ScriptDialog request;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        request.kind = ScriptDialogKind::Alert;
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        request.kind = ScriptDialogKind::Confirm;
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        request.kind = ScriptDialogKind::Prompt;
        request.defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        break;
    default:
        // Other dialog types are left to WebKit's own handling.
        return FALSE;
    }
    request.message = webkit_script_dialog_get_message(dialog);
    // An answer given at once (a hidden browser's) completes the dialog when the handler returns; only a
    // later one keeps a reference and closes it.
    auto inside = std::make_shared<bool>(true);
    auto answered = std::make_shared<bool>(false);
    ScriptDialogKind kind = request.kind;
    ownerOf(user)->client().runScriptDialog(
        std::move(request), [dialog, kind, inside, answered](ScriptDialogAnswer answer) {
            *answered = true;
            if (kind == ScriptDialogKind::Confirm)
                webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
            if (kind == ScriptDialogKind::Prompt && answer.text)
                webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
            if (*inside) return;
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    *inside = false;
    if (!*answered) webkit_script_dialog_ref(dialog);
    // Returning TRUE marks the dialog as handled, so WebKit shows none of its own.
    return TRUE;
}

GtkInAppBrowserScreen::GtkInAppBrowserScreen(const BrowserWebSettings& settings,
                                             InAppBrowserScreenClient& client, GtkWidget* host)
    : client_(client)
    , host_(host) {
    // Creating the first screen also creates the shared context and session.
    BrowserSession& session = browserSession();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& name : settings.scriptMessageHandlers) {
        // Handlers are registered in the default script world; each gets its own detailed signal
        // connection.
        webkit_user_content_manager_register_script_message_handler(content, name.c_str(), nullptr);
        g_signal_connect(content, ("script-message-received::" + name).c_str(), G_CALLBACK(onScriptMessage),
                         this);
    }
    WebKitSettings* web = webkit_settings_new();
    webkit_settings_set_media_playback_allows_inline(web, settings.allowsInlineMediaPlayback);
    webkit_settings_set_media_playback_requires_user_gesture(web, settings.mediaPlaybackRequiresUserAction);
    // Pages may open windows without a gesture; those requests reach onCreate.
    webkit_settings_set_javascript_can_open_windows_automatically(web, TRUE);
    // A custom agent replaces WebKit's; otherwise an application name is appended to the default
    // agent after a space.
    if (settings.customUserAgent) {
        webkit_settings_set_user_agent(web, settings.customUserAgent->c_str());
    } else if (settings.applicationNameForUserAgent) {
        std::string agent =
            std::string(webkit_settings_get_user_agent(web)) + " " + *settings.applicationNameForUserAgent;
        webkit_settings_set_user_agent(web, agent.c_str());
    }
    // The inspector is enabled only when the TESSARIN_INSPECTOR environment variable is set.
    if (g_getenv("TESSARIN_INSPECTOR")) webkit_settings_set_enable_developer_extras(web, TRUE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context,
                                         "network-session", session.session, "user-content-manager", content,
                                         "settings", web, nullptr));
    // The view keeps its own references, so the local ones are dropped.
    g_object_unref(content);
    g_object_unref(web);
    GdkRGBA white{1, 1, 1, 1};
    webkit_web_view_set_background_color(view_, &white);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);

    auto* layer = TESSARIN_BROWSER_LAYER(g_object_new(tessarin_browser_layer_get_type(), nullptr));
    layer->owner = this;
    // Sinking the layer's floating reference makes this screen its owner until the destructor
    // unrefs it.
    layer_ = GTK_WIDGET(g_object_ref_sink(layer));
    gtk_widget_set_name(layer_, "iab-layer");

    backdrop_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(backdrop_, "iab-backdrop");
    // A 40% black backdrop dims the host behind sheet cards.
    setWidgetBackground(backdrop_, Rgba{0, 0, 0, 0.4});
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer user) {
                         ownerOf(user)->backdropClicked();
                     }),
                     this);
    gtk_widget_add_controller(backdrop_, GTK_EVENT_CONTROLLER(click));
    // Children are parented in drawing order: backdrop, web view, toolbar, address label, spinner.
    gtk_widget_set_parent(backdrop_, layer_);

    gtk_widget_set_parent(GTK_WIDGET(view_), layer_);

    toolbar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(toolbar_, "iab-toolbar");
    gtk_widget_set_parent(toolbar_, layer_);

    label_ = gtk_label_new("");
    gtk_widget_set_name(label_, "iab-address");
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label_), TRUE);
    setWidgetCss(
        label_, "iab-label",
        fmt::format("label {{ color: white; background-color: {}; font-size: 12px; padding: 0 0 0 5px; "
                    "min-height: 0; }}",
                    cssColor(kBarColor)));
    gtk_widget_set_parent(label_, layer_);

    spinner_ = gtk_spinner_new();
    // The spinner ignores input, so clicks reach the page beneath it.
    gtk_widget_set_can_target(spinner_, FALSE);
    gtk_widget_set_visible(spinner_, FALSE);
    gtk_widget_set_parent(spinner_, layer_);

    // Starts with the default dark, translucent toolbar until the client styles it.
    setToolbarStyle(std::nullopt, true);
    // Not on screen until presented, but already loading: a hidden browser still loads and runs scripts.
    gtk_widget_set_visible(layer_, FALSE);
    if (host_) {
        // The host is referenced so it outlives the layer parented to it.
        g_object_ref(host_);
        gtk_widget_set_parent(layer_, host_);
    }
}

GtkInAppBrowserScreen::~GtkInAppBrowserScreen() {
    *alive_ = false;
    // Stops the transition tick before the layer and owner pointer go away.
    if (tick_) gtk_widget_remove_tick_callback(layer_, tick_);
    // No picture is kept because the layer is about to be destroyed.
    releaseView(false);
    TESSARIN_BROWSER_LAYER(layer_)->owner = nullptr;
    if (gtk_widget_get_parent(layer_)) gtk_widget_unparent(layer_);
    // Removes any children left, including a still picture, before the final unref.
    while (GtkWidget* child = gtk_widget_get_first_child(layer_))
        gtk_widget_unparent(child);
    g_object_unref(layer_);
    if (host_) g_object_unref(host_);
}

ViewBounds GtkInAppBrowserScreen::bounds() const {
    double width = host_ ? gtk_widget_get_width(host_) : 0;
    double height = host_ ? gtk_widget_get_height(host_) : 0;
    // Reports the card's size in the host's current size, so sheet screens report less than the
    // host.
    Rect card = cardRect(width, height);
    return {card.width, card.height};
}

Rect GtkInAppBrowserScreen::cardRect(double width, double height) const {
    if (presentation_ == BrowserPresentation::FullScreen) return {0, 0, width, height};
    // Example FormSheet in a 1024x768 host: width min(540, 944) = 540, height min(620, 688) = 620,
    // origin (242, 74). A PageSheet is 768 wide and host height minus 80 tall, both capped by the
    // margins.
    double cardWidth = presentation_ == BrowserPresentation::FormSheet ? kFormSheetWidth : kPageSheetWidth;
    double cardHeight = presentation_ == BrowserPresentation::FormSheet ? kFormSheetHeight : height;
    cardWidth = std::max(0.0, std::min(cardWidth, width - 2 * kSheetMargin));
    cardHeight = std::max(0.0, std::min(cardHeight, height - 2 * kSheetMargin));
    return {(width - cardWidth) / 2, (height - cardHeight) / 2, cardWidth, cardHeight};
}

void GtkInAppBrowserScreen::allocate(int width, int height) {
    // The backdrop covers the whole layer and is allocated only while visible, that is for sheet
    // presentations.
    if (gtk_widget_get_visible(backdrop_)) {
        gtk_widget_measure(backdrop_, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, nullptr, nullptr, nullptr);
        gtk_widget_allocate(backdrop_, width, height, -1, nullptr);
    }

    Rect card = cardRect(width, height);
    // The bar and web view frames are computed in card coordinates and offset by the card's origin
    // below.
    BrowserLayout layout = browserLayout({card.width, card.height}, bars_);
    // The transition moves, fades or turns the card as a whole.
    double eased = 1 - std::pow(1 - progress_, 3);
    auto place = [&](GtkWidget* child, const Rect& frame) {
        if (!child || !gtk_widget_get_visible(child)) return;
        GskTransform* transform = nullptr;
        graphene_point_t origin =
            GRAPHENE_POINT_INIT(static_cast<float>(card.x + frame.x), static_cast<float>(card.y + frame.y));
        if (transition_ == BrowserTransition::CoverVertical)
            origin.y += static_cast<float>((1 - eased) * height);
        transform = gsk_transform_translate(transform, &origin);
        if (transition_ == BrowserTransition::FlipHorizontal && progress_ < 1) {
            // Turned about the card's vertical centre line.
            float centre = static_cast<float>(card.width / 2 - frame.x);
            graphene_point_t toCentre = GRAPHENE_POINT_INIT(centre, 0);
            graphene_point_t back = GRAPHENE_POINT_INIT(-centre, 0);
            transform = gsk_transform_translate(transform, &toCentre);
            transform = gsk_transform_scale(
                transform, static_cast<float>(std::max(0.01, std::fabs(std::cos((1 - eased) * G_PI / 2)))),
                1);
            transform = gsk_transform_translate(transform, &back);
        }
        int minWidth = 0, minHeight = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr, nullptr, nullptr);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &minHeight, nullptr, nullptr, nullptr);
        // A part is never allocated below its own minimum size, even if its frame is smaller.
        gtk_widget_allocate(child, std::max(minWidth, static_cast<int>(frame.width)),
                            std::max(minHeight, static_cast<int>(frame.height)), -1, transform);
    };
    // After the page is released, the still picture takes the web view's frame.
    place(view_ ? GTK_WIDGET(view_) : picture_, layout.webView);
    place(toolbar_, layout.toolbar);
    place(label_, layout.addressLabel);
    {
        // Example: a web view frame at (0, 44) sized 540x576 puts the 20-pixel spinner at (260,
        // 322).
        Rect centre{layout.webView.x + (layout.webView.width - kSpinnerSize) / 2,
                    layout.webView.y + (layout.webView.height - kSpinnerSize) / 2, kSpinnerSize,
                    kSpinnerSize};
        place(spinner_, centre);
    }
    // Only CrossDissolve fades the layer; other transitions keep it opaque.
    double opacity = transition_ == BrowserTransition::CrossDissolve ? eased : 1.0;
    gtk_widget_set_opacity(layer_, opacity);
}

void GtkInAppBrowserScreen::setToolbarItems(std::vector<BrowserToolbarItem> items) {
    // Every previous item is removed and buttons_ is emptied before the new items are built.
    while (GtkWidget* child = gtk_widget_get_first_child(toolbar_))
        gtk_box_remove(GTK_BOX(toolbar_), child);
    buttons_.clear();
    for (const BrowserToolbarItem& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case BrowserToolbarItemKind::FlexibleSpace:
            widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_hexpand(widget, TRUE);
            break;
        case BrowserToolbarItemKind::FixedSpace:
            widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            // A fixed space asks for its item width and leaves height to the toolbar.
            gtk_widget_set_size_request(widget, static_cast<int>(item.width), -1);
            break;
        default: {
            widget = gtk_button_new_with_label(item.title.c_str());
            gtk_widget_set_name(widget, fmt::format("iab-{}", kindName(item.kind)).c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
            // Untinted buttons use white text; disabled ones use the same colour at 35% alpha.
            std::string color = item.tint ? cssColor(*item.tint) : std::string("white");
            setWidgetCss(
                widget, "iab-tint",
                fmt::format("button {{ color: {0}; background: none; border: none; box-shadow: none; "
                            "margin: 0 6px; }} button:disabled {{ color: alpha({0}, 0.35); }}",
                            color));
            // The item's kind is heap-allocated and stored on the button, freed with the widget,
            // so the click handler reads it without a capture.
            auto* kind = new BrowserToolbarItemKind(item.kind);
            g_object_set_data_full(G_OBJECT(widget), "iab-kind", kind,
                                   [](gpointer p) { delete static_cast<BrowserToolbarItemKind*>(p); });
            g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer user) {
                                 auto kind = *static_cast<BrowserToolbarItemKind*>(
                                     g_object_get_data(G_OBJECT(button), "iab-kind"));
                                 logf("InAppBrowser: {} button pressed", kindName(kind));
                                 ownerOf(user)->client().toolbarItemPressed(kind);
                             }),
                             this);
            // Only real buttons are recorded, for the test presses in scheduleTestSwitches.
            buttons_.emplace_back(item.kind, widget);
            break;
        }
        }
        gtk_box_append(GTK_BOX(toolbar_), widget);
    }
}

void GtkInAppBrowserScreen::setToolbarStyle(std::optional<Rgba> barTint, bool translucent) {
    Rgba color = barTint.value_or(kBarColor);
    // The tint's own alpha is replaced: 0.85 when translucent, 1 otherwise.
    color.alpha = translucent ? 0.85 : 1.0;
    setWidgetCss(toolbar_, "iab-bar", fmt::format("box {{ background-color: {}; }}", cssColor(color)));
}

void GtkInAppBrowserScreen::present(BrowserPresentation presentation, BrowserTransition transition,
                                    bool animated) {
    presentation_ = presentation;
    transition_ = transition;
    presented_ = true;
    // The backdrop is shown only for sheets; a full-screen card covers the host anyway.
    gtk_widget_set_visible(backdrop_, presentation != BrowserPresentation::FullScreen);
    gtk_widget_set_visible(layer_, TRUE);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    // Without animation the card is placed at its final position on the next allocation.
    if (animated && animationsEnabled())
        startTransition(true);
    else
        progress_ = 1;
    gtk_widget_queue_allocate(layer_);
}

void GtkInAppBrowserScreen::dismiss(bool animated) {
    // Repeated dismiss calls do nothing once presented_ is false.
    if (!presented_) return;
    presented_ = false;
    // A layer that is not mapped skips the animation and finishes at once.
    if (animated && animationsEnabled() && gtk_widget_get_mapped(layer_)) {
        startTransition(false);
        return;
    }
    finishTransition();
}

void GtkInAppBrowserScreen::startTransition(bool in) {
    transitionIn_ = in;
    transitionStart_ = g_get_monotonic_time() / 1e6;
    // Presenting starts from 0 and dismissing from 1, even when this interrupts a running
    // transition.
    progress_ = in ? 0 : 1;
    // A running tick callback is reused; only direction and start time change.
    if (tick_) return;
    tick_ = gtk_widget_add_tick_callback(
        layer_,
        +[](GtkWidget*, GdkFrameClock*, gpointer user) -> gboolean {
            return ownerOf(user)->transitionStep() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this, nullptr);
}

bool GtkInAppBrowserScreen::transitionStep() {
    // Example: 0.15 s into a dismiss gives t = 0.5 and progress 0.5.
    double t = std::min(1.0, (g_get_monotonic_time() / 1e6 - transitionStart_) / kTransitionSeconds);
    progress_ = transitionIn_ ? t : 1 - t;
    gtk_widget_queue_allocate(layer_);
    if (t < 1) return true;
    // The tick id is cleared because returning false removes the callback.
    tick_ = 0;
    // Only the outward transition hides the layer and reports the disappearance.
    if (!transitionIn_) finishTransition();
    return false;
}

void GtkInAppBrowserScreen::finishTransition() {
    gtk_widget_set_visible(layer_, FALSE);
    // Progress is reset so the next present without animation starts in place.
    progress_ = 1;
    // Reported from the loop, as a view controller's disappearance is: the client may drop this screen.
    runloop::post([this, alive = alive_] {
        if (*alive) client_.didDisappear();
    });
}

void GtkInAppBrowserScreen::backdropClicked() {
    // Only a presented sheet is dismissed by a backdrop click.
    if (!presented_ || presentation_ == BrowserPresentation::FullScreen) return;
    // The client is told before the view is released and the dismissal starts.
    client_.presentationWillDismiss();
    // Releasing first leaves a still picture in the card while it animates out.
    releaseView(true);
    dismiss(true);
}

void GtkInAppBrowserScreen::releaseView(bool keepPicture) {
    if (!view_) return;
    // The view pointer is cleared first, so later calls return early and view_-guarded methods
    // stop using it.
    WebKitWebView* view = std::exchange(view_, nullptr);
    // Handlers connected with this as data are disconnected so no signal reaches the screen after
    // release.
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    webkit_web_view_stop_loading(view);
    // A picture is taken only when asked for and while the layer is mapped, since an unmapped
    // layer has no renderer to draw with.
    if (GdkTexture* still =
            keepPicture && gtk_widget_get_mapped(layer_) ? pictureOf(GTK_WIDGET(view)) : nullptr) {
        picture_ = gtk_picture_new_for_paintable(GDK_PAINTABLE(still));
        g_object_unref(still);
        gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_FILL);
        gtk_widget_set_can_target(picture_, FALSE);
        // Inserted right after the view, the picture keeps the view's place in drawing order:
        // above the backdrop, below the bars.
        gtk_widget_insert_after(picture_, layer_, GTK_WIDGET(view));
    }
    // The layer held the view's only reference: the page closes now, and its content process goes back
    // to the context's cache for the next browser.
    gtk_widget_unparent(GTK_WIDGET(view));
    gtk_widget_queue_allocate(layer_);
}

void GtkInAppBrowserScreen::scheduleTestSwitches() {
    auto after = [this](const std::string& entry, std::function<void(const std::string&)> act) {
        auto at = entry.rfind('@');
        std::string what = entry.substr(0, at);
        double seconds = at == std::string::npos ? 0 : numbers::parseDouble(entry.substr(at + 1)).value_or(0);
        // The task is heap-allocated and deleted by the timeout's destroy notify after its single
        // run.
        auto* task = new std::function<void()>([act = std::move(act), what] { act(what); });
        // Each task checks that the screen is still there when it runs.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    // TESSARIN_IAB_PRESS holds comma-separated button names, each with an optional @delay.
    if (const char* presses = g_getenv("TESSARIN_IAB_PRESS")) {
        gchar** entries = g_strsplit(presses, ",", -1);
        for (gchar** entry = entries; *entry; ++entry)
            after(*entry, [this, alive = alive_](const std::string& name) {
                if (!*alive) return;
                for (const auto& [kind, button] : buttons_)
                    if (name == kindName(kind)) {
                        // The real button, as a click activates it (nothing when it is disabled).
                        if (!gtk_widget_activate(button)) logf("InAppBrowser: {} button is disabled", name);
                        return;
                    }
                logf("InAppBrowser: no {} button", name);
            });
        g_strfreev(entries);
        // Clearing the variable stops later finished loads from scheduling the presses again.
        g_unsetenv("TESSARIN_IAB_PRESS"); // once per run
    }
    // TESSARIN_IAB_SCREENSHOT names the PNG file, with an optional @delay, and is also used once
    // per run.
    if (const char* picture = g_getenv("TESSARIN_IAB_SCREENSHOT")) {
        after(picture, [this, alive = alive_](const std::string& file) {
            if (*alive) saveWindowPicture(layer_, file);
        });
        g_unsetenv("TESSARIN_IAB_SCREENSHOT");
    }
}

bool GtkInAppBrowserScreen::decideNavigation(WebKitNavigationAction* action, bool newWindow) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    BrowserNavigation navigation;
    // Missing URI or method leave the navigation's fields at their defaults.
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) navigation.url = uri;
    if (const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr)
        navigation.method = method;
    navigation.newWindow = newWindow;
    // WebKitGTK does not say which frame a navigation is for. A navigation that arrives while the page's
    // own load is under way, unasked, without a user's gesture and not as a redirect, is a frame loading
    // with the page.
    bool withThePage = mainLoadCommitted_ && !mainLoadFinished_ &&
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
                       !webkit_navigation_action_is_user_gesture(action) &&
                       !webkit_navigation_action_is_redirect(action) && navigation.url != requestedURL_;
    // New-window requests always count as main frame. Example: a page whose load has committed but
    // not finished starts an iframe load of another URL with no gesture or redirect; it is treated
    // as a frame.
    navigation.mainFrame = newWindow || !withThePage;
    // A frame navigation reports the page's current URL as its main document.
    navigation.mainDocumentURL = navigation.mainFrame ? navigation.url : url();
    bool allow = client_.decidePolicyForNavigation(navigation);
    // Remembering the allowed main-frame URL keeps a later navigation to that URL from being taken
    // for a frame.
    if (allow && navigation.mainFrame) requestedURL_ = navigation.url;
    return allow;
}

bool GtkInAppBrowserScreen::decideResponse(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    bool attachment = false;
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
        const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
        // Matches case-insensitively on the first ten characters, so Attachment; filename=a.pdf
        // counts.
        attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    }
    // A response is displayed only when it is not an attachment and WebKit can show its MIME type.
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    // Nothing is downloaded. The page's own document fails its load; a frame's is just not shown.
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) refusedDownload_ = true;
    logf("InAppBrowser: not downloading {}",
         response && webkit_uri_response_get_uri(response) ? webkit_uri_response_get_uri(response) : "");
    return false;
}

void GtkInAppBrowserScreen::loadChanged(WebKitLoadEvent event) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // Each new main load clears the state left by the previous one.
        mainLoadCommitted_ = false;
        mainLoadFinished_ = false;
        loadFailed_ = false;
        refusedDownload_ = false;
        client_.didStartProvisionalNavigation();
        break;
    case WEBKIT_LOAD_COMMITTED:
        mainLoadCommitted_ = true;
        break;
    case WEBKIT_LOAD_FINISHED:
        mainLoadFinished_ = true;
        // Test switches are scheduled only for a presented browser, once per finished load until
        // their variables are cleared.
        if (presented_) scheduleTestSwitches();
        // A load that failed reports its failure instead of a finish.
        if (!loadFailed_) client_.didFinishNavigation();
        break;
    default:
        break;
    }
}

void GtkInAppBrowserScreen::loadFailed(WebKitLoadEvent event, const char* uri, GError* error) {
    loadFailed_ = true;
    BrowserLoadError failure;
    failure.url = uri ? uri : "";
    failure.code = error ? error->code : 0;
    failure.message = error ? error->message : "unknown error";
    // A failure before commit, while the load is still at its started stage, counts as
    // provisional.
    failure.provisional = event == WEBKIT_LOAD_STARTED;
    bool interrupted = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                       g_error_matches(error, WEBKIT_POLICY_ERROR,
                                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // Cancellations and policy interruptions read as cancelled, except the interruption caused by
    // a refused download, which the client sees as a real failure.
    failure.cancelled = interrupted && !refusedDownload_;
    // The flag is consumed here so it cannot affect a later failure.
    refusedDownload_ = false;
    client_.didFailNavigation(failure);
}

// --- website data ---

struct CookieList {
    // Heap holder for the completion, passed through the async call's user data and owned by the
    // callback.
    std::function<void(std::vector<BrowserCookie>)> done;
};

struct Done {
    std::function<void()> done;
};

class GtkWebsiteDataStore : public WebsiteDataStore {
public:
    void removeAllData(std::function<void()> done) override {
        WebKitWebsiteDataManager* manager =
            webkit_network_session_get_website_data_manager(browserSession().session);
        // Clears every data type; a timespan of 0 clears data of any age.
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
                // The unique_ptr frees the holder after done runs.
                std::unique_ptr<Done> data(static_cast<Done*>(user));
                GError* error = nullptr;
                // A failure is only logged; done is called either way.
                if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                              &error))
                    logf("InAppBrowser: clearing website data failed: {}", error ? error->message : "");
                g_clear_error(&error);
                data->done();
            },
            new Done{std::move(done)});
    }

    void allCookies(std::function<void(std::vector<BrowserCookie>)> done) override {
        webkit_cookie_manager_get_all_cookies(
            cookieManager(), nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
                std::unique_ptr<CookieList> data(static_cast<CookieList*>(user));
                GError* error = nullptr;
                GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                              result, &error);
                // An error is discarded; a null list then yields an empty vector.
                g_clear_error(&error);
                std::vector<BrowserCookie> out;
                for (GList* item = cookies; item; item = item->next) {
                    auto* cookie = static_cast<SoupCookie*>(item->data);
                    out.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie),
                                   soup_cookie_get_domain(cookie), soup_cookie_get_path(cookie),
                                   soup_cookie_get_expires(cookie) == nullptr});
                }
                // The list and each cookie are owned by the caller and freed here after copying.
                g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                data->done(std::move(out));
            },
            new CookieList{std::move(done)});
    }

    void deleteCookie(const BrowserCookie& cookie, std::function<void()> done) override {
        // The cookie is built from name, value, domain and path, the fields the delete call is
        // given here.
        SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                           cookie.path.c_str(), -1);
        webkit_cookie_manager_delete_cookie(
            cookieManager(), soup, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
                std::unique_ptr<Done> data(static_cast<Done*>(user));
                GError* error = nullptr;
                // The deletion result is ignored; done runs either way.
                webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                g_clear_error(&error);
                data->done();
            },
            new Done{std::move(done)});
        soup_cookie_free(soup);
    }

private:
    static WebKitCookieManager* cookieManager() {
        return webkit_network_session_get_cookie_manager(browserSession().session);
    }
};

} // namespace

GtkInAppBrowserUI::GtkInAppBrowserUI(std::function<GtkWidget*()> hostWidget)
    : hostWidget_(std::move(hostWidget))
    , store_(std::make_unique<GtkWebsiteDataStore>()) {}

GtkInAppBrowserUI::~GtkInAppBrowserUI() = default;

std::unique_ptr<InAppBrowserScreen> GtkInAppBrowserUI::createScreen(const BrowserWebSettings& settings,
                                                                    InAppBrowserScreenClient& client) {
    // The host widget is asked for again for each screen; without one the screen is not parented
    // and its bounds are 0 by 0.
    return std::make_unique<GtkInAppBrowserScreen>(settings, client, hostWidget_ ? hostWidget_() : nullptr);
}

WebsiteDataStore& GtkInAppBrowserUI::dataStore() {
    return *store_;
}

} // namespace tessarin

// The layer never asks for space; it fills whatever its parent allocates.
static void tessarin_browser_layer_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                                           int* minimumBaseline, int* naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

static void tessarin_browser_layer_size_allocate(GtkWidget* widget, int width, int height, int) {
    auto* self = TESSARIN_BROWSER_LAYER(widget);
    // All child placement is delegated to the screen while it is alive.
    if (self->owner) self->owner->allocate(width, height);
}

static void tessarin_browser_layer_class_init(TessarinBrowserLayerClass* klass) {
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = tessarin_browser_layer_measure;
    widgetClass->size_allocate = tessarin_browser_layer_size_allocate;
    // The CSS node name lets stylesheets select the layer as tessarin-browser.
    gtk_widget_class_set_css_name(widgetClass, "tessarin-browser");
}

static void tessarin_browser_layer_init(TessarinBrowserLayer* self) {
    self->owner = nullptr;
}
