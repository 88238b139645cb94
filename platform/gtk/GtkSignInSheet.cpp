/*
 * Shows the sign-in flow in its own modal windows: a web page sheet that waits for the provider to
 * send the browser to a redirect URI, and a small waiting sheet with a Cancel button. present()
 * records a Shown and posts build() to the run loop, which makes the window, a WebKit view on a
 * session of its own and a script that reports forms bound for the redirect URI. A page sheet ends
 * when a navigation or form reaches the redirect URI, when a load fails, or when the user closes
 * it. Only one sheet is current in shown_; presenting another first cancels the earlier one and
 * answers its callback. Every ending goes through close(), and the callback runs only after close
 * has been called.
 */
#include "platform/gtk/GtkSignInSheet.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "values/Json.h"

#include <webkit/webkit.h>

namespace tessarin {

// One sheet's state, allocated with new and deleted by close(); the signal handlers get it as
// their user data. window stays nullptr until build() runs.
struct GtkSignInSheet::Shown {
    GtkSignInSheet* owner = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* hostLabel = nullptr;
    WebKitWebView* view = nullptr;
    std::string redirectUri;
    Completion done;                 // page sheets
    std::function<void()> cancelled; // waiting sheets
    bool loadedOnce = false;
    std::uint64_t number = 0; // tells a sheet from a later one at the same address
};

namespace {

// Must match the name the injected script posts to and the detail of the "script-message-received"
// signal connected in build().
constexpr const char* kHandler = "tessarinSignIn";

// The sheet's own session: the provider's cookies persist between sign-ins but never mix with the page's.
WebKitNetworkSession* signInSession() {
    // Made on the first call and kept for the life of the process; C++ runs this initialiser once,
    // even with concurrent first calls.
    static WebKitNetworkSession* session = [] {
        std::filesystem::path data = AppContainer::library() / "SignIn";
        std::filesystem::path cache = AppContainer::caches() / "SignIn";
        WebKitNetworkSession* s = webkit_network_session_new(data.c_str(), cache.c_str());
        std::filesystem::path cookies = data / "cookies.sqlite";
        // Cookies go to an SQLite file under the data folder, which is what lets them outlast the
        // process.
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(s),
                                                     cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        return s;
    }();
    return session;
}

// Reports the text fields of a form sent to the redirect URI, whether by a submit button or by script,
// and keeps the form from being sent.
std::string formScript(const std::string& redirectUri) {
    // The redirect URI is written as a quoted JSON string, so it lands in the script as a valid
    // JavaScript string literal.
    std::string target;
    json::appendQuoted(target, redirectUri);
    // matches() compares protocol, host and path only, so a query or fragment does not matter.
    // report() keeps named, enabled fields, skips file and button types and unchecked boxes, and
    // takes the first value of a repeated name. Both submit() and the capturing submit listener
    // are hooked, so scripted and user submissions are caught.
    return "(function(){const target=" + target + R"JS(;
function matches(action){try{const u=new URL(action||location.href,location.href),t=new URL(target);
return u.protocol===t.protocol&&u.host===t.host&&u.pathname===t.pathname;}catch(e){return false;}}
function report(form){const fields={};for(const el of Array.from(form.elements)){
if(!el.name||el.disabled)continue;const type=(el.type||'').toLowerCase();
if(['file','submit','button','image','reset'].includes(type))continue;
if((type==='checkbox'||type==='radio')&&!el.checked)continue;
if(!(el.name in fields))fields[el.name]=String(el.value);}
window.webkit.messageHandlers.tessarinSignIn.postMessage(JSON.stringify({action:new URL(form.action||location.href,location.href).href,fields:fields}));}
const send=HTMLFormElement.prototype.submit;
HTMLFormElement.prototype.submit=function(){if(matches(this.action)){report(this);return;}return send.call(this);};
document.addEventListener('submit',function(e){if(matches(e.target.action)){e.preventDefault();report(e.target);}},true);
})();)JS";
}

// Returns the first active visible window, else the last visible one in the list, else nullptr
// when there is no other visible window.
GtkWindow* topMostWindow(GtkWidget* except) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* parent = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (GTK_WIDGET(window) == except || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        parent = window;
        if (gtk_window_is_active(window)) break;
    }
    g_list_free(toplevels);
    return parent;
}

// A null or unparseable URI gives an empty host.
std::string hostOf(const char* uri) {
    auto url = uri ? Url::parse(uri) : std::nullopt;
    return url ? url->host : std::string();
}

void showHost(GtkSignInSheet::Shown* shown, const char* uri) {
    std::string host = hostOf(uri);
    gtk_label_set_text(GTK_LABEL(shown->hostLabel), host.c_str());
}

// Returns the window and hands its vertical box back through box; the window is modal and, when
// another visible window exists, transient for it.
GtkWidget* newSheetWindow(const char* title, GtkWidget** box) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (GtkWindow* parent = topMostWindow(window)) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_window_set_child(GTK_WINDOW(window), *box);
    return window;
}

} // namespace

// The sheet lives until the process ends; a window still shown then goes with the display.
GtkSignInSheet::~GtkSignInSheet() = default;

// Clears shown_ only when this is the current sheet, so closing a replaced sheet leaves the new
// one current. A sheet with no window never got built and is freed at once, so callers move its
// callbacks out before calling close. Signals are disconnected by data first, so no handler
// reaches the Shown after this.
void GtkSignInSheet::close(Shown* shown) {
    if (shown_ == shown) shown_ = nullptr;
    if (!shown->window) { // never built
        delete shown;
        return;
    }
    if (shown->view) g_signal_handlers_disconnect_by_data(shown->view, shown);
    g_signal_handlers_disconnect_by_data(shown->window, shown);
    if (shown->view) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shown->view);
        g_signal_handlers_disconnect_by_data(content, shown);
        webkit_web_view_stop_loading(shown->view);
    }
    gtk_widget_set_visible(shown->window, FALSE);
    // The window may be inside one of its own view's signals: destroy it on the next turn.
    g_idle_add_once(
        [](gpointer data) {
            auto* gone = static_cast<Shown*>(data);
            gtk_window_destroy(GTK_WINDOW(gone->window));
            delete gone;
        },
        shown);
}

// Closes the current sheet without answering its callbacks.
void GtkSignInSheet::dismiss() {
    if (shown_) close(shown_);
}

// The previous sheet is closed before its Cancelled answer or cancellation runs, so a callback
// that presents again finds no stale sheet.
void GtkSignInSheet::present(SignInSheetRequest request, Completion done) {
    if (Shown* previous = shown_) {
        Completion answer = std::move(previous->done);
        std::function<void()> cancelled = std::move(previous->cancelled);
        close(previous);
        if (answer) answer({SignInSheetResult::Outcome::Cancelled, {}, {}, {}});
        if (cancelled) cancelled();
    }
    auto* shown = new Shown();
    shown->owner = this;
    shown->redirectUri = request.redirectUri;
    shown->done = std::move(done);
    // Numbers start at 1 here; waiting sheets keep 0, so a posted build never matches one of them.
    shown->number = ++shownCount_;
    shown_ = shown;
    // A web view takes a while to make: the command that asked for the sheet returns first. The sheet may
    // be gone by then, and another one made at the same address: its number tells them apart.
    runloop::post([this, number = shown->number, request = std::move(request)] {
        // If the sheet was dismissed or replaced before this turn, close() has already deleted it
        // and nothing is built.
        if (shown_ && shown_->number == number) build(shown_, request);
    });
}

void GtkSignInSheet::build(Shown* shown, const SignInSheetRequest& request) {
    GtkWidget* box = nullptr;
    shown->window = newSheetWindow("Sign in", &box);
    gtk_window_set_default_size(GTK_WINDOW(shown->window), 480, 640);
    shown->hostLabel = gtk_label_new("");
    gtk_widget_set_margin_top(shown->hostLabel, 6);
    gtk_box_append(GTK_BOX(box), shown->hostLabel);

    // The script is injected into the top frame at document start, so the submit hooks are in
    // place before the page's own scripts run.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string source = formScript(request.redirectUri);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, kHandler, nullptr);
    g_signal_connect(content, "script-message-received::tessarinSignIn",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                         auto* shown = static_cast<Shown*>(data);
                         char* text = jsc_value_to_string(value);
                         // A message that is not a dictionary leaves url empty, which isRedirect
                         // then has to reject.
                         auto parsed = json::parse(text ? text : "", false);
                         g_free(text);
                         SignInSheetResult result;
                         result.outcome = SignInSheetResult::Outcome::Redirected;
                         if (parsed.value && parsed.value->isDict()) {
                             const Dict& message = parsed.value->asDict();
                             if (const Value* action = parsed.value->find("action");
                                 action && action->isString())
                                 result.url = action->asString();
                             // Only string field values are kept; a field with any other type is
                             // dropped.
                             if (auto f = message.find("fields"); f != message.end() && f->second.isDict())
                                 for (const auto& [name, field] : f->second.asDict())
                                     if (field.isString()) result.form.emplace(name, field.asString());
                         }
                         // Only a form bound for the redirect URI is reported; anything else is noise.
                         if (!oauth::isRedirect(result.url, shown->redirectUri)) return;
                         // done is taken out before close(), which schedules the Shown for
                         // deletion.
                         Completion answer = std::move(shown->done);
                         shown->owner->close(shown);
                         if (answer) answer(std::move(result));
                     }),
                     shown);

    // All sign-in views share one network session and so one cookie store; the view holds the
    // content manager, so our reference is released.
    shown->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", signInSession(),
                                               "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_widget_set_vexpand(GTK_WIDGET(shown->view), TRUE);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(shown->view));

    g_signal_connect(shown->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         // Other decisions, such as responses, take the default handling.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* shown = static_cast<Shown*>(data);
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri =
                             webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         // Ordinary navigations proceed; new-window requests that are not the
                         // redirect are ignored.
                         if (!uri || !oauth::isRedirect(uri, shown->redirectUri)) {
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                                 webkit_policy_decision_ignore(decision); // no pop-ups from the sheet
                                 return TRUE;
                             }
                             return FALSE;
                         }
                         // The redirect itself is never loaded: its full URL, query included, goes
                         // back to the caller.
                         webkit_policy_decision_ignore(decision);
                         SignInSheetResult result;
                         result.outcome = SignInSheetResult::Outcome::Redirected;
                         result.url = uri;
                         Completion answer = std::move(shown->done);
                         shown->owner->close(shown);
                         if (answer) answer(std::move(result));
                         return TRUE;
                     }),
                     shown);
    g_signal_connect(shown->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto* shown = static_cast<Shown*>(data);
                         // The host label follows each committed page, so the user sees which site
                         // is asking.
                         if (event == WEBKIT_LOAD_COMMITTED) showHost(shown, webkit_web_view_get_uri(view));
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         logf("GtkSignInSheet: page shown from {}", hostOf(webkit_web_view_get_uri(view)));
                         // After the first finished load, the next frame logs once that the page
                         // was painted.
                         if (!shown->loadedOnce)
                             gtk_widget_add_tick_callback(
                                 GTK_WIDGET(view),
                                 +[](GtkWidget*, GdkFrameClock*, gpointer) -> gboolean {
                                     logf("GtkSignInSheet: page painted");
                                     return G_SOURCE_REMOVE;
                                 },
                                 nullptr, nullptr);
                         // gtk_window_close emits close-request, so this test hook ends the sheet
                         // through the same Cancelled path as the user.
                         if (!shown->loadedOnce && g_getenv("TESSARIN_SIGNIN_SHEET_CLOSE")) {
                             logf("GtkSignInSheet: closing the sheet (TESSARIN_SIGNIN_SHEET_CLOSE)");
                             gtk_window_close(GTK_WINDOW(shown->window));
                         }
                         shown->loadedOnce = true;
                     }),
                     shown);
    g_signal_connect(
        shown->view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) -> gboolean {
            // Cancelled loads and loads cut short by a policy decision, such as the redirect
            // ignored above, are not failures.
            if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
                return FALSE;
            auto* shown = static_cast<Shown*>(data);
            SignInSheetResult result;
            result.outcome = SignInSheetResult::Outcome::Failed;
            // A null error still gives the caller a readable message.
            result.error = error ? error->message : "the sign-in page did not load";
            Completion answer = std::move(shown->done);
            shown->owner->close(shown);
            if (answer) answer(std::move(result));
            return TRUE;
        }),
        shown);
    // Returning TRUE stops GTK's own destroy; close() hides the window and destroys it on a later
    // turn.
    g_signal_connect(shown->window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         auto* shown = static_cast<Shown*>(data);
                         logf("GtkSignInSheet: closed by the user");
                         Completion answer = std::move(shown->done);
                         shown->owner->close(shown);
                         if (answer) answer({SignInSheetResult::Outcome::Cancelled, {}, {}, {}});
                         return TRUE;
                     }),
                     shown);

    logf("GtkSignInSheet: showing {}", hostOf(request.url.c_str()));
    webkit_web_view_load_uri(shown->view, request.url.c_str());
    gtk_window_present(GTK_WINDOW(shown->window));
}

// Builds at once since there is no web view to wait for; number stays 0 and done stays empty.
void GtkSignInSheet::presentWaiting(std::string message, std::function<void()> cancelled) {
    if (Shown* previous = shown_) {
        Completion answer = std::move(previous->done);
        std::function<void()> earlier = std::move(previous->cancelled);
        close(previous);
        if (answer) answer({SignInSheetResult::Outcome::Cancelled, {}, {}, {}});
        if (earlier) earlier();
    }
    auto* shown = new Shown();
    shown->owner = this;
    shown->cancelled = std::move(cancelled);
    shown_ = shown;
    GtkWidget* box = nullptr;
    shown->window = newSheetWindow("Sign in", &box);
    gtk_window_set_resizable(GTK_WINDOW(shown->window), FALSE);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    GtkWidget* label = gtk_label_new(message.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_box_append(GTK_BOX(box), label);
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    gtk_box_append(GTK_BOX(box), cancel);
    // A capture-free lambda turned into a function pointer; the swapped connection passes shown as
    // its first argument.
    auto cancelNow = +[](Shown* shown) {
        std::function<void()> answer = std::move(shown->cancelled);
        shown->owner->close(shown);
        if (answer) answer();
    };
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(cancelNow), shown);
    // Closing the window cancels just as the button does, taking the callback out before close().
    g_signal_connect(shown->window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         auto* shown = static_cast<Shown*>(data);
                         std::function<void()> answer = std::move(shown->cancelled);
                         shown->owner->close(shown);
                         if (answer) answer();
                         return TRUE;
                     }),
                     shown);
    logf("GtkSignInSheet: waiting for the browser");
    gtk_window_present(GTK_WINDOW(shown->window));
}

} // namespace tessarin
