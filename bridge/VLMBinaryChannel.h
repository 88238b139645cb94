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

#include "values/Value.h"

#include <atomic>
#include <cstdint>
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

    std::string hold(Bytes bytes);
    // The bytes of `ticket`, once.
    std::optional<Bytes> take(std::string_view ticket);
    // A new page: what the old one never collected is dropped.
    void clear();
    std::size_t heldCount() const;

    // `message` with its bytes (the message itself, or the parts of a "MultiPart" message) held here and
    // named by tickets; other messages come back unchanged.
    Value withTickets(const Value& message);
    // Whether withTickets would hold anything of `message`.
    static bool carriesBytes(const Value& message);

private:
    std::atomic<bool> open_ = false;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Bytes> held_;
};

// The command entry of a posted frame with its binary arguments in place, or an error text.
struct CommandFrame {
    std::optional<Value> entry;
    std::string error;
};
CommandFrame commandEntryFromFrame(const Bytes& frame);

} // namespace tessarin
