#pragma once

// The running instance's side of the single-instance channel, on the main loop: accepts
// connections from the same user only, reads one request each (a line, and for a raw
// `invoke` the body it declares) and writes the reply; `watch` connections then receive
// every event as a line. Every connection stands alone: one that sends too much, stops
// sending, leaves early or stops reading is answered (when it still listens) and closed,
// and the others are served as before.

#include "gobject_ref.hpp"
#include "instance_protocol.hpp"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace quom::shell {

// What the instance does for each request. Main thread.
class VerbHandler {
public:
    virtual ~VerbHandler() = default;
    // Every verb except `watch` and `quit`; `reply` is called once, on the main thread.
    virtual void handle(const InstanceRequest& request, std::function<void(Result<Json>)> reply) = 0;
    // `quit`, after its reply has been sent.
    virtual void quit() = 0;
    // How many `watch` connections are open, after each one opens or closes.
    virtual void watchers_changed(size_t count) = 0;
};

class InstanceServer {
public:
    // A request that makes no progress for this long is answered `kRequestStalled` and closed.
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{10'000};

    // Takes over `listening_socket` (bound and listening).
    InstanceServer(int listening_socket, VerbHandler& handler,
                   std::chrono::milliseconds stall_timeout = kDefaultStallTimeout);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Main thread. Requests waiting since start-up are answered once the loop runs.
    Result<void> start();
    // Closes every connection (watchers see the end of their stream) and stops listening.
    void stop();

    // Sends one event line to every `watch` connection. Main thread.
    void broadcast(std::string_view line);

    // Open connections: each closed one is forgotten at once.
    size_t connection_count() const { return clients_.size(); }
    // The open connections that watch events.
    size_t watcher_count() const { return watchers_; }

    struct Client;
    // Drops a connection that has closed. Main thread.
    void forget(const std::shared_ptr<Client>& client);

private:
    using ClientPtr = std::shared_ptr<Client>;

    static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*, gpointer self);
    static void chunk_read(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean check_progress(gpointer data);
    void accept(GSocketConnection* connection);
    void read_next(const ClientPtr& client);
    void on_end(const ClientPtr& client);
    void on_line_bytes(const ClientPtr& client, std::string_view bytes);
    void on_line(const ClientPtr& client, std::string line);
    void on_body_bytes(const ClientPtr& client, std::string_view bytes);
    void on_request(const ClientPtr& client);

    int listening_socket_;
    VerbHandler& handler_;
    const std::chrono::milliseconds stall_timeout_;
    GRef<GSocketService> service_;
    std::set<std::shared_ptr<Client>> clients_;  // every open connection; main thread only
    size_t watchers_ = 0;                        // those of them in the watching stage
};

}  // namespace quom::shell
