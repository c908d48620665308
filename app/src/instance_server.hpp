#pragma once

// The running instance's side of the single-instance channel, on the main loop: accepts
// connections from the same user only, reads one request line each and writes the reply;
// `watch` connections then receive every event as a line.

#include "gobject_ref.hpp"
#include "instance_protocol.hpp"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <set>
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
};

class InstanceServer {
public:
    // Takes over `listening_socket` (bound and listening).
    InstanceServer(int listening_socket, VerbHandler& handler);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Main thread. Requests waiting since start-up are answered once the loop runs.
    Result<void> start();
    // Closes every connection (watchers see the end of their stream) and stops listening.
    void stop();

    // Sends one event line to every `watch` connection. Main thread.
    void broadcast(std::string_view line);

    struct Client;

private:
    static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject*, gpointer self);
    static void line_read(GObject* source, GAsyncResult* result, gpointer data);
    void accept(GSocketConnection* connection);
    void read_line(const std::shared_ptr<Client>& client);
    void on_request(const std::shared_ptr<Client>& client, std::string_view line);
    void forget(const std::shared_ptr<Client>& client);

    int listening_socket_;
    VerbHandler& handler_;
    GRef<GSocketService> service_;
    GRef<GCancellable> cancellable_;
    std::set<std::shared_ptr<Client>> clients_;
};

}  // namespace quom::shell
