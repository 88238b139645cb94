/*
 * Wraps a GtkApplicationWindow that it holds its own reference to, and forwards focus and
 * minimised changes to its AppLifecycle member. Focus arrives through notify::is-active on the
 * window. The minimised flag comes from notify::state on the toplevel surface, which exists only
 * after realize. Orientation notifications resize the window by swapping its default width and
 * height. snapshot builds a PNG from three layers: the window's own rendering, a picture of the
 * web view supplied by the caller, and the widgets drawn above that view.
 */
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

// Fires for every state change, including ones that leave the minimised bit alone, so
// minimisedChanged can receive the same value twice in a row.
void onSurfaceState(GObject* object, GParamSpec*, gpointer user) {
    GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(object));
    static_cast<GtkAppWindow*>(user)->minimisedChanged((state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
}

// Connected with the same user pointer as the window handlers, so the destructor's
// disconnect_by_data on the surface finds this handler too.
void onRealize(GtkWidget* widget, gpointer user) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface))
        g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), user);
}

} // namespace

GtkAppWindow::GtkAppWindow(GtkApplication* application, const std::string& title) {
    window_ = gtk_application_window_new(application);
    // The extra reference keeps the window object alive until the destructor's unref.
    g_object_ref(window_);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    // No window manager may be there to size it (a bare X server in tests), so the window sizes itself.
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
    g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
    // The lambda captures this; the destructor resets the token first, so no notification reaches
    // a window being torn down.
    orientationObservation_ =
        NotificationCenter::defaultCenter().addObserver(DeviceOrientation::kDidChangeNotification, nullptr,
                                                        [this](const Notification&) { followOrientation(); });
}

// Example: a 480x860 window is portrait; when the interface orientation is landscape, its default
// size becomes 860x480. Nothing happens unless device.turning() is true.
void GtkAppWindow::followOrientation() {
    DeviceOrientation& device = DeviceOrientation::shared();
    if (!device.turning()) return;
    int width = gtk_widget_get_width(window_);
    int height = gtk_widget_get_height(window_);
    // Before the window is allocated its size reads as 0, so the default size stands in.
    if (width <= 0 || height <= 0) gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
    bool portrait = height >= width;
    if (portrait == DeviceOrientation::isPortrait(device.interfaceOrientation())) return;
    logf("GtkAppWindow: turning to {}x{}", height, width);
    gtk_window_set_default_size(GTK_WINDOW(window_), height, width);
}

namespace {

// What `widget` draws, as an image surface of its size (nullptr when it draws nothing).
cairo_surface_t* renderWidget(GtkWidget* widget, GskRenderer* renderer) {
    // An unallocated widget has no size to render at and yields nullptr.
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return nullptr;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return nullptr;
    graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    // Rendered through the window's renderer at the widget's size.
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    // The flush before writing into the pixel data and mark_dirty after it follow cairo's rule for
    // direct pixel access; gdk_texture_download writes the byte layout that CAIRO_FORMAT_ARGB32
    // uses.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    gdk_texture_download(texture, cairo_image_surface_get_data(surface),
                         static_cast<gsize>(cairo_image_surface_get_stride(surface)));
    cairo_surface_mark_dirty(surface);
    g_object_unref(texture);
    return surface;
}

// Paints `surface` where `widget` sits in `window`.
void paintAt(cairo_t* cr, cairo_surface_t* surface, GtkWidget* widget, GtkWidget* window, double alpha) {
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    // Fails when the widget and window share no common ancestor; nothing is painted then.
    if (!gtk_widget_compute_point(widget, window, &origin, &at)) return;
    cairo_set_source_surface(cr, surface, at.x, at.y);
    cairo_paint_with_alpha(cr, alpha);
}

} // namespace

// The window's rendering is the base. The page picture is painted opaquely over the web view's
// area, and each later sibling is rendered again and painted with its own opacity. When the
// picture is missing, unreadable or the view is unmapped, the plain window rendering is saved. No
// renderer or a zero size gives "the window is not shown".
bool GtkAppWindow::snapshot(const std::string& png, GtkWidget* webView, const std::string& webViewPng,
                            std::string& error) {
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
    cairo_surface_t* window = renderer ? renderWidget(window_, renderer) : nullptr;
    if (!window) {
        error = "the window is not shown";
        return false;
    }
    cairo_t* cr = cairo_create(window);
    // The page as WebKit draws it (composited layers included), then what the shell draws over it.
    cairo_surface_t* page =
        webViewPng.empty() ? nullptr : cairo_image_surface_create_from_png(webViewPng.c_str());
    // cairo_image_surface_create_from_png returns an error surface rather than nullptr on failure,
    // hence the status check; that surface is still destroyed below.
    if (page && cairo_surface_status(page) == CAIRO_STATUS_SUCCESS && gtk_widget_get_mapped(webView)) {
        paintAt(cr, page, webView, window_, 1.0);
        // GTK draws later siblings after earlier ones, so these sit on top of the web view; hidden
        // or fully transparent ones are skipped.
        for (GtkWidget* above = gtk_widget_get_next_sibling(webView); above;
             above = gtk_widget_get_next_sibling(above)) {
            if (!gtk_widget_get_mapped(above) || gtk_widget_get_opacity(above) <= 0) continue;
            if (cairo_surface_t* drawn = renderWidget(above, renderer)) {
                paintAt(cr, drawn, above, window_, gtk_widget_get_opacity(above));
                cairo_surface_destroy(drawn);
            }
        }
    }
    if (page) cairo_surface_destroy(page);
    cairo_destroy(cr);
    bool saved = cairo_surface_write_to_png(window, png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(window);
    if (!saved) error = "cannot write " + png;
    return saved;
}

// The observer goes first, then every handler given this as data, on the window and on its surface
// (which is null if the window never realized).
GtkAppWindow::~GtkAppWindow() {
    orientationObservation_.reset();
    g_signal_handlers_disconnect_by_data(window_, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)))
        g_signal_handlers_disconnect_by_data(surface, this);
    g_object_unref(window_);
}

void GtkAppWindow::setRootView(HostView& view) {
    // The view must be a GtkHostView; the static_cast does not check.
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
