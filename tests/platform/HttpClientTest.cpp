/*
 * Tests HttpClient against a loopback server: which URLs it will fetch, a full request and
 * response round trip, redirect following, body size caps, streaming, timeouts and cancelling
 * asynchronous requests. Synchronous fetch returns an HttpResponse whose failure field tells
 * transport problems apart from HTTP statuses. start runs a request in the background and answers
 * through a callback, which cancel and the client's destruction must still call exactly once.
 */
#include "platform/HttpClient.h"

#include "tests/support/LoopbackHttpServer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace tessarin;
using tessarin::testing::LoopbackHttpServer;
using tessarin::testing::LoopbackReply;
using tessarin::testing::LoopbackRequest;

namespace {

// Sets only the URL, so the request uses the default method, which the echo tests show is GET.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

TEST(HttpClient, AllowsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // HTTPS is allowed for any host and the scheme is matched without case; plain HTTP only for
    // 127.x.x.x, localhost and [::1]. Hosts that merely start like a loopback address, other
    // schemes, empty text and an HTTPS URL without a host are refused.
    for (const Case& c :
         {Case{"https://example.org/a?b=c", true}, Case{"HTTPS://Example.org", true},
          Case{"http://127.0.0.1:8080/x", true}, Case{"http://127.1.2.3/", true},
          Case{"http://localhost/", true}, Case{"http://[::1]:80/", true}, Case{"http://example.org/", false},
          Case{"http://127.0.0.1.example.org/", false}, Case{"http://1270.0.0.1/", false},
          Case{"file:///etc/passwd", false}, Case{"ftp://127.0.0.1/", false}, Case{"", false},
          Case{"not a url", false}, Case{"https://", false}})
        EXPECT_EQ(HttpClient::isAllowedUrl(c.url), c.allowed) << c.url;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    LoopbackHttpServer server;
    server.on("/echo", [](const LoopbackRequest& r) {
        // Looks the token up by its lowercase name, so the server sees header names in lowercase
        // whatever case the client sent.
        auto reply = LoopbackReply::with(201, r.method + " " + r.headers.at("x-token") + " " + r.body);
        reply.headers = {{"X-Answer", " yes "}, {"Retry-After", "7"}};
        return reply;
    });
    HttpClient client;
    HttpRequest request = get(server.origin() + "/echo?q=1");
    request.method = "PUT";
    request.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
    request.body = std::string("{\"a\":\"\0\"}", 9); // bodies are bytes, NULs included
    HttpResponse response = client.fetch(request);
    EXPECT_TRUE(response.succeeded()) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "PUT abc " + request.body);
    // header() ignores case and trims the spaces the server put around the value.
    EXPECT_EQ(response.header("x-answer"), "yes");
    EXPECT_EQ(response.header("RETRY-AFTER"), "7");
    // The query reaches the server apart from the path.
    EXPECT_EQ(server.requests().at(0).query, "q=1");

    // A failing status is an answer, not a transport failure.
    HttpResponse missing = client.fetch(get(server.origin() + "/nowhere"));
    EXPECT_EQ(missing.failure, HttpFailure::None);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.succeeded());
}

TEST(HttpClient, FollowsRedirectsOnlyToAllowedAddresses) {
    LoopbackHttpServer server;
    // Echoing method plus body shows both whether a redirect changed the method and whether it
    // dropped the body.
    server.on("/final", [](const LoopbackRequest& r) { return LoopbackReply::with(200, r.method + r.body); });
    server.on("/relative", [](const LoopbackRequest&) { return LoopbackReply::redirect(302, "final"); });
    server.on("/see-other", [](const LoopbackRequest&) { return LoopbackReply::redirect(303, "/final"); });
    server.on("/to-file",
              [](const LoopbackRequest&) { return LoopbackReply::redirect(302, "file:///etc/passwd"); });
    server.on("/to-plain-http",
              [](const LoopbackRequest&) { return LoopbackReply::redirect(301, "http://example.org/"); });
    server.on("/loop", [](const LoopbackRequest&) { return LoopbackReply::redirect(302, "/loop"); });
    server.on("/moved-with-page", [](const LoopbackRequest&) {
        LoopbackReply reply = LoopbackReply::with(301, "<a href=final>moved</a>");
        reply.headers.emplace_back("Location", "final");
        return reply;
    });
    HttpClient client;

    // The relative Location "final" is resolved against /relative, giving /final; the response's
    // url is the last address fetched.
    HttpResponse followed = client.fetch(get(server.origin() + "/relative"));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "GET");
    EXPECT_EQ(followed.url, server.origin() + "/final");

    // A streaming reader gets the final answer's body only, not the page of the redirect before it.
    HttpRequest streamed = get(server.origin() + "/moved-with-page");
    std::string pieces;
    streamed.onBodyData = [&pieces](std::string_view piece) {
        pieces += piece;
        return true;
    };
    // The 301 page body is not passed to onBodyData while the redirect is being followed.
    EXPECT_EQ(client.fetch(streamed).status, 200);
    EXPECT_EQ(pieces, "GET");
    HttpRequest unfollowedStream = streamed;
    unfollowedStream.maxRedirects = 0;
    pieces.clear();
    // With redirects off, the 301 is the final answer and its page is streamed.
    EXPECT_EQ(client.fetch(unfollowedStream).status, 301);
    EXPECT_EQ(pieces, "<a href=final>moved</a>");

    HttpRequest post = get(server.origin() + "/see-other");
    post.method = "POST";
    post.body = "form";
    EXPECT_EQ(client.fetch(post).body, "GET"); // 303 turns a POST into a GET without its body

    // Redirect targets go through the same URL policy as the first request.
    EXPECT_EQ(client.fetch(get(server.origin() + "/to-file")).failure, HttpFailure::NotAllowed);
    EXPECT_EQ(client.fetch(get(server.origin() + "/to-plain-http")).failure, HttpFailure::NotAllowed);
    // A redirect back to itself ends in TooManyRedirects, not an endless loop.
    EXPECT_EQ(client.fetch(get(server.origin() + "/loop")).failure, HttpFailure::TooManyRedirects);

    HttpRequest unfollowed = get(server.origin() + "/relative");
    unfollowed.maxRedirects = 0;
    HttpResponse asItIs = client.fetch(unfollowed);
    // With maxRedirects at 0 the 302 comes back as a normal answer, its Location header intact.
    EXPECT_EQ(asItIs.status, 302);
    EXPECT_EQ(asItIs.header("location"), "final");

    // A disallowed URL is refused without the server being involved.
    EXPECT_EQ(client.fetch(get("http://example.org/")).failure, HttpFailure::NotAllowed);
}

TEST(HttpClient, CapsBodiesAndTimesOut) {
    LoopbackHttpServer server;
    server.on("/big",
              [](const LoopbackRequest&) { return LoopbackReply::with(200, std::string(5000, 'b')); });
    server.on("/endless", [](const LoopbackRequest&) { return LoopbackReply::endlessBody(); });
    server.on("/stall", [](const LoopbackRequest&) { return LoopbackReply::stalled(); });
    HttpClient client;

    HttpRequest big = get(server.origin() + "/big");
    // The cap is inclusive: a 5000-byte body fails with a 4999 cap and fits a 5000 cap.
    big.maxBodyBytes = 4999;
    EXPECT_EQ(client.fetch(big).failure, HttpFailure::TooLarge);
    big.maxBodyBytes = 5000;
    EXPECT_EQ(client.fetch(big).body.size(), 5000u);

    HttpRequest endless = get(server.origin() + "/endless");
    // A body that never ends must stop at the cap, here 1 MiB, and report TooLarge.
    endless.maxBodyBytes = 1 << 20;
    EXPECT_EQ(client.fetch(endless).failure, HttpFailure::TooLarge);

    HttpRequest streamed = get(server.origin() + "/endless");
    std::size_t seen = 0;
    streamed.onBodyData = [&seen](std::string_view piece) {
        seen += piece.size();
        // Returning false from onBodyData stops the transfer; the callback has by then seen at
        // least 300000 bytes.
        return seen < 300000;
    };
    HttpResponse stopped = client.fetch(streamed);
    EXPECT_EQ(stopped.failure, HttpFailure::Cancelled);
    EXPECT_GE(seen, 300000u);
    // Streamed data goes only to the callback, so the response body stays empty.
    EXPECT_TRUE(stopped.body.empty());

    HttpRequest stalled = get(server.origin() + "/stall");
    stalled.timeoutSeconds = 0.3;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.fetch(stalled).failure, HttpFailure::Timeout);
    // The five-second bound checks that the timeout actually ends the fetch, not just that it
    // reports Timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HttpClient, CancelledRequestsAnswerOnceAndQuitEndsEverything) {
    LoopbackHttpServer server;
    server.on("/stall", [](const LoopbackRequest&) { return LoopbackReply::stalled(); });
    std::atomic<int> answers{0};
    std::promise<HttpFailure> first;
    {
        HttpClient client;
        auto id = client.start(get(server.origin() + "/stall"), [&](HttpResponse response) {
            ++answers;
            first.set_value(response.failure);
        });
        // Waits until the server has the request, so cancel hits a request that is running.
        while (server.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        client.cancel(id);
        EXPECT_EQ(first.get_future().get(), HttpFailure::Cancelled);
        client.cancel(id); // a second cancel of a finished request changes nothing

        // Requests still running when the client goes end as cancelled, each answered once.
        for (int i = 0; i < 3; ++i)
            client.start(get(server.origin() + "/stall"), [&](HttpResponse response) {
                EXPECT_EQ(response.failure, HttpFailure::Cancelled);
                ++answers;
            });
    }
    // One answer for the cancelled request plus one for each of the three requests ended with the
    // client gives 4.
    EXPECT_EQ(answers.load(), 4);
}
