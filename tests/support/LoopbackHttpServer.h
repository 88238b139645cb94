#pragma once
// A real HTTP server on 127.0.0.1 (free port) for unit tests of HTTP clients: libsoup on a thread and main
// context of its own, so that tests may block the main thread while it answers. Routes answer from a
// function; every request is recorded.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessarin::testing {

struct LoopbackRequest {
    std::string method;
    std::string path;                           // without the query
    std::string query;                          // as sent, without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct LoopbackReply {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    double delaySeconds = 0; // answer after this long
    bool stall = false;      // never answer (until the server stops)
    bool endless = false;    // a chunked body that never ends

    static LoopbackReply with(int status, std::string body, std::string contentType = "text/plain") {
        LoopbackReply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.contentType = std::move(contentType);
        return reply;
    }
    static LoopbackReply redirect(int status, std::string location) {
        LoopbackReply reply = with(status, "");
        reply.headers.emplace_back("Location", std::move(location));
        return reply;
    }
    static LoopbackReply stalled() {
        LoopbackReply reply;
        reply.stall = true;
        return reply;
    }
    static LoopbackReply endlessBody() {
        LoopbackReply reply;
        reply.endless = true;
        return reply;
    }
};

class LoopbackHttpServer {
public:
    using Route = std::function<LoopbackReply(const LoopbackRequest&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:PORT" (no trailing slash).
    std::string origin() const;
    // The route for an exact path; other paths answer 404.
    void on(const std::string& path, Route route);
    std::vector<LoopbackRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessarin::testing
