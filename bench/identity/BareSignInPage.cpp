// The baseline of the sign-in bench: a bare WebKitGTK window (a web view of its own network session)
// loading one page. Prints "start" before it makes the window and "painted" at the first frame after the
// page has loaded, then quits.
//   bare_signin_page URL DATA_DIR

#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <webkit/webkit.h>

namespace {

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer loop) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    gtk_widget_add_tick_callback(
        GTK_WIDGET(view),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            std::fprintf(stderr, "painted\n");
            std::fflush(stderr);
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_signin_page URL DATA_DIR\n");
        return 2;
    }
    gtk_init();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::fprintf(stderr, "start\n");
    std::fflush(stderr);
    std::string data = std::string(argv[2]) + "/data", cache = std::string(argv[2]) + "/cache";
    WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 640);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), loop);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    return 0;
}
