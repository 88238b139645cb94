// The user-defaults file reader on arbitrary bytes (a damaged or hand-edited domain file): it must never
// crash, and whatever it reads must write and read back to the same document.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/UserDefaultsPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarin;
    std::string text(reinterpret_cast<const char*>(data), size);
    plist::ReadResult first = plist::read(text);
    if (!first.dictionary) return 0;
    for (const auto& [key, value] : *first.dictionary)
        if (!plist::isStorable(value)) std::abort();
    std::string written = plist::write(*first.dictionary);
    std::string copy = written;
    plist::ReadResult second = plist::read(copy);
    if (!second.dictionary || plist::write(*second.dictionary) != written) std::abort();
    return 0;
}
