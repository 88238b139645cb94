// Push messages as they come from the distributor: the decryption (any bytes, and mutations of one valid
// message) and the decoder of the decrypted JSON. Neither may crash, and a message that decrypts must be
// what was sealed only when untouched.
#include "plugins/engagement/push/PushMessage.h"
#include "plugins/engagement/push/WebPushCrypto.h"

#include <cstddef>
#include <cstdint>

using namespace tessarin::push;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WebPushKeys keys = WebPushKeys::generate();
    static const Octets sealed =
        webPushEncrypt(keys.publicKey(), keys.authSecret(), R"({"type":"data","id":"f"})");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    decodePushMessage(text);
    keys.decrypt(Octets(data, data + size));
    // The valid message with the input laid over its bytes from an offset the first byte picks.
    if (size > 1) {
        Octets mutated = sealed;
        std::size_t at = data[0] % mutated.size();
        for (std::size_t i = 1; i < size && at < mutated.size(); ++i, ++at)
            mutated[at] ^= data[i];
        if (auto plain = keys.decrypt(mutated);
            plain && mutated != sealed && *plain != R"({"type":"data","id":"f"})")
            __builtin_trap();
    }
    return 0;
}
