/*
 * Opens a connection to the PulseAudio server and drives its event loop on the calling thread.
 * Connection::open makes the loop, builds the context on it and turns the loop until the context
 * is ready or has failed. After that iterate, dispatch_pending and wait are what turn the loop,
 * and libpulse callbacks run only inside such a turn. The deleters take a context or stream apart
 * in the order that teardown needs.
 */
#include "pulse_connection.hpp"

namespace quom::linux_platform::pulse {

// Disconnecting changes the context's state, which would call the state callback, so both
// callbacks are cleared before it.
void ContextUnref::operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void StreamUnref::operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    // A stream that was never connected has nothing to end on the server, and disconnecting it
    // would only give a bad-state error.
    if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

std::string error_text(int code) {
    const char* text = pa_strerror(code);
    return std::string(text ? text : "Unknown error") + " (audio server error " + std::to_string(code) + ")";
}

ProplistPtr our_properties(std::string_view media_name) {
    ProplistPtr list(pa_proplist_new());
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_NAME, "QUOM");
    pa_proplist_sets(list.get(), PA_PROP_APPLICATION_ID, "com.tarnbridge.quom");
    // "production" is a recorder's role; "phone" would make the server duck or pause music.
    pa_proplist_sets(list.get(), PA_PROP_MEDIA_ROLE, "production");
    // The view may lack a terminating zero, hence the std::string; libpulse copies the value, so
    // the temporary may die with this statement.
    if (!media_name.empty()) pa_proplist_sets(list.get(), PA_PROP_MEDIA_NAME, std::string(media_name).c_str());
    return list;
}

Result<Connection> Connection::open() {
    Connection connection;
    connection.mainloop_.reset(pa_mainloop_new());
    if (!connection.mainloop_) return Error{"Out of memory"};
    auto properties = our_properties("");
    connection.context_.reset(
        pa_context_new_with_proplist(pa_mainloop_get_api(connection.mainloop_.get()), "QUOM", properties.get()));
    if (!connection.context_) return Error{"Out of memory"};
    // The desktop starts its own server; we never spawn one.
    if (pa_context_connect(connection.context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error{connection.error()};
    for (;;) {
        auto state = pa_context_get_state(connection.context());
        if (state == PA_CONTEXT_READY) return connection;
        // Connecting, authorizing and setting the name count as good states; only failed,
        // terminated or unconnected leave the loop here.
        if (!PA_CONTEXT_IS_GOOD(state)) return Error{connection.error()};
        if (pa_mainloop_iterate(connection.mainloop_.get(), 1, nullptr) < 0) return Error{connection.error()};
    }
}

bool Connection::good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())); }

std::string Connection::error() const {
    return error_text(context_ ? pa_context_errno(context_.get()) : PA_ERR_INTERNAL);
}

// pa_mainloop_iterate can only block or not block, so its three steps are called one by one, in
// this fixed order, to pass a timeout. libpulse takes it as an int of microseconds, and a negative
// value waits without limit.
bool Connection::iterate(std::chrono::microseconds timeout) {
    auto* loop = mainloop_.get();
    if (pa_mainloop_prepare(loop, static_cast<int>(timeout.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
    return good();
}

bool Connection::dispatch_pending() {
    // Each pass handles one message per connection; a bound keeps a flood from holding
    // the caller, and what is left waits for the next call.
    for (int pass = 0; pass < 256; ++pass) {
        int dispatched = pa_mainloop_iterate(mainloop_.get(), 0, nullptr);
        if (dispatched < 0) return false;
        if (dispatched == 0) break;
    }
    return good();
}

bool Connection::wait(OperationPtr operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(mainloop_.get(), 1, nullptr) < 0 || !good()) return false;
    }
    // A cancelled operation ends the loop above too, so only DONE counts as success.
    return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE;
}

}  // namespace quom::linux_platform::pulse
