/*
 * Runs a libsoup server on a thread of its own with its own GMainContext. The constructor blocks
 * until run() reports that it has bound a local IPv4 port or failed, and it throws on failure.
 * handle records each request under the mutex and looks up the route for the exact path. It then
 * turns the LoopbackReply into a status, headers and a body that is plain, delayed, stalled or
 * endless and chunked. The destructor quits the server's loop and joins the thread, which then
 * disconnects the server and drains the remaining sources.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <condition_variable>
#include <libsoup/soup.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessarin::testing {

struct LoopbackHttpServer::Impl {
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::string origin;

    mutable std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    std::map<std::string, Route> routes;   // guarded by mutex
    std::vector<LoopbackRequest> requests; // guarded by mutex

    // Chunked bodies pause by themselves when they run out of chunks: each written chunk adds the next.
    static void appendChunk(SoupServerMessage* message) {
        // A single static 64 KiB buffer serves every message; SOUP_MEMORY_STATIC means libsoup
        // does not copy it, which is sound only because the buffer lives for the whole process.
        static const std::string chunk(64 * 1024, 'x');
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC,
                                 chunk.data(), chunk.size());
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer data) {
        // Runs on the server thread; data is the Impl given to soup_server_add_handler.
        auto* self = static_cast<Impl*>(data);
        LoopbackRequest request;
        request.method = soup_server_message_get_method(message);
        request.path = path;
        GUri* uri = soup_server_message_get_uri(message);
        if (const char* query = g_uri_get_query(uri)) request.query = query;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            std::string key(name);
            for (char& c : key)
                c = static_cast<char>(g_ascii_tolower(c));
            request.headers[key] = value;
        }
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        // The request body may be absent or empty, and then the body stays empty.
        if (body && body->length) request.body.assign(body->data, static_cast<size_t>(body->length));

        Route route;
        {
            // The route is copied under the lock and called after it is released, so a route may
            // itself call on() or requests() without deadlocking on the non-recursive mutex.
            std::lock_guard lock(self->mutex);
            self->requests.push_back(request);
            if (auto found = self->routes.find(request.path); found != self->routes.end())
                route = found->second;
        }
        // Paths without a registered route answer 404 "not found".
        LoopbackReply reply = route ? route(request) : LoopbackReply::with(404, "not found");
        soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        for (const auto& [key, val] : reply.headers)
            soup_message_headers_append(headers, key.c_str(), val.c_str());
        if (reply.stall) {
            // The message is paused and never unpaused here, so the client waits until the server
            // shuts down.
            soup_server_message_pause(message);
            return;
        }
        if (reply.endless) {
            // The chunked encoding is set and the first chunk is appended now; each "wrote-chunk"
            // then appends another, so the body never completes.
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            soup_message_headers_set_content_type(headers, reply.contentType.c_str(), nullptr);
            appendChunk(message);
            g_signal_connect(message, "wrote-chunk", G_CALLBACK(appendChunk), nullptr);
            return;
        }
        // SOUP_MEMORY_COPY is needed because reply is a local that dies when handle returns.
        soup_server_message_set_response(message, reply.contentType.c_str(), SOUP_MEMORY_COPY,
                                         reply.body.data(), reply.body.size());
        // The body is already set; pausing holds it back until a timeout on the server's own
        // context unpauses it, e.g. delaySeconds 0.25 gives 250 ms.
        if (reply.delaySeconds > 0) {
            soup_server_message_pause(message);
            // The extra reference keeps the message alive for the timeout; g_object_unref, passed
            // as the destroy notify, drops it when the source is removed.
            g_object_ref(message);
            GSource* source = g_timeout_source_new(static_cast<guint>(reply.delaySeconds * 1000));
            g_source_set_callback(
                source,
                [](gpointer m) -> gboolean {
                    soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
                    return G_SOURCE_REMOVE;
                },
                message, g_object_unref);
            g_source_attach(source, self->context);
            // Once attached, the context holds the source, so the local reference can be released.
            g_source_unref(source);
        }
    }

    void run() {
        context = g_main_context_new();
        // Making this context the thread default ties the server's own sources to this thread's
        // loop.
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &Impl::handle, this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, and origin is built from the port of the first
        // URI the server reports.
        if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            GSList* uris = soup_server_get_uris(server);
            if (uris)
                origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            // On failure origin stays empty, which the constructor treats as the signal to join
            // and throw.
            g_error_free(error);
        }
        {
            std::lock_guard lock(mutex);
            // started is set under the lock so that the constructor's wait predicate sees it
            // before it reads origin.
            started = true;
        }
        ready.notify_all();
        // The loop runs only when listening succeeded; otherwise run goes straight to cleanup and
        // the thread ends.
        if (!origin.empty()) g_main_loop_run(loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        // Let the disconnections finish before the context goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

LoopbackHttpServer::LoopbackHttpServer()
    : impl_(std::make_unique<Impl>()) {
    // The thread starts only after impl_ exists, because run() uses impl_ through this.
    impl_->thread = std::thread([this] { impl_->run(); });
    std::unique_lock lock(impl_->mutex);
    impl_->ready.wait(lock, [this] { return impl_->started; });
    // origin was written before started became true, so seeing started under the mutex makes this
    // read consistent.
    if (impl_->origin.empty()) {
        lock.unlock();
        impl_->thread.join();
        throw std::runtime_error("loopback server could not listen");
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Quitting the loop makes run() leave g_main_loop_run and tear the server down on its own
    // thread; join then waits for that cleanup.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    impl_->thread.join();
}

std::string LoopbackHttpServer::origin() const {
    // Read without the lock: origin is set once before the constructor returns and never changes
    // afterwards.
    return impl_->origin;
}

void LoopbackHttpServer::on(const std::string& path, Route route) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier route for the same path; it applies from the next request handled.
    impl_->routes[path] = std::move(route);
}

std::vector<LoopbackRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy taken under the lock, so the caller's list cannot change while requests keep
    // arriving.
    return impl_->requests;
}

} // namespace tessarin::testing
