#pragma once
// A durable queue of events for the service kits (analytics, attribution, app events, push): events are
// rows of a SQLite file in the application container, sent in batches through the shared HttpClient and
// deleted only once the service has answered 2xx.
//
// Threads: every method may be called from any thread. The queue owns one thread that does all of its
// database work and starts its requests: enqueued events wait there for the next transaction, so events
// that arrive together share one commit (group commit), and an event is reported queued only once that
// commit is on disk.
//
// Failures: network errors, time-outs, 408, 429 and 5xx keep the batch and retry it after an exponential
// back-off with jitter, or after the server's Retry-After when that is longer. Any other answer drops the
// batch (logged), as the server will never take it. When the queue outgrows its cap the oldest events go
// (logged). While the user has opted out nothing is queued or sent.

#include "platform/HttpClient.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

struct QueuedEvent {
    std::int64_t seq = 0; // insertion order
    std::string id;       // a random UUID per event, for the service's de-duplication
    std::string batchKey; // only events with the same key share a batch
    std::string payload;  // what the kit stored, usually JSON
    double createdAt = 0; // seconds since the epoch
};

struct EventQueueOptions {
    std::string name;           // for log lines
    std::filesystem::path file; // the SQLite database; its folder is created
    std::size_t maxEvents = 10000;
    std::size_t maxBatchEvents = 100;
    double minRetrySeconds = 1; // first back-off; doubles per failure up to maxRetrySeconds
    double maxRetrySeconds = 600;
    double maxRetryAfterSeconds = 24 * 3600; // a longer Retry-After is cut to this
    bool sendAutomatically = true;           // false: batches go only on flush()
};

class EventQueue {
public:
    // Runs on the queue's thread once the event is on disk, with its id; nullopt when it was not queued
    // (opted out, or the database failed; the reason is logged).
    using Committed = std::function<void(std::optional<std::string> eventId)>;
    // Builds the request for one batch (on the queue's thread); nullopt keeps the batch for a later try
    // (for instance while the kit has no server address).
    using BatchEncoder = std::function<std::optional<HttpRequest>(const std::vector<QueuedEvent>&)>;
    // Runs on the queue's thread after a batch was answered 2xx, before the next one is sent.
    using Delivered = std::function<void(const std::vector<QueuedEvent>&, const HttpResponse&)>;

    struct Stats {
        std::size_t queued = 0;    // on disk now
        std::uint64_t sent = 0;    // answered 2xx since the queue was opened
        std::uint64_t dropped = 0; // refused by the server or pushed out by the cap since then
    };

    // Opens or creates the database; throws std::runtime_error when it cannot. Events left by an earlier
    // run are sent at once.
    static std::unique_ptr<EventQueue> open(EventQueueOptions options, BatchEncoder encoder,
                                            HttpClient& client = HttpClient::shared());
    // Commits what was enqueued, cancels the request in flight (its batch stays queued).
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The usual file of a kit's queue: Library/Events/<name>.sqlite in the application container.
    static std::filesystem::path defaultFile(const std::string& name);

    void enqueue(std::string payload, Committed done = {}, std::string batchKey = {});
    // Persisted in the queue's file. Opting out keeps what is queued but sends nothing until opted in.
    void setOptedOut(bool optedOut);
    bool optedOut() const;
    void setDelivered(Delivered delivered);
    // Sends now, skipping a pending back-off.
    void flush();
    // Drops every queued event (a request in flight still completes, and its events are not re-sent).
    void clear();
    Stats stats() const;
    // Blocks until everything enqueued or asked before the call has been done on the queue's thread.
    void sync();
    // Blocks until nothing is queued and no request is in flight, or `timeoutSeconds` pass.
    bool waitUntilEmpty(double timeoutSeconds);

private:
    struct Impl;
    explicit EventQueue(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Parses a Retry-After value: delay seconds or an HTTP date. nullopt when it is neither.
std::optional<double> parseRetryAfter(const std::string& value, double nowEpochSeconds);

} // namespace tessarin
