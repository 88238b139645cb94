// The baseline: a bare WebKitGTK program with one window and one script message handler that answers
// each message with one script evaluation. It loads the benchmark's echo page with the same page runtime
// the shell injects, and prints the page's reports to standard error. Echo.fetch pulls the page's queued
// commands with the fetch script, as the shell does, and runs them in order (JavaScriptCore parses the
// batch).
//   bare_webkit PAGE_FILE
// With --browser it is the in-app browser's baseline instead: a web view with a web context and a
// persistent network session of its own loads URL (a new view per load, as the browser makes one per
// open), then runs evaluate-and-post round trips for two seconds.
//   bare_webkit --browser URL LOADS DATA_DIR

#include "host/VelmoraRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <webkit/webkit.h>

namespace {

// The page mode's only web view; activate sets it, and handleEntry evaluates both the fetch script
// and each answer in it. Browser mode never touches it and uses browser.view instead.
WebKitWebView* view = nullptr;

// Gives an empty string for anything that is not a JavaScript string, such as a number or a
// missing index. An entry with no text callback id therefore gets no answer in handleEntry.
std::string stringAt(JSCValue* array, guint index) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    std::string out;
    if (jsc_value_is_string(item)) {
        gchar* text = jsc_value_to_string(item);
        out = text;
        g_free(text);
    }
    g_object_unref(item);
    return out;
}

// Declared ahead because the two handlers reach each other: handleBatch hands each entry to
// handleEntry, and an Echo fetch entry comes back to handleBatch through onFetched.
void handleEntry(JSCValue* entry);

// A batch: the text of an array of command entries (what the fetch script answers, and what the page
// runtime posts for several commands of one turn). JavaScriptCore parses it.
void handleBatch(JSCValue* value) {
    // Only string values count as batches. Null or empty text is never parsed, and a parse result
    // that is not an array is released without handling anything.
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        JSCValue* batch =
            text && *text ? jsc_value_new_from_json(jsc_value_get_context(value), text) : nullptr;
        g_free(text);
        if (batch && jsc_value_is_array(batch)) {
            JSCValue* length = jsc_value_object_get_property(batch, "length");
            // Entries are handled by index from 0 up to length, so commands run in the order the
            // page queued them.
            auto count = static_cast<guint>(jsc_value_to_int32(length));
            g_object_unref(length);
            for (guint i = 0; i < count; ++i) {
                JSCValue* entry = jsc_value_object_get_property_at_index(batch, i);
                handleEntry(entry);
                g_object_unref(entry);
            }
        }
        if (batch) g_object_unref(batch);
    }
}

// Completion of the fetch script's evaluation. The GError is passed as null, so a failed
// evaluation yields no value and the fetched batch is dropped without a report.
void onFetched(GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!value) return;
    handleBatch(value);
    g_object_unref(value);
}

// An entry is an array: callback id at 0, service at 1, action at 2, argument array at 3. Console
// prints argument 1 as one line, Echo fetch pulls the queue, and any other entry with a callback
// id is answered by echoing argument 0 back.
void handleEntry(JSCValue* message) {
    std::string callbackId = stringAt(message, 0);
    std::string service = stringAt(message, 1);
    JSCValue* args = jsc_value_object_get_property_at_index(message, 3);
    if (service == "Console") {
        JSCValue* text = jsc_value_object_get_property_at_index(args, 1);
        gchar* line = jsc_value_to_string(text);
        std::fprintf(stderr, "%s\n", line);
        g_free(line);
        g_object_unref(text);
    } else if (service == "Echo" && stringAt(message, 2) == "fetch") {
        static const char fetch[] = "velmora.require('velmora/exec').nativeFetchMessages()";
        webkit_web_view_evaluate_javascript(view, fetch, sizeof fetch - 1, nullptr, nullptr, nullptr,
                                            onFetched, nullptr);
    } else if (!callbackId.empty()) {
        JSCValue* first = jsc_value_object_get_property_at_index(args, 0);
        // When argument 0 gives no JSON text, the literal null is spliced into the answer in its
        // place.
        gchar* json = jsc_value_to_json(first, 0);
        std::string script = "velmora.require('velmora/exec').nativeCallback('" + callbackId + "',1," +
                             (json ? json : "null") + ",0, 0)";
        g_free(json);
        g_object_unref(first);
        // Started without a completion callback. Nothing waits for the answer, so the next message
        // can be handled while this evaluation is still pending.
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    g_object_unref(args);
}

// The page runtime posts several commands from one turn as one text batch and a single command as
// an entry array. This handler tells the two apart by whether the message is a string.
void onMessage(WebKitUserContentManager*, JSCValue* message, gpointer) {
    if (jsc_value_is_string(message))
        handleBatch(message);
    else
        handleEntry(message);
}

void activate(GtkApplication* app, gpointer page) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // An empty __velmoraConfig object is set ahead of the runtime in the same script. The config
    // therefore exists before the runtime's code runs at document start.
    std::string runtime = "window.__velmoraConfig = {};\n" + std::string(tessarin::velmoraRuntimeScript());
    WebKitUserScript* script =
        webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The handler name registered here must match the detail in the signal name on the next line,
    // or messages never reach onMessage.
    webkit_user_content_manager_register_script_message_handler(content, "velmora", nullptr);
    g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(onMessage), nullptr);
    // An ephemeral session keeps no cookies or cache on disk, so each run starts cold.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                        "network-session", session, nullptr));
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 860);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    // The page argument is a file path and is turned into a file URI for loading.
    gchar* uri = g_filename_to_uri(static_cast<const char*>(page), nullptr, nullptr);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
}

// State for browser mode shared by its callbacks. started is reset when each view is created, so
// load times count from view creation, and again when round trips begin. done counts loads
// reported so far against the loads target, and trips counts finished round trips.
struct Browser {
    GtkWidget* window = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitNetworkSession* session = nullptr;
    WebKitWebView* view = nullptr;
    std::string url;
    int loads = 0;
    int done = 0;
    gint64 started = 0;
    long trips = 0;
    GApplication* app = nullptr;
};
Browser browser;

// Each evaluation posts to handler b. onBrowserMessage answers by starting the next evaluation, so
// at most one round trip is in flight at a time.
void evaluatePost() {
    static const char post[] = "webkit.messageHandlers.b.postMessage(1)";
    webkit_web_view_evaluate_javascript(browser.view, post, sizeof post - 1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void onBrowserMessage(WebKitUserContentManager*, JSCValue*, gpointer) {
    ++browser.trips;
    // started was last reset when the final load finished. For example, 3000 trips over 2.0
    // seconds prints 1500/s.
    double seconds = static_cast<double>(g_get_monotonic_time() - browser.started) / 1e6;
    if (seconds < 2) {
        evaluatePost();
        return;
    }
    std::fprintf(stderr, "BENCH inject %.0f/s\n", static_cast<double>(browser.trips) / seconds);
    std::fprintf(stderr, "BENCH done\n");
    g_application_quit(browser.app);
}

void newBrowserView();

// load-changed fires for several stages of a load, and only the finished stage counts. With LOADS
// = 3, loads 0, 1 and 2 are printed, and the fourth view's finished load starts the round trips
// untimed. With LOADS = 0, the first load starts them at once.
void onBrowserLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    double ms = static_cast<double>(g_get_monotonic_time() - browser.started) / 1e3;
    if (browser.done < browser.loads) {
        std::fprintf(stderr, "BENCH load %d %.1f ms\n", browser.done, ms);
        ++browser.done;
        // The replacement view is made from an idle callback, not from inside the signal handler
        // of the view it replaces.
        g_idle_add_once([](gpointer) { newBrowserView(); }, nullptr);
        return;
    }
    std::fprintf(stderr, "BENCH mark loaded\n");
    browser.started = g_get_monotonic_time();
    evaluatePost();
}

void newBrowserView() {
    // The old view is taken out of the window before its replacement is created and set as the
    // child.
    if (browser.view) gtk_window_set_child(GTK_WINDOW(browser.window), nullptr);
    browser.started = g_get_monotonic_time();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "b", nullptr);
    g_signal_connect(content, "script-message-received::b", G_CALLBACK(onBrowserMessage), nullptr);
    browser.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browser.context, "network-session",
                                     browser.session, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(browser.view, "load-changed", G_CALLBACK(onBrowserLoad), nullptr);
    gtk_window_set_child(GTK_WINDOW(browser.window), GTK_WIDGET(browser.view));
    webkit_web_view_load_uri(browser.view, browser.url.c_str());
}

void activateBrowser(GtkApplication* app, gpointer dataDir) {
    browser.app = G_APPLICATION(app);
    std::string data = static_cast<const char*>(dataDir);
    browser.context = webkit_web_context_new();
    // The session keeps its data under DATA_DIR/data and its cache under DATA_DIR/cache.
    browser.session = webkit_network_session_new((data + "/data").c_str(), (data + "/cache").c_str());
    browser.window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(browser.window), 480, 860);
    gtk_window_present(GTK_WINDOW(browser.window));
    std::fprintf(stderr, "BENCH mark start\n");
    newBrowserView();
}

} // namespace

// Browser mode needs exactly five arguments, and atoi turns a non-numeric LOADS into 0. Both modes
// pass only the program name to g_application_run, so GApplication never sees the page path or
// URL. A wrong argument count exits with status 2.
int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--browser") == 0) {
        browser.url = argv[2];
        browser.loads = std::atoi(argv[3]);
        GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app, "activate", G_CALLBACK(activateBrowser), argv[4]);
        char* args[] = {argv[0], nullptr};
        int status = g_application_run(G_APPLICATION(app), 1, args);
        g_object_unref(app);
        return status;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webkit PAGE_FILE | bare_webkit --browser URL LOADS DATA_DIR\n");
        return 2;
    }
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
