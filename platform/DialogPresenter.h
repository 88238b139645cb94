#pragma once
// Native modal dialogs over the shell's window. One dialog at a time for the whole process: requests
// wait in a queue and are shown in order. The dialogs plugin and the web view's own alert, confirm and
// prompt both go through the presenter installed here. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

struct DialogRequest {
    std::string title;
    std::string message;
    std::vector<std::string> buttonLabels;  // in display order
    std::optional<std::string> defaultText; // present: the dialog has a text field (a prompt)
    std::size_t buttonsInRow = 0;           // the first buttons share one row above the others (stars)
    std::function<void()> shown;            // runs on the main thread when the dialog comes on screen
};

struct DialogAnswer {
    int buttonIndex = 0; // 1-based index of the pressed button; 0 when dismissed without a button
    std::string text;    // the text field's content for a prompt
};

class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // Queues the dialog; `done` runs on the main thread once the user answered it.
    virtual void present(DialogRequest request, std::function<void(DialogAnswer)> done) = 0;

    // The presenter in use (the shell installs its GTK one; tests install a scripted one).
    static DialogPresenter* current();
    static void install(std::shared_ptr<DialogPresenter> presenter);
};

} // namespace tessarin
