/*
 * Keeps binary answers under random tickets until the page they were held for collects them,
 * records which page each callback id answers, and unpacks posted command frames. The outbox and
 * the routes each guard their map with their own mutex. The routes also keep an insertion-ordered
 * list so the oldest entry can go once the cap is passed, and each map entry holds its list
 * iterator for constant-time removal. withTickets replaces bytes, either the message itself or
 * parts of a MultiPart message, with ArrayBuffer tickets that take later redeems once.
 */
#include "bridge/VLMBinaryChannel.h"

#include "values/Json.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace tessarin {
namespace {

// The parts are returned only for a message typed "MultiPart" whose messages field is an array;
// any other message yields nullptr and is treated as plain.
const Array* multipartMessages(const Value& message) {
    const Value* type = message.find("VLMType");
    if (!type || !type->isString() || type->asString() != "MultiPart") return nullptr;
    const Value* parts = message.find("messages");
    return parts && parts->isArray() ? &parts->asArray() : nullptr;
}

// 128 bits from the kernel's random source: a ticket is all that guards an answer's bytes, so it must
// not be predictable from earlier tickets (as a seeded generator's output is).
std::string randomBits() {
    std::array<std::uint64_t, 2> words{};
    auto* at = reinterpret_cast<char*>(words.data());
    std::size_t left = sizeof words;
    // getrandom may fill fewer bytes than asked, so the loop advances `at` until all 16 bytes are
    // set.
    while (left > 0) {
        ssize_t got = getrandom(at, left, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the system call (old kernels, filters), the device gives the same bytes.
            static const int device = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            got = device >= 0 ? ::read(device, at, left) : -1;
            // A read of zero bytes or a non-EINTR error aborts the process; EINTR retries the
            // read.
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                std::abort(); // no randomness: refusing beats a guessable ticket
            }
        }
        at += got;
        left -= static_cast<std::size_t>(got);
    }
    // Each 64-bit word becomes 16 zero-padded hex digits, giving 32 digits in all.
    return fmt::format("{:016x}{:016x}", words[0], words[1]);
}

} // namespace

std::string VLMBinaryOutbox::hold(Bytes bytes, const void* page) {
    // The token is made before the lock is taken, so the random source is read outside it.
    std::string ticket = randomToken();
    std::lock_guard guard(lock_);
    held_.emplace(ticket, Held{page, std::move(bytes)});
    return ticket;
}

std::optional<Bytes> VLMBinaryOutbox::take(std::string_view ticket, const void* page) {
    std::lock_guard guard(lock_);
    auto found = held_.find(std::string(ticket));
    // A request from another page gets nothing and leaves the entry in place, so the right page
    // can still collect it.
    if (found == held_.end() || found->second.page != page) return std::nullopt;
    Bytes bytes = std::move(found->second.bytes);
    held_.erase(found);
    return bytes;
}

void VLMBinaryOutbox::clear(const void* page) {
    // Declared before the guard, `dropped` is destroyed after the guard releases the lock, which
    // is what frees the buffers outside it.
    std::vector<Bytes> dropped; // freed outside the lock
    std::lock_guard guard(lock_);
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.page == page) {
            dropped.push_back(std::move(it->second.bytes));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t VLMBinaryOutbox::heldCount() const {
    std::lock_guard guard(lock_);
    return held_.size();
}

bool VLMBinaryOutbox::carriesBytes(const Value& message) {
    if (message.isBytes()) return true;
    const Array* parts = multipartMessages(message);
    if (!parts) return false;
    for (const Value& part : *parts)
        if (part.isBytes()) return true;
    return false;
}

Value VLMBinaryOutbox::withTickets(const Value& message, const void* page) {
    // Each bytes value gets its own ticket, held for `page`.
    auto ticketFor = [this, page](const Bytes& bytes) {
        return Value(Dict{{"VLMType", "ArrayBuffer"}, {"ref", hold(bytes, page)}});
    };
    if (message.isBytes()) return ticketFor(message.asBytes());
    const Array* parts = multipartMessages(message);
    if (!parts) return message;
    Array messages;
    messages.reserve(parts->size());
    for (const Value& part : *parts)
        messages.push_back(part.isBytes() ? ticketFor(part.asBytes()) : part);
    // The rebuilt message carries only VLMType and messages; any other field of the original is
    // not copied.
    return Value(Dict{{"VLMType", "MultiPart"}, {"messages", std::move(messages)}});
}

void VLMAnswerRoutes::note(const std::string& callbackId, const VLMCommandOrigin& origin) {
    std::lock_guard guard(lock_);
    auto found = routes_.find(callbackId);
    // Re-noting an id removes its old route first, so order_ holds each id at most once.
    if (found != routes_.end()) {
        order_.erase(found->second.second);
        routes_.erase(found);
    }
    // An id noted with the default origin ends up with no entry, so routeFor returns the default
    // for it.
    if (origin == VLMCommandOrigin{}) return; // the default route needs no entry
    order_.push_back(callbackId);
    routes_.emplace(callbackId, std::make_pair(origin, std::prev(order_.end())));
    // The cap is checked after inserting; for example, the 16,385th routed id evicts the oldest
    // one.
    if (routes_.size() > kMaxRoutes) {
        routes_.erase(order_.front());
        order_.pop_front();
    }
}

VLMCommandOrigin VLMAnswerRoutes::routeFor(const std::string& callbackId, bool last) {
    std::lock_guard guard(lock_);
    auto found = routes_.find(callbackId);
    if (found == routes_.end()) return {};
    VLMCommandOrigin origin = found->second.first;
    // A keep-callback answer leaves the route for later answers; only the last answer removes it.
    if (last) {
        order_.erase(found->second.second);
        routes_.erase(found);
    }
    return origin;
}

void VLMAnswerRoutes::forgetPage(const void* page) {
    std::lock_guard guard(lock_);
    for (auto it = routes_.begin(); it != routes_.end();) {
        if (it->second.first.page != page) {
            ++it;
        } else if (!page) { // the main page's default route needs no entry
            order_.erase(it->second.second);
            it = routes_.erase(it);
        } else {
            // Routes of a non-null page stay, so later answers still reach that page, but without
            // tickets.
            it->second.first.ticketAnswers = false;
            ++it;
        }
    }
}

std::size_t VLMAnswerRoutes::size() const {
    std::lock_guard guard(lock_);
    return routes_.size();
}

std::string randomToken() {
    return randomBits();
}

CommandFrame commandEntryFromFrame(const Bytes& frame) {
    CommandFrame out;
    // The first zero byte ends the JSON text; a frame without one is rejected.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(frame.data(), 0, frame.size()));
    if (!zero) {
        out.error = "no end of the command text";
        return out;
    }
    std::string_view text(reinterpret_cast<const char*>(frame.data()),
                          static_cast<std::size_t>(zero - frame.data()));
    const std::uint8_t* parts = zero + 1;
    // This counts the bytes after the zero. For example, a 10-byte frame with 5 text bytes leaves
    // 4.
    const std::size_t partsSize = frame.size() - text.size() - 1;
    auto parsed = json::parse(text, false);
    // A command entry must be an array of at least four elements whose fourth element, the
    // arguments, is an array.
    if (!parsed.value || !parsed.value->isArray() || parsed.value->asArray().size() < 4 ||
        !parsed.value->asArray()[3].isArray()) {
        out.error = parsed.value ? "not a command entry" : parsed.error;
        return out;
    }
    for (Value& argument : parsed.value->asArray()[3].asArray()) {
        const Value* type = argument.find("VLMType");
        const Value* offset = argument.find("offset");
        const Value* length = argument.find("length");
        // Arguments not shaped as an ArrayBuffer descriptor are left as they are.
        if (!type || !type->isString() || type->asString() != "ArrayBuffer" || !offset || !length) continue;
        // The offset is checked before it is subtracted, so partsSize - offset cannot wrap. For
        // example, with partsSize 4, offset 3 and length 2, 2 > 1 rejects the argument.
        if (!offset->isInt() || !length->isInt() || offset->asInt() < 0 || length->asInt() < 0 ||
            static_cast<unsigned long long>(offset->asInt()) > partsSize ||
            static_cast<unsigned long long>(length->asInt()) >
                partsSize - static_cast<std::size_t>(offset->asInt())) {
            out.error = "binary argument outside the frame";
            return out;
        }
        const std::uint8_t* begin = parts + offset->asInt();
        // The descriptor is replaced in place by a copy of its bytes.
        argument = Value(Bytes(begin, begin + length->asInt()));
    }
    out.entry = std::move(parsed.value);
    return out;
}

} // namespace tessarin
