#include "platform/gtk/GdkTextClipboard.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <gtk/gtk.h>

namespace tessarin {

GdkTextClipboard::GdkTextClipboard() {
    if (GdkDisplay* display = gdk_display_get_default())
        clipboard_ = GDK_CLIPBOARD(g_object_ref(gdk_display_get_clipboard(display)));
}

GdkTextClipboard::~GdkTextClipboard() {
    if (clipboard_) g_object_unref(clipboard_);
}

void GdkTextClipboard::setText(const std::string& text, std::function<void()> done) {
    if (clipboard_) {
        // GDK takes UTF-8 only; invalid bytes become U+FFFD rather than cutting the text short.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        gdk_clipboard_set_text(clipboard_, valid);
        g_free(valid);
    }
    runloop::post(std::move(done));
}

void GdkTextClipboard::readText(std::function<void(std::string)> done) {
    if (!clipboard_) {
        runloop::post([done = std::move(done)] { done(""); });
        return;
    }
    auto* holder = new std::function<void(std::string)>(std::move(done));
    gdk_clipboard_read_text_async(
        clipboard_, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            auto* callback = static_cast<std::function<void(std::string)>*>(user);
            GError* error = nullptr;
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
            // Contents that are not text (a picture, files) paste as "".
            if (error) g_error_free(error);
            std::string value = text ? text : "";
            g_free(text);
            (*callback)(std::move(value));
            delete callback;
        },
        holder);
}

} // namespace tessarin
