#pragma once
// What the crash-test writer stores for each index, so that the test can check every acknowledged write.
// Index i (counting from a multiple of 4) writes one key:
//   i % 4 == 0: putString "k<i>" = payload(i)      i % 4 == 1: putInt "k<i>" = i
//   i % 4 == 2: setItem   "k<i>" = payload(i)      i % 4 == 3: putInt "slot<(i / 4) % 16>" = i (overwrites)

#include "values/Value.h"

#include <string>

namespace tessarin::testing::crashplan {

inline std::string payload(long i) {
    // Mostly small values, now and then a larger one, so that rewrites take varying time.
    std::size_t padding = i % 53 == 0 ? 20000 : static_cast<std::size_t>((i * 7919) % 400);
    return "value-" + std::to_string(i) + "-" + std::string(padding, static_cast<char>('a' + i % 26));
}

inline bool isSlot(long i) {
    return i % 4 == 3;
}
inline std::string slotKey(long i) {
    return "slot" + std::to_string((i / 4) % 16);
}
inline std::string key(long i) {
    return isSlot(i) ? slotKey(i) : "k" + std::to_string(i);
}

inline const char* action(long i) {
    switch (i % 4) {
    case 0:
        return "putString";
    case 2:
        return "setItem";
    default:
        return "putInt";
    }
}

inline Value value(long i) {
    if (i % 4 == 1 || isSlot(i)) return Value(static_cast<long long>(i));
    return Value(payload(i));
}

} // namespace tessarin::testing::crashplan
