#pragma once
// The desktop's clipboard, text only. The shell installs the GDK one; tests install a scripted one.
// Without one, copies go nowhere and pastes read "". Main thread; the answers come on the main thread,
// possibly on a later turn (reads ask the clipboard's owner, which may be another program).

#include <functional>
#include <memory>
#include <string>

namespace tessarin {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Makes `text` the clipboard's contents (invalid UTF-8 is replaced).
    virtual void setText(const std::string& text, std::function<void()> done) = 0;
    // The clipboard's text; "" when it is empty or holds no text.
    virtual void readText(std::function<void(std::string)> done) = 0;

    static Clipboard* current();
    static void install(std::shared_ptr<Clipboard> clipboard);
};

} // namespace tessarin
