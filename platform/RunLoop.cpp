#include "platform/RunLoop.h"

#include <chrono>
#include <deque>
#include <glib.h>
#include <mutex>
#include <thread>

namespace tessarin::runloop {
namespace {

// Static initialisation runs on the thread that starts the program: that is the main thread.
const std::thread::id kMainThread = std::this_thread::get_id();

gboolean runTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

guint attach(GSource* source, std::function<void()> task, int priority = G_PRIORITY_DEFAULT) {
    g_source_set_priority(source, priority);
    g_source_set_callback(source, runTask, new std::function<void()>(std::move(task)), deleteTask);
    guint id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id;
}

// Posted tasks wait in one queue that one idle source drains, rather than a source each: a burst of
// thousands of tasks would otherwise all run in a single turn of the loop, since GLib dispatches every
// ready source of the same priority together. A drain stops after a slice and continues below redraw
// priority, so input, timers and paints get their turn during a flood. One queue for both kinds of
// posting, so that two drains never share a turn.
constexpr gint64 kSliceMicroseconds = 8000;

struct PostedTasks {
    std::mutex lock;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false; // a source is attached that will drain the queue
};

PostedTasks& postedTasks() {
    static auto* queue = new PostedTasks; // never destroyed: threads may post while the program exits
    return *queue;
}

gboolean runPostedTasks(gpointer);

// With the queue's lock held.
void scheduleDrain(PostedTasks& queue, int priority) {
    queue.scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    // A task may run a nested loop (a modal wait); tasks posted meanwhile still run there.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, runPostedTasks, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

gboolean runPostedTasks(gpointer) {
    PostedTasks& queue = postedTasks();
    gint64 deadline = g_get_monotonic_time() + kSliceMicroseconds;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(queue.lock);
            if (queue.tasks.empty()) {
                queue.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();
        if (g_get_monotonic_time() >= deadline) {
            std::lock_guard guard(queue.lock);
            if (queue.tasks.empty()) {
                queue.scheduled = false;
            } else {
                scheduleDrain(queue, G_PRIORITY_DEFAULT_IDLE);
            }
            return G_SOURCE_REMOVE;
        }
    }
}

// `priority` is that of a drain this task starts; behind others it waits for theirs.
void enqueue(std::function<void()> task, int priority) {
    PostedTasks& queue = postedTasks();
    std::lock_guard guard(queue.lock);
    queue.tasks.push_back(std::move(task));
    if (!queue.scheduled) scheduleDrain(queue, priority);
}

} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == kMainThread;
}

void post(std::function<void()> task) {
    enqueue(std::move(task), G_PRIORITY_DEFAULT);
}

void postBelowRedraw(std::function<void()> task) {
    // GTK paints at G_PRIORITY_HIGH_IDLE + 20; the default idle priority is below it.
    enqueue(std::move(task), G_PRIORITY_DEFAULT_IDLE);
}

void postDelayed(double seconds, std::function<void()> task) {
    auto ms = static_cast<guint>(seconds <= 0 ? 0 : seconds * 1000.0 + 0.5);
    attach(g_timeout_source_new(ms), std::move(task));
}

bool runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    bool timedOut = false;
    GSource* timeout = g_timeout_source_new(static_cast<guint>(timeoutSeconds * 1000));
    g_source_set_callback(
        timeout,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timeout, g_main_context_default());
    while (!done() && !timedOut)
        g_main_context_iteration(g_main_context_default(), TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    return done();
}

void drain() {
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
}

struct OneShotTimer::State {
    guint sourceId = 0;
};

void OneShotTimer::start(double seconds, std::function<void()> task) {
    cancel();
    auto state = std::make_shared<State>();
    state_ = state;
    auto ms = static_cast<guint>(seconds <= 0 ? 0 : seconds * 1000.0 + 0.5);
    state->sourceId = attach(g_timeout_source_new(ms), [state, task = std::move(task)] {
        state->sourceId = 0;
        task();
    });
}

void OneShotTimer::cancel() {
    if (state_ && state_->sourceId) g_source_remove(state_->sourceId);
    state_.reset();
}

bool OneShotTimer::isRunning() const {
    return state_ && state_->sourceId != 0;
}

} // namespace tessarin::runloop
