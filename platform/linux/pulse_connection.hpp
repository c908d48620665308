#pragma once

// One private connection to the audio server with its own event loop, run by whichever
// thread calls into it. libpulse objects are not thread-safe, so a connection and every
// stream made on it belong to one thread at a time; no lock guards them and none may be
// held while calling in. Different threads use different connections.

#include "quom/result.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace quom::linux_platform::pulse {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextUnref {
    void operator()(pa_context* context) const;
};
// Silences the stream's callbacks first, so nothing calls back into its owner.
struct StreamUnref {
    void operator()(pa_stream* stream) const;
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct ProplistFree {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};

using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

// The server's text for an error code, with the code: "Connection refused (audio server error 6)".
std::string error_text(int code);

// The properties every connection and stream of ours carries.
ProplistPtr our_properties(std::string_view media_name);

class Connection {
public:
    // Connects afresh (to PULSE_SERVER, else the user's server) and waits until it is ready.
    static Result<Connection> open();

    pa_context* context() const { return context_.get(); }
    // False once the server is gone or the connection broke.
    bool good() const;
    // The text of the connection's last error.
    std::string error() const;

    // Waits at most `timeout` for something to happen, then runs its callbacks.
    // False when the connection is no longer good.
    bool iterate(std::chrono::microseconds timeout);
    // Runs the callbacks of everything that has already arrived, without waiting.
    // False when the connection is no longer good.
    bool dispatch_pending();
    // Runs the loop until the operation completes (its callbacks have run).
    // False when the operation is null or the connection failed meanwhile.
    bool wait(OperationPtr operation);

private:
    // The loop outlives the context, which is declared after it.
    MainloopPtr mainloop_;
    ContextPtr context_;
};

}  // namespace quom::linux_platform::pulse
