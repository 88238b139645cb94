#pragma once
// JSON and FIFO helpers shared by the bridge and any native code. Failures are logged and yield nothing.

#include "values/Value.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

// Compact text of an array.
std::optional<std::string> vlm_JSONString(const Array& array);
// Pretty-printed text of a dictionary.
std::optional<std::string> vlm_JSONString(const Dict& dictionary);
// Parses text whose top level is an array or a dictionary.
std::optional<Value> vlm_JSONObject(std::string_view text);
// Parses text with any top level, scalars included.
std::optional<Value> vlm_JSONFragment(std::string_view text);

template <typename T> void vlm_enqueue(std::deque<T>& queue, T element) {
    queue.push_back(std::move(element));
}
template <typename T> std::optional<T> vlm_queueHead(const std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    return queue.front();
}
template <typename T> std::optional<T> vlm_dequeue(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T head = std::move(queue.front());
    queue.pop_front();
    return head;
}
template <typename T> std::optional<T> vlm_pop(std::deque<T>& queue) {
    return vlm_dequeue(queue);
}

} // namespace tessarin
