/*
 * Wraps a WebKitGTK web view behind the program's WebView interface and passes its signals on to a
 * WebViewClient. All views share one network session, with storage, cache and cookies in the
 * container. Each named process pool has its own web context, and the custom, bridge and service
 * schemes are registered once on that context. Scheme requests are answered later through a
 * one-shot responder, which builds a stream from a file descriptor, a mapped file, bytes or a
 * string; script messages and evaluation results become Values through valueFromJSC. Each view
 * stores itself on its widget under an owner key and passes itself as signal data, so the scheme
 * handler can find it and the destructor can disconnect what it connected.
 */
#include "platform/gtk/GtkWebKitView.h"

#include "platform/AccessibilitySettings.h"
#include "platform/AppContainer.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/URLProtocols.h"
#include "platform/gtk/FileRangeInputStream.h"
#include "platform/gtk/GtkKeyboardPanel.h"
#include "values/Json.h"

#include <cmath>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <map>
#include <set>
#include <webkit/webkit.h>

namespace tessarin {
namespace {

// Key under which each view stores its owner on the WebKitWebView; ownerOf reads it back and the
// destructor clears it.
constexpr const char* kOwnerKey = "tessarin-web-view";

// One web context per process pool (its content processes and custom schemes); the network session
// (storage and cookies in the container) is common to all of them.
struct WebKitPool {
    // Made on the first use of the pool's name and kept for the rest of the program.
    WebKitWebContext* context = nullptr;
    // Schemes already registered on this context, so registerScheme registers each one only once
    // per context.
    std::set<std::string> schemes;
};

struct WebKitShared {
    WebKitNetworkSession* session = nullptr;
    // Keyed by process pool name; std::less<> allows lookup with any string-like key.
    std::map<std::string, WebKitPool, std::less<>> pools;
};

WebKitShared& shared() {
    // Built on the first call and never freed, so the session outlives every view.
    static WebKitShared* instance = [] {
        auto* s = new WebKitShared();
        std::filesystem::path data = AppContainer::library() / "WebKit";
        std::filesystem::path cache = AppContainer::caches() / "WebKit";
        // Persistent data and cache go to WebKit folders under the container's library and caches
        // directories.
        s->session = webkit_network_session_new(data.c_str(), cache.c_str());
        WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(s->session);
        std::filesystem::path cookieFile = data / "cookies.sqlite";
        // Cookies are kept in an SQLite file inside the data folder, so they persist across runs.
        webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        return s;
    }();
    return *instance;
}

WebKitPool& poolNamed(const std::string& name) {
    // operator[] inserts an empty pool on the first use of a name, including the empty name, so
    // every name yields a pool.
    WebKitPool& pool = shared().pools[name];
    if (!pool.context) {
        pool.context = webkit_web_context_new();
        // One application page at a time: the smallest cache model fits.
        webkit_web_context_set_cache_model(pool.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    return pool;
}

} // namespace

WebKitWebContext* newBrowsingWebContext() {
    // The cache model is one setting for the whole program, and a context sizes its cache of web
    // processes from it when made: the application's smallest model would leave a browsing context no
    // process to reuse when a page is opened again after a close. The application's model is back at once.
    WebKitWebContext* any = shared().pools.empty() ? nullptr : shared().pools.begin()->second.context;
    WebKitCacheModel model = any ? webkit_web_context_get_cache_model(any) : WEBKIT_CACHE_MODEL_WEB_BROWSER;
    if (any) webkit_web_context_set_cache_model(any, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // Made while the browser model is in force; afterwards the first pool's saved model, say
    // document viewer, is put back.
    WebKitWebContext* context = webkit_web_context_new();
    if (any) webkit_web_context_set_cache_model(any, model);
    return context;
}

namespace {

GtkWebKitView* ownerOf(WebKitWebView* view) {
    return static_cast<GtkWebKitView*>(g_object_get_data(G_OBJECT(view), kOwnerKey));
}

// Answers a scheme request from the first usable body source, in this order: a descriptor to
// stream, a file to map (or read whole if mapping fails), the byte buffer if it is non-empty, and
// otherwise the string body, even when that is empty. A source that is absent or fails falls
// through to the next, so the request is always finished with some stream.
void finishSchemeRequest(WebKitURISchemeRequest* request, SchemeResponse response) {
    GBytes* bytes = nullptr;
    GInputStream* stream = nullptr;
    gsize length = 0;
    if (response.streamedFile && response.streamedFile->fd) {
        // The stream gets its own close-on-exec duplicate, which leaves the response's descriptor
        // as it was. If duplication fails, the file is not streamed.
        int fd = ::fcntl(*response.streamedFile->fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            stream =
                fileRangeInputStreamNew(fd, response.streamedFile->offset, response.streamedFile->length);
            // The streamed length is the response's range length, not the file's size.
            length = static_cast<gsize>(response.streamedFile->length);
        }
    }
    if (!stream && response.mappedFile) {
        GError* error = nullptr;
        GMappedFile* mapped = g_mapped_file_new(response.mappedFile->c_str(), FALSE, &error);
        if (mapped) {
            // The bytes keep the mapping alive, so the mapped file's own reference can be dropped
            // here.
            bytes = g_mapped_file_get_bytes(mapped);
            g_mapped_file_unref(mapped);
        } else {
            g_clear_error(&error);
            gchar* contents = nullptr;
            gsize size = 0;
            // When the file cannot be mapped it is read whole; if that fails too, the bytes or the
            // body below are used.
            if (g_file_get_contents(response.mappedFile->c_str(), &contents, &size, nullptr))
                bytes = g_bytes_new_take(contents, size);
        }
    }
    // The body's memory is handed over, not copied.
    if (!stream && !bytes && !response.bytes.empty()) {
        // The buffer moves to the heap and is deleted when GLib frees the GBytes.
        auto* owned = new Bytes(std::move(response.bytes));
        bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
    }
    if (!stream && !bytes) {
        // Last resort: the string body, so an empty body still yields a stream of length zero.
        auto* owned = new std::string(std::move(response.body));
        bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
            owned);
    }
    if (!stream) {
        // The length of an in-memory body is its byte count. The memory stream holds its own
        // reference to the bytes, so this one is released.
        length = g_bytes_get_size(bytes);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    // Without HTTP fields, only the body and the MIME type are given. With them, a full response
    // carries status, type and headers.
    if (!response.http) {
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                         response.mimeType.c_str());
    } else {
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
        // The reason phrase is left null.
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
        webkit_uri_scheme_response_set_content_type(answer, response.mimeType.c_str());
        // The headers replace all others, Content-Type included, so it is among them.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
    }
    // Drops the reference taken when the stream was made.
    g_object_unref(stream);
}

// The request's body, whole. WebKit hands it over in memory, so reading does not wait.
Bytes requestBody(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    // No body stream gives an empty buffer.
    if (!stream) return body;
    // Reads in 1 MiB chunks until a read comes back short. A 2.5 MiB body takes three reads (1, 1
    // and 0.5 MiB); an exact 1 MiB body takes a second read that returns nothing.
    constexpr gsize kChunk = 1 << 20;
    for (;;) {
        std::size_t used = body.size();
        body.resize(used + kChunk);
        gsize got = 0;
        // A failed read counts as zero bytes, which ends the loop with what was read before it.
        if (!g_input_stream_read_all(stream, body.data() + used, kChunk, &got, nullptr, nullptr)) got = 0;
        body.resize(used + got);
        if (got < kChunk) break;
    }
    g_object_unref(stream);
    return body;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // Views not made here, or already destroyed, have no owner, and their requests fail with a
    // not-found error.
    GtkWebKitView* owner = view ? ownerOf(view) : nullptr;
    if (!owner) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no application view");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The request is held until the responder runs, which may happen after this handler returns.
    g_object_ref(request);
    // One-shot: the done flag makes later calls do nothing, so the request is finished and
    // released once.
    auto respond = [request, done = false](SchemeResponse response) mutable {
        if (done) return;
        done = true;
        finishSchemeRequest(request, std::move(response));
        g_object_unref(request);
    };
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    // Bridge requests match the scheme case-insensitively and carry the method (GET when WebKit
    // gives none) and the whole body. An empty bridge scheme never matches.
    if (!owner->bridgeScheme().empty() && g_ascii_strcasecmp(scheme, owner->bridgeScheme().c_str()) == 0) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        owner->client().startBridgeTask(*owner,
                                        SchemeRequest{webkit_uri_scheme_request_get_uri(request),
                                                      method ? method : "GET",
                                                      requestBody(request),
                                                      {}},
                                        std::move(respond));
        return;
    }
    // Schemes of the services (vlmfile:) go to their own handler, the rest to the engine.
    if (auto handler = URLProtocols::handlerFor(webkit_uri_scheme_request_get_scheme(request))) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // Service handlers get the method and the request headers, but no body.
        SchemeRequest asked{webkit_uri_scheme_request_get_uri(request), method ? method : "GET", {}, {}};
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter it;
            soup_message_headers_iter_init(&it, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&it, &name, &value))
                asked.headers.emplace_back(name, value);
        }
        handler(asked, std::move(respond));
        return;
    }
    // Every other registered scheme goes to the client with only the URI.
    owner->client().startSchemeTask(*owner, webkit_uri_scheme_request_get_uri(request), std::move(respond));
}

// Registers a scheme on the pool's context, routes it to onSchemeRequest and marks it secure and
// CORS-enabled. Empty names and repeats are skipped.
void registerScheme(WebKitPool& pool, const std::string& scheme) {
    if (scheme.empty() || pool.schemes.count(scheme)) return;
    pool.schemes.insert(scheme);
    webkit_web_context_register_uri_scheme(pool.context, scheme.c_str(), onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(pool.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Every WebKit type not listed becomes Other.
NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationType::FormResubmitted;
    default:
        return NavigationType::Other;
    }
}

// The url stays empty when the action has no request or no URI.
NavigationAction actionOf(WebKitNavigationAction* action) {
    NavigationAction out;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) out.url = uri;
    out.type = navigationTypeOf(webkit_navigation_action_get_navigation_type(action));
    return out;
}

// WebKit hands script messages and evaluation results over as values of one script context of the UI
// process, wrapped anew whenever no wrapper is alive: holding the last one spares building and tearing
// down a context wrapper for every message and every answer (about a tenth of the UI process's work per
// round trip).
void keepContextOf(JSCValue* value) {
    static JSCContext* kept = nullptr;
    JSCContext* context = value ? jsc_value_get_context(value) : nullptr;
    // A null value or the context already held changes nothing. A new context replaces the old
    // one, whose reference is dropped.
    if (!context || context == kept) return;
    if (kept) g_object_unref(kept);
    kept = JSC_CONTEXT(g_object_ref(context));
}

// --- signal handlers ---

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer user) {
    // Each handler record carries its view and its name, so one callback serves every registered
    // name.
    auto* handler = static_cast<GtkWebKitView::MessageHandler*>(user);
    keepContextOf(value);
    // An undefined message body arrives as an empty Value, the same as null.
    OptionalValue body = valueFromJSC(value);
    handler->view->client().didReceiveScriptMessage(*handler->view, handler->name,
                                                    body ? std::move(*body) : Value());
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
    if (event == WEBKIT_LOAD_STARTED) {
        // Cleared at each start, so one failed load does not hide the finish of the next.
        self->loadFailed = false;
        self->client().didStartProvisionalNavigation(*self);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        self->client().didCommitNavigation(*self);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // A failed load finishes too; it was reported as a failure already.
        if (!self->loadFailed) self->client().didFinishNavigation(*self);
    }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
    // Set before WebKit's finish event for the same load, which onLoadChanged then skips.
    self->loadFailed = true;
    // A cancelled load, or one interrupted by a policy change, is reported with cancelled true, so
    // the client can tell it apart from other errors.
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    self->client().didFailNavigation(*self, error ? error->message : "unknown error", cancelled);
    // Handled: WebKit's own error page would be a new load that cancels the error page the client may
    // just have started.
    return TRUE;
}

// The termination reason is not passed on to the client.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
    self->client().webContentProcessDidTerminate(*self);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer user) {
    // Only navigation actions are decided here. Returning FALSE leaves new-window and response
    // decisions to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<GtkWebKitView*>(user);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (self->client().decidePolicyForNavigationAction(*self, actionOf(action)))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    // TRUE tells WebKit the decision has been taken, use or ignore as the client answered.
    return TRUE;
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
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
        return FALSE; // leave-page confirmations keep WebKit's own handling
    }
    request.message = webkit_script_dialog_get_message(dialog);
    // The dialog is held past this handler because the client answers later; the completion closes
    // it and drops that hold.
    webkit_script_dialog_ref(dialog);
    // The kind is copied into the closure so that the request can be moved to the client.
    ScriptDialogKind kind = request.kind;
    self->client().runScriptDialog(*self, std::move(request), [dialog, kind](ScriptDialogAnswer answer) {
        if (kind == ScriptDialogKind::Confirm)
            webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
        if (kind == ScriptDialogKind::Prompt && answer.text)
            webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    });
    // TRUE keeps WebKit from showing its own dialog.
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
    // A null view from the client refuses the new window.
    WebView* created = self->client().createWebView(*self, actionOf(action));
    return created ? static_cast<GtkWidget*>(created->nativeView()) : nullptr;
}

void onClose(WebKitWebView*, gpointer user) {
    auto* self = static_cast<GtkWebKitView*>(user);
    self->client().webViewDidClose(*self);
}

// With the inspector on (tessarin --inspect) the menu keeps its "Inspect Element" item, so a developer
// reaches the inspector even where the application suppresses the menu.
gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, gpointer) {
    // With developer extras off, TRUE suppresses the menu entirely.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) return TRUE;
    // The list is copied because removing items changes the menu's own list while it is being
    // walked.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
            webkit_context_menu_remove(menu, entry);
    }
    g_list_free(items);
    // FALSE shows the menu, now cut down to the inspector item.
    return FALSE;
}

struct EvaluationData {
    WebView::EvaluationHandler handler;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer user) {
    // Owns the evaluation data from here on and frees it on every return.
    std::unique_ptr<EvaluationData> data(static_cast<EvaluationData*>(user));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Without a handler, the result or error is simply released.
    if (!data->handler) {
        g_clear_error(&error);
        if (value) g_object_unref(value);
        return;
    }
    // A failure reaches the handler as no value plus a message.
    if (!value) {
        std::string message = error ? error->message : "evaluation failed";
        g_clear_error(&error);
        data->handler(std::nullopt, message);
        return;
    }
    keepContextOf(value);
    OptionalValue converted = valueFromJSC(value);
    g_object_unref(value);
    // A successful undefined result arrives as no value and no error.
    data->handler(std::move(converted), std::nullopt);
}

struct SnapshotData {
    std::filesystem::path path;
    std::function<void(bool, std::string)> done;
};

void onSnapshot(GObject* source, GAsyncResult* result, gpointer user) {
    std::unique_ptr<SnapshotData> data(static_cast<SnapshotData*>(user));
    GError* error = nullptr;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!texture) {
        std::string message = error ? error->message : "no snapshot";
        g_clear_error(&error);
        data->done(false, message);
        return;
    }
    // Saved as PNG at the requested path; on failure done gets false and a message naming the
    // path.
    bool saved = gdk_texture_save_to_png(texture, data->path.c_str());
    g_object_unref(texture);
    data->done(saved, saved ? std::string() : "cannot write " + data->path.string());
}

// Counts the UTF-16 units of UTF-8 text: continuation bytes count 0, four-byte lead bytes count 2
// and all other bytes count 1. For "aé" plus one emoji this is 1 + 1 + 0 + 2 = 4, which matches
// the script's length.
std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8)
        units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// The script length (UTF-16 units) of a string value, through a function kept on the value's context.
std::size_t stringLength(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    // The helper function is made once per context and stored on it, so it is released with the
    // context.
    auto* length = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), "tessarin-length"));
    if (!length) {
        length = jsc_context_evaluate(context, "(function (s) { return s.length; })", -1);
        g_object_set_data_full(G_OBJECT(context), "tessarin-length", length, g_object_unref);
    }
    JSCValue* result = jsc_value_function_call(length, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    // A failed call counts as length zero.
    std::size_t units = result ? static_cast<std::size_t>(jsc_value_to_double(result)) : 0;
    if (result) g_object_unref(result);
    return units;
}

} // namespace

OptionalValue valueFromJSC(void* jscValue) {
    auto* value = static_cast<JSCValue*>(jscValue);
    // The order of checks matters: undefined gives no value and null an empty Value; then come
    // string, boolean and number, and anything else, such as objects and arrays, goes through JSON
    // text.
    if (!value || jsc_value_is_undefined(value)) return std::nullopt;
    if (jsc_value_is_null(value)) return Value();
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        std::string out(text ? text : "");
        g_free(text);
        // The conversion stops at an unpaired surrogate; then the JSON text (which escapes it) is read.
        if (utf16Units(out) != stringLength(value)) {
            gchar* json = jsc_value_to_json(value, 0);
            auto parsed = json ? json::parse(json) : json::ParseResult{};
            g_free(json);
            if (parsed.value && parsed.value->isString()) return std::move(*parsed.value);
        }
        return Value(std::move(out));
    }
    if (jsc_value_is_boolean(value)) return Value(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        // Finite whole numbers within the bound become integers: 3.0 gives 3, while 2.5, infinity
        // and NaN stay doubles.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9007199254740992.0)
            return Value(static_cast<long long>(number));
        return Value(number);
    }
    gchar* json = jsc_value_to_json(value, 0);
    // A value with no JSON form, or JSON text that does not parse, gives no value.
    if (!json) return std::nullopt;
    auto parsed = json::parse(json);
    g_free(json);
    if (!parsed.value) return std::nullopt;
    return std::move(*parsed.value);
}

GtkWebKitView::GtkWebKitView(const WebViewConfiguration& configuration, WebViewClient& client)
    : client_(client) {
    WebKitShared& s = shared();
    WebKitPool& pool = poolNamed(configuration.processPool);
    // All schemes are registered on the pool's context before the view is made on it.
    registerScheme(pool, configuration.customScheme);
    registerScheme(pool, configuration.bridgeScheme);
    bridgeScheme_ = configuration.bridgeScheme;
    for (const std::string& scheme : URLProtocols::schemes())
        registerScheme(pool, scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Each configured script runs at document start, in the top frame only.
    for (const std::string& source : configuration.documentStartScripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    for (const std::string& name : configuration.scriptMessageHandlers)
        connectMessageHandler(content, name);
    // Marks this view as the owner of its content manager's handlers; addScriptMessageHandler and
    // the destructor check this.
    ownsMessageHandlers_ = true;
    if (!configuration.scrollEnabled) {
        // The page's viewport does not scroll (wheel, keys, touch); elements that scroll inside it do, and
        // a user style sheet outranks the page's own rules.
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            "html { overflow: hidden !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_media_playback_allows_inline(settings, configuration.allowsInlineMediaPlayback);
    webkit_settings_set_media_playback_requires_user_gesture(settings,
                                                             configuration.mediaPlaybackRequiresUserGesture);
    // File pages keep WebKit's default: no script reads of file URLs (with access from file URLs on, a
    // page could read every file of the machine; WebKitGTK cannot limit it to one folder).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // A custom agent replaces WebKit's. Otherwise an application name is appended to the default
    // agent after a space.
    if (configuration.customUserAgent) {
        webkit_settings_set_user_agent(settings, configuration.customUserAgent->c_str());
    } else if (configuration.applicationNameForUserAgent) {
        std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " +
                            *configuration.applicationNameForUserAgent;
        webkit_settings_set_user_agent(settings, agent.c_str());
    }
    // TESSARIN_INSPECTOR in the environment turns on developer extras, which onContextMenu also
    // checks.
    if (g_getenv("TESSARIN_INSPECTOR")) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        logf("GtkWebKitView: Web Inspector on (right-click, Inspect Element)");
    }

    // The view gets the pool's context and the shared session. The local references to content and
    // settings are dropped once the view holds them.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pool.context, "network-session",
                                         s.session, "user-content-manager", content, "settings", settings,
                                         nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // Sinks the floating reference, so this object owns the widget until the destructor's unref,
    // even when no parent holds it.
    g_object_ref_sink(view_);
    connectSignals();
}

GtkWebKitView::GtkWebKitView(GtkWebKitView& opener, WebViewClient& client)
    : client_(client)
    , bridgeScheme_(opener.bridgeScheme_) {
    // A related view takes the opener's settings, scripts, message handlers and schemes.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.view_, nullptr));
    g_object_ref_sink(view_);
    connectSignals();
    // Connected with no data, so the destructor's disconnect by data leaves it in place; it
    // touches only the view itself.
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                         gtk_widget_set_visible(GTK_WIDGET(view), TRUE);
                     }),
                     nullptr);
}

void GtkWebKitView::connectSignals() {
    // Stores this object on the view for onSchemeRequest. Every handler below gets this as its
    // data, so the destructor can disconnect them all in one call.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
    attachInterfacePieces();
}

namespace {

// Holds the document at (0, 0) while pinned; elements that scroll inside it still do.
std::string pinScript(bool pinned) {
    // Each run updates the window flag. The capture-phase scroll listener is added only once per
    // page, guarded by a window property, and snaps back to (0, 0) whenever pinned and scrolled.
    // Doubled braces are fmt's escape for literal braces.
    return fmt::format(
        "(function(p){{window.__vlmScrollPinned=p;if(!window.__vlmScrollPin){{window.__vlmScrollPin=1;"
        "addEventListener('scroll',function(){{if(window.__vlmScrollPinned&&(scrollX||scrollY))"
        "scrollTo(0,0);}},true);}}if(p)scrollTo(0,0);}})({})",
        pinned ? "true" : "false");
}

} // namespace

void GtkWebKitView::attachInterfacePieces() {
    // Touch mode: the shell's on-screen keyboard serves the page's fields.
    if (KeyboardPanel::shared().touchMode()) {
        WebKitInputMethodContext* context = GtkKeyboardPanel::shared().createInputContext(view_);
        webkit_web_view_set_input_method_context(view_, context);
        g_object_unref(context);
    }
    const void* self = static_cast<WebView*>(this);
    auto& center = NotificationCenter::defaultCenter();
    pinObservation_ =
        center.addObserver(KeyboardPanel::kPinScrollNotification, self, [this](const Notification& n) {
            // The payload must be a bool; a payload of any other type is ignored.
            const bool* pinned = std::any_cast<bool>(&n.object);
            if (pinned) pinScroll(*pinned);
        });
    zoomObservation_ =
        center.addObserver(AccessibilitySettings::kTextZoomNotification, self, [this](const Notification& n) {
            const double* scale = std::any_cast<double>(&n.object);
            // A missing, non-positive or NaN scale is ignored; 1.5 shows text at 150 percent.
            if (!scale || !(*scale > 0)) return;
            // WebKitGTK ignores the page's text size adjustment; its text-only zoom scales the text.
            webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view_), TRUE);
            webkit_web_view_set_zoom_level(view_, *scale);
        });
}

bool GtkWebKitView::connectMessageHandler(WebKitUserContentManager* content, const std::string& name) {
    // Registration fails for a name the content manager already has, and then nothing is
    // connected.
    if (!webkit_user_content_manager_register_script_message_handler(content, name.c_str(), nullptr))
        return false;
    std::string signal = "script-message-received::" + name;
    // The records sit behind unique_ptr, so their addresses, used as signal data, stay fixed as
    // the vector grows.
    messageHandlers_.push_back(std::make_unique<MessageHandler>(MessageHandler{this, name}));
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onScriptMessage), messageHandlers_.back().get());
    return true;
}

bool GtkWebKitView::addScriptMessageHandler(const std::string& name) {
    // A window's view shares its opener's content manager, whose messages go to the opener.
    if (!ownsMessageHandlers_ || name.empty()) return false;
    // A name this view already handles is refused before WebKit is asked.
    for (const auto& handler : messageHandlers_)
        if (handler->name == name) return false;
    return connectMessageHandler(webkit_web_view_get_user_content_manager(view_), name);
}

bool GtkWebKitView::addDocumentStartScript(const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Added for later loads and also evaluated at once, so the current page runs it too; the
    // result is ignored.
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
    webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

void GtkWebKitView::pinScroll(bool pinned) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    // Any earlier pin script is removed first, so at most one is installed.
    if (pinScript_) {
        webkit_user_content_manager_remove_script(content, pinScript_);
        webkit_user_script_unref(pinScript_);
        pinScript_ = nullptr;
    }
    // Only the pinned state keeps a document-start script, so pages loaded while pinned start
    // pinned; unpinning leaves no script.
    if (pinned) {
        pinScript_ = webkit_user_script_new(pinScript(true).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, pinScript_);
    }
    // The current page gets the state now: for example, pinScroll(false) clears the flag, and the
    // listener already installed stops acting.
    std::string now = pinScript(pinned);
    webkit_web_view_evaluate_javascript(view_, now.c_str(), static_cast<gssize>(now.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

GtkWebKitView::~GtkWebKitView() {
    // The observers go first, so no notification reaches a view that is being torn down.
    pinObservation_.reset();
    zoomObservation_.reset();
    if (pinScript_) webkit_user_script_unref(pinScript_);
    // Removes every signal on the view that was connected with this object as data.
    g_signal_handlers_disconnect_by_data(view_, this);
    // Handler records are disconnected only when this view owns the content manager.
    if (ownsMessageHandlers_) {
        for (const auto& handler : messageHandlers_)
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_),
                                                 handler.get());
    }
    // Cleared so that a scheme request arriving later finds no owner and fails.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
    // Taken out of its parent widget before the object's own reference is dropped.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)); parent)
        gtk_widget_unparent(GTK_WIDGET(view_));
    g_object_unref(view_);
}

void GtkWebKitView::loadURL(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebKitView::loadFileURL(const std::string& url, const std::filesystem::path&) {
    // WebKitGTK has no per-folder read grant: the page loads its folder's scripts, styles and pictures
    // as any file page does, and reads no file with script (see the settings).
    webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebKitView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    // An empty base URL is passed as none.
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
}

void evaluateInWebKitView(WebKitWebView* view, const std::string& script,
                          WebView::EvaluationHandler completion) {
    // onEvaluated frees this data.
    auto* data = new EvaluationData{std::move(completion)};
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, onEvaluated, data);
}

void GtkWebKitView::evaluateJavaScript(const std::string& script, EvaluationHandler completion) {
    evaluateInWebKitView(view_, script, std::move(completion));
}

std::string GtkWebKitView::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // Empty when the view has no URI.
    return uri ? uri : "";
}

std::optional<std::string> GtkWebKitView::title() const {
    const char* text = webkit_web_view_get_title(view_);
    // No value when the page has no title.
    return text ? std::optional<std::string>(text) : std::nullopt;
}

void GtkWebKitView::reload() {
    webkit_web_view_reload(view_);
}

void GtkWebKitView::stopLoading() {
    webkit_web_view_stop_loading(view_);
}

void GtkWebKitView::setHidden(bool hidden) {
    gtk_widget_set_visible(GTK_WIDGET(view_), !hidden);
}

void GtkWebKitView::setBackgroundColor(const Rgba& color) {
    GdkRGBA rgba{static_cast<float>(color.red), static_cast<float>(color.green),
                 static_cast<float>(color.blue), static_cast<float>(color.alpha)};
    webkit_web_view_set_background_color(view_, &rgba);
}

void GtkWebKitView::setMinimumFontSize(double points) {
    // Negative sizes become 0 and fractions are dropped: 9.7 points gives 9.
    webkit_settings_set_minimum_font_size(webkit_web_view_get_settings(view_),
                                          static_cast<guint32>(std::max(0.0, points)));
}

void GtkWebKitView::setAllowsBackForwardNavigationGestures(bool allow) {
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), allow);
}

bool GtkWebKitView::allowsBackForwardNavigationGestures() const {
    return webkit_settings_get_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_));
}

void GtkWebKitView::suppressLongPress(double minimumPressDuration) {
    // No context menu (the link and selection menus of a long press on a phone), and touch presses held
    // that long are claimed before the content sees them.
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
    // The gesture is made once; later calls only change its delay.
    if (!longPress_) {
        longPress_ = gtk_gesture_long_press_new();
        // Touch-only and in the capture phase, so it sees touch presses before the page does.
        // Claiming the sequence on press takes it away from other handlers.
        gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(longPress_), TRUE);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(longPress_), GTK_PHASE_CAPTURE);
        g_signal_connect(longPress_, "pressed",
                         G_CALLBACK(+[](GtkGestureLongPress* gesture, double, double, gpointer) {
                             gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                         }),
                         nullptr);
        gtk_widget_add_controller(GTK_WIDGET(view_), GTK_EVENT_CONTROLLER(longPress_));
    }
    // GTK's long press waits 500 ms at factor 1.
    gtk_gesture_long_press_set_delay_factor(GTK_GESTURE_LONG_PRESS(longPress_), minimumPressDuration / 0.5);
}

void GtkWebKitView::snapshot(const std::filesystem::path& png, std::function<void(bool, std::string)> done) {
    auto* data = new SnapshotData{png, std::move(done)};
    // Only the visible region is captured; onSnapshot frees the data.
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 onSnapshot, data);
}

} // namespace tessarin
