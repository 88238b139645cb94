// Copy and paste of 4 MB of text through VLMClipboard (command decoded by the queue, background hop,
// main-thread clipboard, answer as a callback script) against two echoes of the same text by VLMEcho
// through the same bridge. Both run in one process, one after the other, best of five each. With a
// display the real GDK clipboard is used; without one, an in-memory clipboard stands in.
#include "host/plugins/VLMEcho.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "platform/gtk/GdkTextClipboard.h"
#include "plugins/interface/system/VLMClipboard.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>

namespace {

using namespace tessarin;

class MemoryClipboard : public Clipboard {
public:
    void setText(const std::string& value, std::function<void()> done) override {
        text = value;
        done();
    }
    void readText(std::function<void(std::string)> done) override { done(text); }
    std::string text;
};

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sends the entries one after another, each once the previous answer has come; returns the seconds taken.
double run(testing::TestHost& host, const std::vector<std::string>& entries) {
    double start = seconds();
    for (const auto& entry : entries) {
        std::size_t before = host.engine->scripts.size();
        host.send(entry);
        runloop::runUntil([&] { return host.engine->scripts.size() > before; }, 60);
        host.engine->scripts.clear();
    }
    return seconds() - start;
}

} // namespace

int main(int argc, char** argv) {
    bool display = gtk_init_check();
    (void)argc;
    (void)argv;
    if (display)
        Clipboard::install(std::make_shared<GdkTextClipboard>());
    else
        Clipboard::install(std::make_shared<MemoryClipboard>());

    auto host = testing::TestHost::make();
    host->addPlugin<VLMEcho>("Echo", "VLMEcho");
    host->addPlugin<VLMClipboard>("Clipboard", "VLMClipboard");
    std::string text(4 * 1000 * 1000, 'a');
    for (std::size_t i = 0; i < text.size(); i += 97)
        text[i] = ' ';
    std::string quoted = json::toJson(Value(text));
    std::vector<std::string> echo = {"[\"e1\",\"Echo\",\"echo\",[" + quoted + "]]",
                                     "[\"e2\",\"Echo\",\"echo\",[" + quoted + "]]"};
    std::vector<std::string> clipboard = {"[\"c1\",\"Clipboard\",\"copy\",[" + quoted + "]]",
                                          "[\"c2\",\"Clipboard\",\"paste\",[]]"};
    double bestEcho = 1e9, bestClipboard = 1e9;
    for (int i = 0; i < 5; ++i) {
        bestEcho = std::min(bestEcho, run(*host, echo));
        bestClipboard = std::min(bestClipboard, run(*host, clipboard));
    }
    WorkerPool::shared().waitIdle();
    std::printf("clipboard (%s): copy + paste of 4 MB: %.1f ms\n", display ? "GDK" : "in memory",
                bestClipboard * 1e3);
    std::printf("bridge echo twice of 4 MB:           %.1f ms\n", bestEcho * 1e3);
    std::printf("throughput ratio clipboard / echo:   %.2fx\n", bestEcho / bestClipboard);
    return 0;
}
