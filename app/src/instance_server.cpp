#include "instance_server.hpp"

#include <unistd.h>

#include <deque>
#include <string>

namespace quom::shell {

namespace {

// A watcher that stops reading is dropped once this much waits for it.
constexpr size_t kMaxQueuedBytes = 8U << 20U;

}  // namespace

struct InstanceServer::Client {
    GRef<GSocketConnection> connection;
    GRef<GDataInputStream> input;
    std::deque<std::string> outbox;   // lines waiting to be written, front first
    size_t queued_bytes = 0;
    bool writing = false;
    bool answered = false;            // the request line has been read
    bool watching = false;
    bool closed = false;
    std::function<void()> after_flush;   // runs once the outbox is empty; the connection closes first
};

namespace {

using ClientPtr = std::shared_ptr<InstanceServer::Client>;

// Keeps a client alive across one asynchronous operation.
ClientPtr* hold(const ClientPtr& client) {
    return new ClientPtr(client);
}

void close_client(const ClientPtr& client) {
    if (client->closed) return;
    client->closed = true;
    g_io_stream_close(G_IO_STREAM(client->connection.get()), nullptr, nullptr);
}

void write_next(const ClientPtr& client);

void line_written(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClientPtr> held(static_cast<ClientPtr*>(data));
    const ClientPtr& client = *held;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    client->writing = false;
    client->queued_bytes -= client->outbox.front().size();
    client->outbox.pop_front();
    if (!ok) {
        close_client(client);
        return;
    }
    write_next(client);
}

void write_next(const ClientPtr& client) {
    if (client->closed || client->writing) return;
    if (client->outbox.empty()) {
        if (client->after_flush) {
            auto after = std::move(client->after_flush);
            client->after_flush = nullptr;
            close_client(client);
            after();
        }
        return;
    }
    client->writing = true;
    // The deque keeps the front line in place while it is written.
    const std::string& line = client->outbox.front();
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(client->connection.get()));
    g_output_stream_write_all_async(output, line.data(), line.size(), G_PRIORITY_DEFAULT, nullptr, line_written,
                                    hold(client));
}

void send_line(const ClientPtr& client, std::string line) {
    if (client->closed) return;
    line += '\n';
    client->queued_bytes += line.size();
    client->outbox.push_back(std::move(line));
    if (client->queued_bytes > kMaxQueuedBytes) {
        close_client(client);
        return;
    }
    write_next(client);
}

// Sends the last line; the connection closes once it is written, then `after` runs.
void send_final(const ClientPtr& client, std::string line, std::function<void()> after) {
    client->after_flush = std::move(after);
    send_line(client, std::move(line));
}

}  // namespace

InstanceServer::InstanceServer(int listening_socket, VerbHandler& handler)
    : listening_socket_(listening_socket),
      handler_(handler),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {}

InstanceServer::~InstanceServer() {
    stop();
    if (listening_socket_ >= 0) ::close(listening_socket_);
}

Result<void> InstanceServer::start() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_new_from_fd(listening_socket_, &error);
    if (socket == nullptr) return Error{std::string("cannot use the instance socket: ") + error->message};
    listening_socket_ = -1;   // the GSocket owns it now
    service_ = GRef<GSocketService>::adopt(g_socket_service_new());
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service_.get()), socket, nullptr, &error)) {
        return Error{std::string("cannot listen on the instance socket: ") + error->message};
    }
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
}

void InstanceServer::stop() {
    if (service_) {
        g_signal_handlers_disconnect_by_data(service_.get(), this);
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        service_ = {};
    }
    g_cancellable_cancel(cancellable_.get());
    for (const ClientPtr& client : clients_) close_client(client);
    clients_.clear();
}

void InstanceServer::broadcast(std::string_view line) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        const ClientPtr& client = *it;
        if (client->watching) send_line(client, std::string(line));
        it = client->closed ? clients_.erase(it) : std::next(it);
    }
}

gboolean InstanceServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    static_cast<InstanceServer*>(self)->accept(connection);
    return TRUE;
}

void InstanceServer::accept(GSocketConnection* connection) {
    // Only this user may drive the instance; the socket's folder is private as well.
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_autoptr(GCredentials) credentials = g_socket_get_credentials(socket, nullptr);
    const bool same_user = credentials != nullptr && g_credentials_get_unix_user(credentials, nullptr) == ::getuid();
    if (!same_user) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return;
    }
    auto client = std::make_shared<Client>();
    client->connection = GRef<GSocketConnection>::retain(connection);
    client->input = GRef<GDataInputStream>::adopt(
        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
    g_data_input_stream_set_newline_type(client->input.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
    clients_.insert(client);
    read_line(client);
}

struct PendingRead {
    InstanceServer* server;
    ClientPtr client;
};

void InstanceServer::read_line(const ClientPtr& client) {
    g_data_input_stream_read_line_async(client->input.get(), G_PRIORITY_DEFAULT, cancellable_.get(), line_read,
                                        new PendingRead{this, client});
}

void InstanceServer::line_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
    const ClientPtr& client = pending->client;
    g_autoptr(GError) error = nullptr;
    gsize length = 0;
    g_autofree char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // The server stopped (it may be gone), or the connection was closed on our side.
    if (cancelled || client->closed) return;
    InstanceServer* server = pending->server;
    if (line == nullptr) {
        // The other side left: a watcher was interrupted, or a client sent nothing.
        close_client(client);
        server->forget(client);
        return;
    }
    std::string text(line, length);
    if (client->answered) {
        // A watcher has nothing more to say; reading on only notices when it leaves.
        server->read_line(client);
        return;
    }
    client->answered = true;
    server->on_request(client, text);
}

void InstanceServer::forget(const ClientPtr& client) {
    clients_.erase(client);
}

void InstanceServer::on_request(const ClientPtr& client, std::string_view line) {
    auto request = parse_request_line(line);
    if (!request) {
        send_final(client, reply_line(request.pass_error()), [this, client] { forget(client); });
        return;
    }
    switch (request->verb) {
        case Verb::Watch:
            client->watching = true;
            send_line(client, reply_line(Json(nullptr)));
            read_line(client);
            return;
        case Verb::Quit:
            send_final(client, reply_line(Json(nullptr)), [this, client] {
                forget(client);
                handler_.quit();
            });
            return;
        default:
            break;
    }
    handler_.handle(*request, [this, client](Result<Json> reply) {
        send_final(client, reply_line(reply), [this, client] { forget(client); });
    });
}

}  // namespace quom::shell
