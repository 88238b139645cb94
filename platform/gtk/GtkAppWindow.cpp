#include "platform/gtk/GtkAppWindow.h"

#include "platform/gtk/GtkHostView.h"

#include <gtk/gtk.h>

namespace tessarin {
namespace {

void onActive(GObject* object, GParamSpec*, gpointer user) {
    static_cast<GtkAppWindow*>(user)->activeChanged(gtk_window_is_active(GTK_WINDOW(object)));
}

void onSurfaceState(GObject* object, GParamSpec*, gpointer user) {
    GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(object));
    static_cast<GtkAppWindow*>(user)->minimisedChanged((state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
}

void onRealize(GtkWidget* widget, gpointer user) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface))
        g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), user);
}

} // namespace

GtkAppWindow::GtkAppWindow(GtkApplication* application, const std::string& title) {
    window_ = gtk_application_window_new(application);
    g_object_ref(window_);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    // No window manager may be there to size it (a bare X server in tests), so the window sizes itself.
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
    g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
}

GtkAppWindow::~GtkAppWindow() {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)))
        g_signal_handlers_disconnect_by_data(surface, this);
    g_object_unref(window_);
}

void GtkAppWindow::setRootView(HostView& view) {
    gtk_window_set_child(GTK_WINDOW(window_), static_cast<GtkHostView&>(view).widget());
}

void GtkAppWindow::makeKeyAndVisible() {
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkAppWindow::activeChanged(bool active) {
    lifecycle_.focusChanged(active);
}

void GtkAppWindow::minimisedChanged(bool minimised) {
    lifecycle_.minimisedChanged(minimised);
}

} // namespace tessarin
