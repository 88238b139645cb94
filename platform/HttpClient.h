#pragma once
// The one HTTP client of the shell: libcurl driven by a thread of its own, so that slow or stalled servers
// never hold a worker of the shared pool, and quitting can cancel what is still running.
//
// Requests go only to https URLs, or to plain http on the loopback interface (local tools and tests);
// redirects are followed here, one hop at a time, under the same rule. TLS peers are always verified.
// Every request has a time limit and a cap on the body it collects.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 30; // the whole exchange, redirects included
    double connectTimeoutSeconds = 10;
    std::size_t maxBodyBytes = std::size_t{16} << 20; // a longer answer fails with TooLarge
    int maxRedirects = 5;                             // 0: a redirect is answered as it is
    // When set, the body is handed over piece by piece (on the client's thread) instead of collected;
    // returning false ends the request as Cancelled. maxBodyBytes still applies. The bodies of redirects
    // that are followed are left out.
    std::function<bool(std::string_view)> onBodyData;
};

enum class HttpFailure {
    None,
    NotAllowed, // the URL, or a redirect's target, is neither https nor loopback http
    Timeout,
    TooLarge,
    TooManyRedirects,
    Cancelled,
    Network, // resolution, connection, TLS or protocol failure
};

struct HttpResponse {
    int status = 0;                                           // 0 when no answer arrived
    std::vector<std::pair<std::string, std::string>> headers; // the final answer's, names in lower case
    std::string body;
    std::string url; // after redirects
    HttpFailure failure = HttpFailure::None;
    std::string error; // a reason for the log; never holds the request's URL

    bool succeeded() const { return failure == HttpFailure::None && status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view name) const; // case-insensitive
};

std::string_view describe(HttpFailure failure);

class HttpClient {
public:
    using RequestId = std::uint64_t;
    using Completion = std::function<void(HttpResponse)>;

    // The process-wide client; it lives until exit (call cancelAll when quitting).
    static HttpClient& shared();

    HttpClient();
    ~HttpClient(); // cancels what is still running and stops the thread
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a request. `done` runs exactly once, on the client's thread: keep it short and hop to the
    // main thread (runloop::post) for anything else.
    RequestId start(HttpRequest request, Completion done);
    // Blocking form, for code that already runs off the main thread (never from a completion).
    HttpResponse fetch(HttpRequest request);
    // The request ends as Cancelled unless it has already finished.
    void cancel(RequestId id);
    void cancelAll();

    // https anywhere, http only to localhost, 127.0.0.0/8 or ::1.
    static bool isAllowedUrl(std::string_view url);
    static bool isLoopbackHost(std::string_view host);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tessarin
