/*
 * Records each evaluated script and answers it with the oldest queued batch text, or with an empty
 * value when nothing is queued; the completion runs at once or on a later run-loop turn.
 */
#include "tests/support/ScriptedWebViewEngine.h"

#include "platform/RunLoop.h"

namespace tessarin::testing {

void ScriptedWebViewEngine::evaluateJavaScript(const std::string& script, EvaluationHandler completion) {
    if (recordScripts) scripts.push_back(script);
    OptionalValue value;
    if (!batches_.empty()) {
        value = Value(std::move(batches_.front()));
        batches_.pop_front();
    }
    if (!completion) return;
    if (synchronous_) {
        completion(std::move(value), std::nullopt);
        return;
    }
    runloop::post([completion = std::move(completion), value = std::move(value)]() mutable {
        completion(std::move(value), std::nullopt);
    });
}

} // namespace tessarin::testing
