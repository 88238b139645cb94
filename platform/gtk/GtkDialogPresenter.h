#pragma once
// Real modal GTK dialogs over the shell's window, one at a time for the whole process; later requests
// wait in order. For tests it can answer dialogs by itself: each scripted answer clicks a button of the
// dialog (after filling a prompt's field) or closes its window, a moment after the dialog appeared, and
// logs what it pressed. It logs each dialog it shows and each one that has to wait. Main thread.

#include "platform/DialogPresenter.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tessarin {

class GtkDialogPresenter : public DialogPresenter {
public:
    struct ScriptedAnswer {
        int buttonIndex = 1;             // 1-based; 0 closes the dialog without a button
        std::optional<std::string> text; // typed into a prompt's field first
    };

    GtkDialogPresenter() = default;
    ~GtkDialogPresenter() override;

    void present(DialogRequest request, std::function<void(DialogAnswer)> done) override;

    // "1,2,1:some text": button 1, then button 2, then button 1 with "some text" typed in the field;
    // "3*2" is "2,2,2".
    static std::optional<std::vector<ScriptedAnswer>> parseScriptedAnswers(std::string_view text);
    void setScriptedAnswers(std::vector<ScriptedAnswer> answers);
    // Delay before a scripted answer is given, in seconds.
    void setScriptedAnswerDelay(double seconds) { scriptedDelay_ = seconds; }

    std::size_t queuedCount() const { return queue_.size(); }

private:
    struct Pending {
        DialogRequest request;
        std::function<void(DialogAnswer)> done;
    };
    struct Showing;

    void showNext();
    void finish(int buttonIndex);
    GtkWindow* parentWindow() const;

    std::deque<Pending> queue_;
    Showing* showing_ = nullptr;
    std::deque<ScriptedAnswer> scripted_;
    double scriptedDelay_ = 0.3;
};

} // namespace tessarin
