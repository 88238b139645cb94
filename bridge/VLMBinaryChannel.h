#pragma once
// Binary data between page and native without base64, over the bridge's own scheme.
//
// Answers: the callback script names a ticket instead of the bytes ({"VLMType": "ArrayBuffer", "ref":
// ticket}); the page runtime collects the bytes once with a request for the ticket. Tickets are random,
// so no other page can guess them. Only an engine whose web view serves the bridge scheme opens the
// outbox; while it is closed, answers carry their bytes as base64.
//
// Commands: the page posts a frame, the command entry as JSON text, a zero byte, then the binary
// arguments back to back; the entry names each one as {"VLMType": "ArrayBuffer", "offset": o, "length": n}.

#include "bridge/VLMInvokedUrlCommand.h"
#include "values/Value.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessarin {

// Any thread.
class VLMBinaryOutbox {
public:
    void open() { open_ = true; }
    bool isOpen() const { return open_; }

    // Bytes for `page` (nullptr: the main page) to collect.
    std::string hold(Bytes bytes, const void* page = nullptr);
    // The bytes of `ticket`, once, and only for the page they were held for.
    std::optional<Bytes> take(std::string_view ticket, const void* page = nullptr);
    // `page` shows a new document (or is gone): what the old one never collected is dropped.
    void clear(const void* page = nullptr);
    std::size_t heldCount() const;

    // `message` with its bytes (the message itself, or the parts of a "MultiPart" message) held here for
    // `page` and named by tickets; other messages come back unchanged.
    Value withTickets(const Value& message, const void* page = nullptr);
    // Whether withTickets would hold anything of `message`.
    static bool carriesBytes(const Value& message);

private:
    struct Held {
        const void* page;
        Bytes bytes;
    };
    std::atomic<bool> open_ = false;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Held> held_;
};

// Where the answers to each callback id go: the origin of the command that registered it. Ids without
// a route answer the main page in the four-element format's form. Any thread.
class VLMAnswerRoutes {
public:
    // Callbacks that are never answered must not pile up: past this many, the oldest routes go.
    static constexpr std::size_t kMaxRoutes = 16384;

    void note(const std::string& callbackId, const VLMCommandOrigin& origin);
    // The route of `callbackId`, forgotten when this is its `last` answer.
    VLMCommandOrigin routeFor(const std::string& callbackId, bool last);
    // `page` shows a new document or is gone: answers to its callbacks carry no tickets any more. They
    // still go to that page (where a closed window drops them), never to another one.
    void forgetPage(const void* page);
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::list<std::string> order_; // oldest first
    std::unordered_map<std::string, std::pair<VLMCommandOrigin, std::list<std::string>::iterator>> routes_;
};

// 128 random bits from the system's random source, as 32 hex digits.
std::string randomToken();

// The command entry of a posted frame with its binary arguments in place, or an error text.
struct CommandFrame {
    std::optional<Value> entry;
    std::string error;
};
CommandFrame commandEntryFromFrame(const Bytes& frame);

} // namespace tessarin
