/*
 * Persists events in an SQLite file and sends them in batches over HTTP from one worker thread.
 * Producers hand events and tasks to a shared Inbox under a mutex. The worker takes everything at
 * once, commits events in one transaction, runs the tasks, then may start a request for the oldest
 * batch. The HTTP completion posts its answer back as a task, so the database and the send state
 * are touched only on the worker. Atomics expose counters and the opt-out to other threads, and
 * sync and waitUntilEmpty wait on the progressed condition.
 */
#include "platform/EventQueue.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <glib.h>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

namespace tessarin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Caps the in-memory inbox: past it, enqueue blocks until the worker drains the inbox.
constexpr std::size_t kMaxPendingEvents = 2048; // enqueued but not yet in a transaction

// Wall-clock seconds, stored as an event's created time and used to turn a Retry-After date into a
// delay; the scheduling itself uses the steady clock.
double epochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A prepared statement, reset after each use.
class Statement {
public:
    // Throws on a statement that fails to prepare, so callers depend on a surrounding try to roll
    // back.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    // Binds without a copy: the text must live until the statement has stepped.
    void bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    int step() { return sqlite3_step(stmt_); }
    // Clearing the bindings after the reset makes any parameter left unbound in the next use NULL
    // rather than the previous row's value.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // Copies by byte count, so the length comes from SQLite rather than a terminator; a NULL
    // column reads as "".
    std::string text(int column) const {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : "";
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// An event waiting for the worker. done receives its new id, or nothing when it was not stored.
struct PendingEvent {
    std::string payload;
    std::string batchKey;
    EventQueue::Committed done;
};

// What other threads hand to the queue's thread. Shared with request completions, which may outlive the
// queue.
struct Inbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable progressed;
    std::vector<PendingEvent> events;
    std::deque<std::function<void()>> tasks;
    // sync takes the next ticket; after each turn the worker sets done to the ticket it saw when
    // it took its work.
    std::uint64_t asked = 0; // tickets for sync()
    std::uint64_t done = 0;
    // Set only by the destructor. The worker then finishes its current turn, and late HTTP
    // completions drop their answers.
    bool stopping = false;
};

// Transport failures retry except not-allowed and too many redirects. HTTP answers retry on 408,
// 429 and any 5xx, so a 404 is dropped.
bool isRetryable(const HttpResponse& response) {
    switch (response.failure) {
    case HttpFailure::None:
        return response.status == 408 || response.status == 429 || response.status >= 500;
    case HttpFailure::NotAllowed:
    case HttpFailure::TooManyRedirects:
        return false; // the address is wrong; retrying cannot help
    default:
        return true;
    }
}

std::string describeAnswer(const HttpResponse& response) {
    if (response.failure != HttpFailure::None)
        return fmt::format("{} ({})", describe(response.failure), response.error);
    return fmt::format("the server answered {}", response.status);
}

} // namespace

// Reads Retry-After either as delta-seconds or as an HTTP date. After spaces and tabs are trimmed,
// all-digit text gives its value ("120" gives 120), and more than nine digits give 1e9. A date
// goes through curl_getdate and becomes seconds from now, never below zero; unparseable text gives
// nothing.
std::optional<double> parseRetryAfter(const std::string& value, double nowEpochSeconds) {
    std::string text = value;
    text.erase(0, text.find_first_not_of(" \t"));
    // On all-blank text the first erase already emptied it; npos + 1 wraps to 0, so this erase
    // does nothing.
    text.erase(text.find_last_not_of(" \t") + 1);
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (text.size() > 9) return 1e9;
        return std::stod(text);
    }
    time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return std::max(0.0, static_cast<double>(when) - nowEpochSeconds);
}

// Owns the database handle and the worker thread. EventQueue only forwards to it, posting as a
// task anything that touches the database or the send state.
struct EventQueue::Impl {
    EventQueueOptions options;
    BatchEncoder encoder;
    HttpClient& client;
    sqlite3* db = nullptr;
    // Held by shared_ptr so that HTTP completions can keep a weak_ptr and notice when the queue is
    // gone.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::thread thread;

    // Read from any thread.
    std::atomic<bool> optedOut{false};
    // Mirrors the row count of the events table. commit, deleteBatch and clearAll keep it up to
    // date; wantsToSend and waitUntilEmpty read it.
    std::atomic<std::size_t> queued{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> commits{0};
    // True from the start of a request until answered handles its response on the worker.
    std::atomic<bool> inFlight{false};

    // The queue's thread only.
    Delivered delivered;
    // Kept from maybeSend until answered has finished with it, so deleteBatch knows which seqs to
    // remove.
    std::vector<QueuedEvent> batch; // the batch in flight
    HttpClient::RequestId requestId = 0;
    // Consecutive failed attempts, reset on success; it sets the back-off exponent.
    unsigned failures = 0;
    // min means no wait: a send may start at once.
    SteadyClock::time_point nextAttempt = SteadyClock::time_point::min();
    // Set when events are committed or the opt-out is lifted; cleared when the batch query finds
    // no rows.
    bool sendWanted = false;
    bool flushRequested = false; // sends until the queue is empty, when not sending automatically
    // Seeded once from random_device; used only for the retry jitter.
    std::mt19937_64 random{std::random_device{}()};

    Impl(EventQueueOptions o, BatchEncoder e, HttpClient& c)
        : options(std::move(o))
        , encoder(std::move(e))
        , client(c) {}

    ~Impl() {
        if (db) sqlite3_close_v2(db);
    }

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string reason = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(reason);
        }
    }

    // Creates the parent folder (any error there surfaces when the open fails) and the schema. It
    // then restores queued and the opt-out from the file, so events already stored are sent
    // without a new enqueue.
    void openDatabase() {
        std::error_code ignored;
        std::filesystem::create_directories(options.file.parent_path(), ignored);
        if (sqlite3_open_v2(options.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(db ? sqlite3_errmsg(db) : "cannot open the database");
        // Waits up to five seconds on a locked database before a statement fails as busy.
        sqlite3_busy_timeout(db, 5000);
        // WAL with full sync: a commit is on disk when it returns, and readers never block the writer.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE IF NOT EXISTS events(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL "
             "UNIQUE,"
             " batch_key TEXT NOT NULL, payload TEXT NOT NULL, created REAL NOT NULL);"
             "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);");
        Statement count(db, "SELECT count(*) FROM events");
        if (count.step() == SQLITE_ROW)
            queued = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
        Statement setting(db, "SELECT value FROM settings WHERE key='opted_out'");
        // Only the stored text "1" means opted out.
        if (setting.step() == SQLITE_ROW) optedOut = setting.text(0) == "1";
        sendWanted = queued > 0;
    }

    void log(const std::string& text) const { logf("Event queue {}: {}", options.name, text); }

    // --- the queue's thread
    // ---------------------------------------------------------------------------------

    void run() {
        // Each turn waits for work, takes the whole inbox at once, commits events, runs tasks,
        // tries a send, then publishes the ticket it took so that sync callers wake.
        for (;;) {
            std::vector<PendingEvent> events;
            std::deque<std::function<void()>> tasks;
            std::uint64_t ticket = 0;
            bool stopping = false;
            {
                std::unique_lock lock(inbox->mutex);
                auto ready = [&] {
                    return inbox->stopping || !inbox->events.empty() || !inbox->tasks.empty() ||
                           inbox->asked > inbox->done;
                };
                // With a send pending, the worker sleeps only until nextAttempt, or not at all
                // once that has passed; otherwise it sleeps until the inbox has something. A
                // timeout falls through with empty lists and reaches maybeSend.
                if (wantsToSend()) {
                    if (nextAttempt > SteadyClock::now()) inbox->wake.wait_until(lock, nextAttempt, ready);
                } else {
                    inbox->wake.wait(lock, ready);
                }
                events.swap(inbox->events);
                tasks.swap(inbox->tasks);
                // The ticket is read together with the work it covers, so a sync asked after this
                // point waits for the next turn.
                ticket = inbox->asked;
                stopping = inbox->stopping;
            }
            if (!events.empty()) commit(events);
            for (auto& task : tasks)
                task();
            // No new request starts once stopping is set.
            if (!stopping) maybeSend();
            {
                std::lock_guard lock(inbox->mutex);
                inbox->done = ticket;
            }
            inbox->progressed.notify_all();
            if (stopping) break;
        }
        // A request still out is cancelled; its completion then finds the inbox stopping or gone
        // and drops the answer.
        if (inFlight) client.cancel(requestId);
    }

    // Every condition for starting a request except the nextAttempt time, which maybeSend checks
    // itself.
    bool wantsToSend() const {
        return sendWanted && !inFlight && !optedOut && queued > 0 &&
               (options.sendAutomatically || flushRequested);
    }

    // A random UUID string from GLib, copied so the GLib string can be freed.
    std::string newId() {
        char* uuid = g_uuid_string_random();
        std::string id(uuid);
        g_free(uuid);
        return id;
    }

    // Stores the events in one immediate transaction and trims the oldest rows beyond maxEvents.
    // It then reports each event's id, or nothing for all of them when opted out or when any step
    // failed. The callbacks run on the worker after the transaction ends.
    void commit(std::vector<PendingEvent>& events) {
        std::vector<std::optional<std::string>> ids(events.size());
        // Checked again here because the opt-out may have been set after enqueue let the event in.
        if (optedOut) {
            log("not queued: the user has opted out");
        } else {
            try {
                exec("BEGIN IMMEDIATE");
                Statement insert(db, "INSERT INTO events(id, batch_key, payload, created) VALUES(?,?,?,?)");
                double now = epochSeconds();
                for (std::size_t i = 0; i < events.size(); ++i) {
                    std::string id = newId();
                    // id, the batch key and the payload are bound without a copy; each stays alive
                    // until the reset after its step.
                    insert.bind(1, id);
                    insert.bind(2, events[i].batchKey);
                    insert.bind(3, events[i].payload);
                    // All events of one commit share the same created time.
                    insert.bind(4, now);
                    if (insert.step() != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                    insert.reset();
                    ids[i] = std::move(id);
                }
                // Example: with queued 990, 20 new events and maxEvents 1000, the excess is 10, so
                // the ten lowest seqs are deleted. Seq increases with insertion, so the oldest go
                // first.
                std::size_t total = queued + events.size();
                std::size_t excess = total > options.maxEvents ? total - options.maxEvents : 0;
                if (excess > 0) {
                    Statement trim(
                        db, "DELETE FROM events WHERE seq IN (SELECT seq FROM events ORDER BY seq LIMIT ?)");
                    trim.bind(1, static_cast<std::int64_t>(excess));
                    if (trim.step() != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                }
                exec("COMMIT");
                ++commits;
                queued = total - excess;
                if (excess > 0) {
                    dropped += excess;
                    log(fmt::format("the queue is full ({} events); dropped the {} oldest", options.maxEvents,
                                    excess));
                }
                // A successful commit asks for a send and may start the batching delay.
                sendWanted = true;
                delayForBatch();
            } catch (const std::exception& error) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                log(fmt::format("could not store {} events: {}", events.size(), error.what()));
                // The rollback undoes any inserts already made, so every caller gets nothing even
                // if its row had been written.
                std::fill(ids.begin(), ids.end(), std::nullopt);
            }
        }
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].done) events[i].done(ids[i]);
    }

    // New events wait a moment for company, unless a full batch is ready; a back-off is left alone.
    void delayForBatch() {
        // Skipped when delaying is off, while backing off after failures, or during a flush.
        // Example with batchDelaySeconds 2 and maxBatchEvents 50: the first commit sets
        // nextAttempt two seconds out, and later commits in that window leave it unchanged. Once
        // 50 events are queued, the wait is cancelled.
        if (options.batchDelaySeconds <= 0 || failures > 0 || flushRequested) return;
        auto now = SteadyClock::now();
        if (queued >= options.maxBatchEvents)
            nextAttempt = SteadyClock::time_point::min();
        else if (nextAttempt <= now && !inFlight)
            nextAttempt = now + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(options.batchDelaySeconds));
    }

    // Takes the oldest event's batch key and up to maxBatchEvents events with that key in seq
    // order, so one request never mixes keys. A maxBatchEvents of 0 is treated as 1.
    std::vector<QueuedEvent> nextBatch() {
        Statement select(db, "SELECT seq, id, batch_key, payload, created FROM events WHERE batch_key ="
                             " (SELECT batch_key FROM events ORDER BY seq LIMIT 1) ORDER BY seq LIMIT ?");
        select.bind(1, static_cast<std::int64_t>(std::max<std::size_t>(1, options.maxBatchEvents)));
        std::vector<QueuedEvent> result;
        while (select.step() == SQLITE_ROW) {
            QueuedEvent event;
            event.seq = sqlite3_column_int64(select.get(), 0);
            event.id = select.text(1);
            event.batchKey = select.text(2);
            event.payload = select.text(3);
            event.createdAt = sqlite3_column_double(select.get(), 4);
            result.push_back(std::move(event));
        }
        return result;
    }

    // An empty selection ends a flush and stops the wish to send. An encoder that returns nothing
    // counts as a failed attempt and backs off. Otherwise the request starts, and its completion
    // only posts answered to the inbox, wherever the client calls it.
    void maybeSend() {
        if (!wantsToSend() || SteadyClock::now() < nextAttempt) return;
        batch = nextBatch();
        if (batch.empty()) {
            sendWanted = false;
            flushRequested = false;
            return;
        }
        std::optional<HttpRequest> request = encoder(batch);
        if (!request) {
            scheduleRetry(std::nullopt);
            batch.clear();
            return;
        }
        inFlight = true;
        std::weak_ptr<Inbox> weakInbox = inbox;
        // The weak_ptr lets the completion do nothing once the queue is destroyed; this is
        // dereferenced only by the posted task, which runs on the worker.
        requestId = client.start(std::move(*request), [this, weakInbox](HttpResponse response) {
            auto box = weakInbox.lock();
            if (!box) return;
            {
                std::lock_guard lock(box->mutex);
                if (box->stopping) return;
                box->tasks.push_back(
                    [this, response = std::move(response)]() mutable { answered(std::move(response)); });
            }
            box->wake.notify_one();
        });
    }

    // Deletes the answered batch's rows, one statement per seq, in one transaction. On failure the
    // rows stay and may be sent again.
    void deleteBatch() {
        try {
            exec("BEGIN IMMEDIATE");
            Statement remove(db, "DELETE FROM events WHERE seq = ?");
            std::size_t removed = 0;
            for (const QueuedEvent& event : batch) {
                remove.bind(1, event.seq);
                remove.step();
                // Counting actual changes keeps queued right when a row was already gone, for
                // example trimmed or cleared while the batch was out.
                removed += static_cast<std::size_t>(sqlite3_changes(db));
                remove.reset();
            }
            exec("COMMIT");
            queued -= std::min<std::size_t>(queued, removed);
        } catch (const std::exception& error) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            log(fmt::format("could not delete a sent batch: {}", error.what()));
        }
    }

    // Runs on the worker as a posted task. Success deletes the batch, resets the back-off and may
    // start a batching delay. A retryable failure keeps the rows and schedules the next attempt,
    // and any other failure deletes them and counts them as dropped. batch stays filled until the
    // end, so delivered sees the sent events.
    void answered(HttpResponse response) {
        inFlight = false;
        if (response.succeeded()) {
            deleteBatch();
            sent += batch.size();
            failures = 0;
            nextAttempt = SteadyClock::time_point::min();
            delayForBatch();
            log(fmt::format("sent {} events", batch.size()));
            if (delivered) delivered(batch, response);
        } else if (isRetryable(response)) {
            std::optional<double> retryAfter;
            if (auto header = response.header("retry-after"))
                retryAfter = parseRetryAfter(*header, epochSeconds());
            double delay = scheduleRetry(retryAfter);
            log(fmt::format("{} events not sent: {}; retrying in {:.1f} s", batch.size(),
                            describeAnswer(response), delay));
        } else {
            deleteBatch();
            dropped += batch.size();
            log(fmt::format("dropped {} events: {}", batch.size(), describeAnswer(response)));
        }
        batch.clear();
    }

    // Exponential back-off with jitter (half to all of the doubled delay), or the server's Retry-After when
    // that is longer. Returns the delay.
    double scheduleRetry(std::optional<double> retryAfter) {
        ++failures;
        // Example: with minRetrySeconds 1, the third failure gives a ceiling of
        // min(maxRetrySeconds, 4) and a delay uniform in 2..4. A Retry-After of 10, capped by
        // maxRetryAfterSeconds, raises the delay to 10. The exponent stops at 30.
        double ceiling = std::min(options.maxRetrySeconds,
                                  options.minRetrySeconds * std::pow(2.0, std::min(failures - 1, 30u)));
        double delay = std::uniform_real_distribution<double>(ceiling / 2, ceiling)(random);
        if (retryAfter) delay = std::max(delay, std::min(*retryAfter, options.maxRetryAfterSeconds));
        nextAttempt = SteadyClock::now() +
                      std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(delay));
        return delay;
    }

    // Writes the setting outside a transaction; a failed write is only logged, while the atomic
    // already holds the new value. Lifting the opt-out asks for a send of whatever is still
    // stored.
    void storeOptedOut(bool value) {
        optedOut = value;
        Statement store(db, "INSERT OR REPLACE INTO settings(key, value) VALUES('opted_out', ?)");
        const std::string text = value ? "1" : "0"; // bound without a copy: it must outlive the step
        store.bind(1, text);
        if (store.step() != SQLITE_DONE)
            log(fmt::format("could not store the opt-out: {}", sqlite3_errmsg(db)));
        if (!value) sendWanted = true;
    }

    // Deletes every stored row. A batch in flight is still answered, and its deletes then change
    // nothing.
    void clearAll() {
        try {
            exec("DELETE FROM events");
            queued = 0;
        } catch (const std::exception& error) {
            log(fmt::format("could not clear the queue: {}", error.what()));
        }
    }

    // --- any thread
    // ------------------------------------------------------------------------------------------

    void post(std::function<void()> task) {
        {
            // Queues a task for the worker and wakes it; every call that touches worker-only state
            // goes through here.
            std::lock_guard lock(inbox->mutex);
            inbox->tasks.push_back(std::move(task));
        }
        inbox->wake.notify_one();
    }
};

EventQueue::EventQueue(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

// Opens the database on the calling thread, so a bad file throws here, naming the queue, before
// any thread exists. The worker gets a raw pointer, which stays valid because the destructor joins
// the thread before impl_ is freed.
std::unique_ptr<EventQueue> EventQueue::open(EventQueueOptions options, BatchEncoder encoder,
                                             HttpClient& client) {
    auto impl = std::make_unique<Impl>(std::move(options), std::move(encoder), client);
    try {
        impl->openDatabase();
    } catch (const std::exception& error) {
        throw std::runtime_error(
            fmt::format("cannot open the event queue {}: {}", impl->options.name, error.what()));
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<EventQueue>(new EventQueue(std::move(impl)));
}

// Sets stopping and joins. The worker finishes its turn, committing events already handed over and
// running queued tasks, but starts no new request.
EventQueue::~EventQueue() {
    {
        std::lock_guard lock(impl_->inbox->mutex);
        impl_->inbox->stopping = true;
    }
    impl_->inbox->wake.notify_one();
    impl_->thread.join();
}

// For example, name "usage" gives Events/usage.sqlite under AppContainer::library().
std::filesystem::path EventQueue::defaultFile(const std::string& name) {
    return AppContainer::library() / "Events" / (name + ".sqlite");
}

// Callable from any thread. When opted out, done gets nothing at once on the caller's thread.
// Otherwise done runs later on the worker with the stored id, and batchKey decides which events
// share a request.
void EventQueue::enqueue(std::string payload, Committed done, std::string batchKey) {
    if (impl_->optedOut) {
        if (done) done(std::nullopt);
        return;
    }
    {
        std::unique_lock lock(impl_->inbox->mutex);
        // Back-pressure: a producer far ahead of the disk waits for the next commit rather than letting
        // the events pile up in memory.
        if (impl_->inbox->events.size() >= kMaxPendingEvents) {
            impl_->inbox->wake.notify_one();
            // The worker notifies progressed after every turn, and the wait also ends once
            // stopping is set.
            impl_->inbox->progressed.wait(lock, [&] {
                return impl_->inbox->events.size() < kMaxPendingEvents || impl_->inbox->stopping;
            });
        }
        impl_->inbox->events.push_back({std::move(payload), std::move(batchKey), std::move(done)});
    }
    impl_->inbox->wake.notify_one();
}

void EventQueue::setOptedOut(bool optedOut) {
    impl_->optedOut = optedOut; // takes effect for enqueue at once
    // The stored value follows on the worker, in order with the other posted tasks.
    impl_->post([impl = impl_.get(), optedOut] { impl->storeOptedOut(optedOut); });
}

bool EventQueue::optedOut() const {
    return impl_->optedOut;
}

void EventQueue::setDelivered(Delivered delivered) {
    // Replaced on the worker, so the callback never changes while answered runs.
    impl_->post([impl = impl_.get(), delivered = std::move(delivered)]() mutable {
        impl->delivered = std::move(delivered);
    });
}

// Clears the current wait and sends until the stored queue is empty, even when sendAutomatically
// is off.
void EventQueue::flush() {
    impl_->post([impl = impl_.get()] {
        impl->nextAttempt = SteadyClock::time_point::min();
        impl->sendWanted = true;
        impl->flushRequested = true;
    });
}

// Runs on the worker after that turn's commit, so events handed over in the same turn are cleared
// as well.
void EventQueue::clear() {
    impl_->post([impl = impl_.get()] { impl->clearAll(); });
}

// Each counter is loaded separately, so the four values need not come from one moment.
EventQueue::Stats EventQueue::stats() const {
    return {impl_->queued.load(), impl_->sent.load(), impl_->dropped.load(), impl_->commits.load()};
}

// Blocks until the worker completes a whole turn begun after this call, so every earlier enqueue
// and posted task has been committed or run. Called on the worker itself, it would wait for its
// own turn.
void EventQueue::sync() {
    std::unique_lock lock(impl_->inbox->mutex);
    std::uint64_t ticket = ++impl_->inbox->asked;
    impl_->inbox->wake.notify_one();
    impl_->inbox->progressed.wait(lock, [&] { return impl_->inbox->done >= ticket; });
}

// Waits up to the timeout until the inbox is empty, no rows are stored and no request is out, and
// returns false on timeout. The condition is rechecked on each progressed notification after a
// worker turn; the sync beforehand is not bounded by the timeout.
bool EventQueue::waitUntilEmpty(double timeoutSeconds) {
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    sync();
    std::unique_lock lock(impl_->inbox->mutex);
    return impl_->inbox->progressed.wait_until(lock, deadline, [&] {
        return impl_->inbox->events.empty() && impl_->queued == 0 && !impl_->inFlight;
    });
}

} // namespace tessarin
