#include "platform/gtk/GtkAppWindow.h"

#include "platform/DeviceOrientation.h"
#include "platform/Log.h"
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
    orientationObservation_ =
        NotificationCenter::defaultCenter().addObserver(DeviceOrientation::kDidChangeNotification, nullptr,
                                                        [this](const Notification&) { followOrientation(); });
}

void GtkAppWindow::followOrientation() {
    DeviceOrientation& device = DeviceOrientation::shared();
    if (!device.turning()) return;
    int width = gtk_widget_get_width(window_);
    int height = gtk_widget_get_height(window_);
    if (width <= 0 || height <= 0) gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
    bool portrait = height >= width;
    if (portrait == DeviceOrientation::isPortrait(device.interfaceOrientation())) return;
    logf("GtkAppWindow: turning to {}x{}", height, width);
    gtk_window_set_default_size(GTK_WINDOW(window_), height, width);
}

bool GtkAppWindow::snapshot(const std::string& png, std::string& error) {
    int width = gtk_widget_get_width(window_);
    int height = gtk_widget_get_height(window_);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
    if (!renderer || width <= 0 || height <= 0) {
        error = "the window is not shown";
        return false;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(window_);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) {
        error = "the window drew nothing";
        return false;
    }
    graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    bool saved = gdk_texture_save_to_png(texture, png.c_str());
    g_object_unref(texture);
    if (!saved) error = "cannot write " + png;
    return saved;
}

GtkAppWindow::~GtkAppWindow() {
    orientationObservation_.reset();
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
