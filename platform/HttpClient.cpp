/*
 * Runs every HTTP request of the shell on one dedicated thread that drives a libcurl multi handle.
 * Callers on any thread queue a Transfer under the mutex and wake that thread. The loop then
 * starts queued transfers, applies cancellations, performs I/O and hands each finished hop to
 * completed. completed either ends the request or points the same easy handle at the next
 * redirect. The first URL and every redirect target pass isAllowedUrl before the handle uses them,
 * and every path of a request ends in finish, which frees the transfer before running its
 * completion.
 */
#include "platform/HttpClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tessarin {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127. Header names, schemes and hosts are compared in this form.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Leading spaces and tabs go; at the end CR and LF go too, because each header line libcurl hands
// over still ends in its CRLF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct ParsedUrl {
    std::string scheme;
    std::string host;
};

// Splits a URL with libcurl's URL parser and returns scheme and host lower-cased. It yields
// nothing when the handle can't be made, when the URL doesn't parse, or when it has no scheme or
// no host.
std::optional<ParsedUrl> parseUrl(std::string_view url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<ParsedUrl> result;
    if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            result = ParsedUrl{lowered(scheme), lowered(host)};
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return result;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : headers)
        if (key == wanted) return value;
    return std::nullopt;
}

std::string_view describe(HttpFailure failure) {
    switch (failure) {
    case HttpFailure::None:
        return "none";
    case HttpFailure::NotAllowed:
        return "address not allowed";
    case HttpFailure::Timeout:
        return "timed out";
    case HttpFailure::TooLarge:
        return "answer too large";
    case HttpFailure::TooManyRedirects:
        return "too many redirects";
    case HttpFailure::Cancelled:
        return "cancelled";
    case HttpFailure::Network:
        return "network failure";
    }
    return "unknown";
}

bool HttpClient::isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted-quad form only.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool HttpClient::isAllowedUrl(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed || parsed->host.empty()) return false;
    if (parsed->scheme == "https") return true;
    return parsed->scheme == "http" && isLoopbackHost(parsed->host);
}

// One request in flight: its easy handle and everything the handle points into.
struct Transfer {
    HttpClient::RequestId id = 0;
    HttpRequest request;
    HttpClient::Completion done;
    CURL* easy = nullptr;
    // Built once in begin and attached again at every hop. libcurl keeps only the pointer, so the
    // list has to live as long as the transfer does.
    curl_slist* headerList = nullptr;
    HttpResponse response;
    std::string currentUrl;
    std::string method;
    int redirectsLeft = 0;
    SteadyClock::time_point deadline;
    // onBody sets this when the cap is crossed, and abortedBySink when the reader refuses data.
    // Both make libcurl fail the hop with a write error, and these flags let completed report the
    // real cause.
    bool tooLarge = false;
    bool abortedBySink = false;
    // Body bytes of the current hop, reset by configure; redirect bodies that the reader never
    // sees still count here.
    std::size_t received = 0;

    // Called from onBody, when the hop's status is already known. It is true for a 3xx with a
    // Location header while redirects are allowed, the same condition under which completed
    // follows the hop.
    bool isRedirectToFollow() const {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 300 || status >= 400 || request.maxRedirects <= 0) return false;
        return std::any_of(response.headers.begin(), response.headers.end(),
                           [](const auto& header) { return header.first == "location"; });
    }

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }

    // libcurl calls this once per header line, including the status line and the blank line that
    // ends the block. Returning anything but size * count would abort the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            transfer->response.headers.clear(); // a new answer (a redirect's, or after 100 Continue)
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer->response.headers.emplace_back(lowered(trimmed(line.substr(0, colon))),
                                                    std::string(trimmed(line.substr(colon + 1))));
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const size_t length = size * count;
        // The cap applies to each hop's body on its own. With 16 MiB allowed, a 10 MiB chunk that
        // arrives after 7 MiB have been received stops the hop.
        if (transfer->received + length > transfer->request.maxBodyBytes) {
            transfer->tooLarge = true;
            return 0; // aborts the transfer
        }
        transfer->received += length;
        if (transfer->request.onBodyData) {
            // A redirect that will be followed is not the answer: its body never reaches the reader.
            if (transfer->isRedirectToFollow()) return length;
            if (!transfer->request.onBodyData(std::string_view(data, length))) {
                transfer->abortedBySink = true;
                return 0;
            }
        } else {
            transfer->response.body.append(data, length);
        }
        return length;
    }
};

// The mutex guards only the hand-over queues and the two flags. The running map and every easy
// handle belong to the client thread alone.
struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> toStart; // guarded by mutex
    std::vector<RequestId> toCancel;               // guarded by mutex
    bool cancelEverything = false;                 // guarded by mutex
    bool stopping = false;                         // guarded by mutex
    std::atomic<RequestId> nextId{1};
    std::map<RequestId, std::unique_ptr<Transfer>> running; // the client's thread only

    // The thread starts last, once the multi handle exists, because loop uses that handle at once.
    Impl() {
        initialiseCurlOnce();
        multi = curl_multi_init();
        thread = std::thread([this] { loop(); });
    }

    // Stopping makes the loop's last round cancel every queued and running transfer, so their
    // completions run on the client thread before join returns. The multi handle is cleaned up
    // only after the thread is gone.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    // The error text is kept only on failure, so a successful response carries an empty one.
    static void finish(std::unique_ptr<Transfer> transfer, HttpFailure failure, std::string error) {
        transfer->response.failure = failure;
        if (failure != HttpFailure::None) transfer->response.error = std::move(error);
        auto done = std::move(transfer->done);
        auto response = std::move(transfer->response);
        transfer.reset(); // the handle goes before the caller's code runs
        if (done) done(std::move(response));
    }

    // Points the transfer's handle at its current URL and method. False when the URL is not allowed.
    bool configure(Transfer& t) {
        // The check runs at every hop, so a redirect cannot lead to plain http on a non-loopback
        // host.
        if (!isAllowedUrl(t.currentUrl)) return false;
        // Reset clears every option of the previous hop, which is why all of them are set again
        // below.
        if (t.easy)
            curl_easy_reset(t.easy);
        else
            t.easy = curl_easy_init();
        CURL* e = t.easy;
        curl_easy_setopt(e, CURLOPT_URL, t.currentUrl.c_str());
        // Lets completed find the Transfer from the handle that libcurl reports as done.
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        // Keeps libcurl from using signals for its timeouts, which a program with several threads
        // can't rely on.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are left to completed, which applies the allow rule and the method rewrite to
        // each hop.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // When the server announces a length over the cap, libcurl refuses before any body arrives
        // and reports CURLE_FILESIZE_EXCEEDED.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.request.maxBodyBytes));
        // This is what is left of the overall deadline, at least 1 ms, because libcurl reads 0 as
        // no limit. A deadline already past gives 1 ms, and the hop times out almost at once.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - SteadyClock::now());
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(t.request.connectTimeoutSeconds * 1000));
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Tessarin");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
        if (t.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (t.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
            // libcurl does not copy POSTFIELDS, so the request body must stay unchanged until the
            // hop ends. A method other than GET, HEAD or POST keeps the body and renames the verb.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
        }
        // Each hop starts empty, so the response holds only the final hop's headers and body.
        t.response.headers.clear();
        t.response.body.clear();
        t.received = 0;
        return true;
    }

    // Runs on the client thread for each queued transfer. An empty method means GET and a negative
    // redirect limit counts as 0. The deadline is at least 1 ms away: timeoutSeconds 30 gives
    // 30000 ms, and 0 gives 1 ms.
    void begin(std::unique_ptr<Transfer> t) {
        t->currentUrl = t->request.url;
        t->method = t->request.method.empty() ? "GET" : t->request.method;
        t->redirectsLeft = std::max(0, t->request.maxRedirects);
        t->deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<long long>(
                                               std::max(0.001, t->request.timeoutSeconds) * 1000));
        for (const auto& [name, value] : t->request.headers)
            t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
        if (!configure(*t))
            return finish(std::move(t), HttpFailure::NotAllowed, "only https, or http on loopback");
        curl_multi_add_handle(multi, t->easy);
        const RequestId id = t->id;
        running.emplace(id, std::move(t));
    }

    // A finished hop: either the final answer, or a redirect to follow.
    void completed(CURL* easy, CURLcode code) {
        // The handle leaves the multi before anything else, so it can safely be reconfigured for
        // the next hop or freed.
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi, easy);
        auto node = running.extract(raw->id);
        std::unique_ptr<Transfer> t = std::move(node.mapped());

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Status and URL are filled in even on failure, so a time-out after the headers still
        // reports the status seen; the status stays 0 when nothing came.
        t->response.status = static_cast<int>(status);
        t->response.url = t->currentUrl;
        // These two checks come first because both aborts surface as a libcurl write error, which
        // would otherwise be reported as Network.
        if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return finish(std::move(t), HttpFailure::TooLarge, "the answer is larger than allowed");
        if (t->abortedBySink) return finish(std::move(t), HttpFailure::Cancelled, "stopped by its reader");
        if (code == CURLE_OPERATION_TIMEDOUT)
            return finish(std::move(t), HttpFailure::Timeout, "no answer in time");
        if (code != CURLE_OK) return finish(std::move(t), HttpFailure::Network, curl_easy_strerror(code));

        char* location = nullptr;
        // libcurl works out the absolute target even with following turned off. The string belongs
        // to the handle, so it is copied before configure resets it.
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        const bool redirect = status >= 300 && status < 400 && location && t->request.maxRedirects > 0;
        if (!redirect) return finish(std::move(t), HttpFailure::None, {});
        // With 5 allowed, five redirects are followed as the count runs from 5 down to 0, and the
        // sixth fails here. With 0 allowed, the test above already returns the 3xx as the answer.
        if (t->redirectsLeft-- == 0)
            return finish(std::move(t), HttpFailure::TooManyRedirects, "too many redirects");
        t->currentUrl = location;
        // As browsers do: 303 always, and 301/302 after a POST, turn into a GET without a body.
        if (status == 303 || ((status == 301 || status == 302) && t->method == "POST")) {
            // HEAD stays HEAD, while 307 and 308 keep both method and body.
            if (t->method != "HEAD") t->method = "GET";
            t->request.body.clear();
        }
        if (!configure(*t))
            return finish(std::move(t), HttpFailure::NotAllowed,
                          "redirected to an address that is not allowed");
        curl_multi_add_handle(multi, t->easy);
        const RequestId id = t->id;
        running.emplace(id, std::move(t));
    }

    // An id that is not running, because it already finished or never started, is ignored, so a
    // late cancel does nothing.
    void cancelRunning(RequestId id) {
        auto found = running.find(id);
        if (found == running.end()) return;
        std::unique_ptr<Transfer> t = std::move(found->second);
        running.erase(found);
        curl_multi_remove_handle(multi, t->easy);
        finish(std::move(t), HttpFailure::Cancelled, "cancelled");
    }

    // Each round takes the queued work under the lock and acts on it outside. The reason is that
    // finish runs completions that may call start or cancel, and those take the same lock.
    void loop() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> starting;
            std::vector<RequestId> cancelling;
            bool everything = false;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                starting.swap(toStart);
                cancelling.swap(toCancel);
                everything = std::exchange(cancelEverything, false) || stopping;
                stop = stopping;
            }
            // Queued transfers start before the cancel-everything step. So a request queued
            // between cancelAll and this round is started and then cancelled too.
            for (auto& t : starting)
                begin(std::move(t));
            for (RequestId id : cancelling)
                cancelRunning(id);
            if (everything) {
                // The ids are copied first because cancelRunning erases entries from running.
                std::vector<RequestId> ids;
                for (const auto& entry : running)
                    ids.push_back(entry.first);
                for (RequestId id : ids)
                    cancelRunning(id);
            }
            if (stop) return;

            int active = 0;
            // Advances every transfer, then drains the finished hops. completed may add a handle
            // back for a redirect within the same round.
            curl_multi_perform(multi, &active);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE) completed(message->easy_handle, message->data.result);
            // Sleeps until a socket is ready or wake() is called. It waits at most 10 s when idle
            // and 100 ms while transfers run.
            curl_multi_poll(multi, nullptr, 0, running.empty() ? 10000 : 100, nullptr);
        }
    }
};

HttpClient& HttpClient::shared() {
    static auto* client = new HttpClient; // never destroyed: completions may run during static teardown
    return *client;
}

HttpClient::HttpClient()
    : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

// The id is handed out before queueing, so the caller can cancel the request at once. If the
// client is stopping, the transfer stays here, and its completion runs on the calling thread
// before start returns.
HttpClient::RequestId HttpClient::start(HttpRequest request, Completion done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->id = impl_->nextId++;
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    const RequestId id = transfer->id;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stopping) impl_->toStart.push_back(std::move(transfer));
    }
    if (transfer) // the client is stopping: never started
        Impl::finish(std::move(transfer), HttpFailure::Cancelled, "the client has stopped");
    else
        impl_->wake();
    return id;
}

// Blocks on a future until the completion delivers. Called from a completion, it would block the
// very client thread that has to finish the request, so it would never return.
HttpResponse HttpClient::fetch(HttpRequest request) {
    std::promise<HttpResponse> promise;
    auto future = promise.get_future();
    start(std::move(request), [&promise](HttpResponse response) { promise.set_value(std::move(response)); });
    return future.get();
}

// A request still queued is finished here, on the calling thread. Otherwise its id is passed to
// the client thread, which ignores it if the request has already ended.
void HttpClient::cancel(RequestId id) {
    std::unique_ptr<Transfer> notStarted;
    {
        std::lock_guard lock(impl_->mutex);
        auto pending = std::find_if(impl_->toStart.begin(), impl_->toStart.end(),
                                    [id](const auto& t) { return t->id == id; });
        if (pending != impl_->toStart.end()) {
            notStarted = std::move(*pending);
            impl_->toStart.erase(pending);
        } else {
            impl_->toCancel.push_back(id);
        }
    }
    // Completions run outside the lock: they may start new requests.
    if (notStarted) return Impl::finish(std::move(notStarted), HttpFailure::Cancelled, "cancelled");
    impl_->wake();
}

// Queued requests end here, on the calling thread. Running ones end on the client thread at its
// next round, which the flag and the wake-up bring about.
void HttpClient::cancelAll() {
    std::deque<std::unique_ptr<Transfer>> pending;
    {
        std::lock_guard lock(impl_->mutex);
        pending.swap(impl_->toStart);
        impl_->cancelEverything = true;
    }
    for (auto& t : pending)
        Impl::finish(std::move(t), HttpFailure::Cancelled, "cancelled");
    impl_->wake();
}

} // namespace tessarin
