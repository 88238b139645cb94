#pragma once
// The desktop clipboard through GDK (the display's CLIPBOARD selection on X11). Main thread.

#include "platform/Clipboard.h"

typedef struct _GdkClipboard GdkClipboard;

namespace tessarin {

class GdkTextClipboard : public Clipboard {
public:
    // The default display's clipboard.
    GdkTextClipboard();
    ~GdkTextClipboard() override;
    GdkTextClipboard(const GdkTextClipboard&) = delete;
    GdkTextClipboard& operator=(const GdkTextClipboard&) = delete;

    void setText(const std::string& text, std::function<void()> done) override;
    void readText(std::function<void(std::string)> done) override;

private:
    GdkClipboard* clipboard_ = nullptr;
};

} // namespace tessarin
