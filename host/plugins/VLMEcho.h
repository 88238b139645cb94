#pragma once
// A diagnostic service that answers with what it was sent: the demo page, the end-to-end tests and the
// benchmarks use it to exercise the bridge.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class VLMEcho : public VLMPlugin {
public:
    explicit VLMEcho(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // OK with argument 0 (null when absent).
    void echo(const VLMInvokedUrlCommand& command);
    // OK with every argument as a "MultiPart" message (bytes stay bytes).
    void echoMultipart(const VLMInvokedUrlCommand& command);
    // OK with argument 0's bytes (or its text's bytes) as an "ArrayBuffer" message.
    void echoArrayBuffer(const VLMInvokedUrlCommand& command);
    // Argument 0 (count, at most 1000) results 1..count with keep-callback set on all but the last.
    void repeat(const VLMInvokedUrlCommand& command);
    // ERROR with argument 0 as the message.
    void fail(const VLMInvokedUrlCommand& command);
    // Answers from the background pool: OK with argument 0.
    void echoAsync(const VLMInvokedUrlCommand& command);
    // Pulls the page's queued commands with the fetch script; no result.
    void fetch(const VLMInvokedUrlCommand& command);
    // No result: the fire-and-forget path.
    void ping(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
