#pragma once
// Test doubles for the dialogs plugin: a presenter whose queued dialogs the test answers one at a time,
// first in first out (as the shell's presenter shows them), and a sound player whose sounds end when
// the test says so.

#include "platform/DialogPresenter.h"
#include "platform/SystemSoundPlayer.h"

#include <deque>
#include <optional>
#include <utility>

namespace tessarin::testing {

class ScriptedDialogPresenter : public DialogPresenter {
public:
    struct Pending {
        DialogRequest request;
        std::function<void(DialogAnswer)> done;
    };

    void present(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        queue.push_back({std::move(request), std::move(done)});
        if (queue.size() == 1 && queue.front().request.shown) queue.front().request.shown();
    }
    // The dialog on screen (the others wait behind it), or nullptr.
    const DialogRequest* showing() const { return queue.empty() ? nullptr : &queue.front().request; }
    // Presses button `index` (1-based; 0 closes the dialog) of the dialog on screen, after typing
    // `typed` into its field; an untouched field keeps its default text.
    void press(int index, std::optional<std::string> typed = std::nullopt) {
        Pending pending = std::move(queue.front());
        queue.pop_front();
        DialogAnswer answer{index, typed.value_or(pending.request.defaultText.value_or(""))};
        pending.done(std::move(answer));
        if (!queue.empty() && queue.front().request.shown) queue.front().request.shown();
    }

    std::deque<Pending> queue;
};

class ScriptedSoundPlayer : public SystemSoundPlayer {
public:
    void play(const std::filesystem::path& file, std::function<void(bool)> done) override {
        played.push_back(file);
        playing.push_back(std::move(done));
    }
    // Ends the oldest sound still playing.
    void finish(bool played = true) {
        auto done = std::move(playing.front());
        playing.pop_front();
        done(played);
    }

    std::vector<std::filesystem::path> played;
    std::deque<std::function<void(bool)>> playing;
};

} // namespace tessarin::testing
