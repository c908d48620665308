#include "instance_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace quom::shell {

namespace {

// A watcher that stops reading is dropped once this many event bytes wait for it. A
// request's reply is always written whole, however long: a client that stops reading
// it is closed by the stall check instead.
constexpr size_t kMaxQueuedBytes = 8U << 20U;
// Bytes taken from a connection per read, and written to it per write.
constexpr size_t kChunkBytes = 64U << 10U;

}  // namespace

struct InstanceServer::Client {
    enum class Stage {
        Line,       // reading the request line
        Body,       // reading the raw body the line declared
        Answering,  // the request is complete; the reply is on its way
        Watching,   // a `watch` connection: event lines until either side leaves
    };

    InstanceServer* server = nullptr;  // cleared when the server stops
    GRef<GSocketConnection> connection;
    GRef<GCancellable> cancellable;  // ends this connection's pending read and write
    Stage stage = Stage::Line;
    std::vector<char> chunk = std::vector<char>(kChunkBytes);  // the read in flight fills this
    std::string received;                                      // the request line so far, then the raw body
    InstanceRequest request;
    gint64 last_progress_us = 0;     // monotonic time of the last byte read or written
    guint stall_timer = 0;           // source id of the check that the connection moves
    std::deque<std::string> outbox;  // lines waiting to be written, front first
    size_t front_written = 0;        // bytes of the front line already written
    size_t queued_bytes = 0;
    bool writing = false;
    bool closed = false;
    std::function<void()> after_flush;  // runs once the outbox is empty; the connection closes first
};

namespace {

using ClientPtr = std::shared_ptr<InstanceServer::Client>;
using Stage = InstanceServer::Client::Stage;

// Keeps a client alive across one asynchronous operation.
ClientPtr* hold(const ClientPtr& client) { return new ClientPtr(client); }

void release(gpointer held) { delete static_cast<ClientPtr*>(held); }

// Closes the connection at once, also with a read or write still pending (they end
// cancelled), and forgets it: nothing of it stays with the server.
void close_client(const ClientPtr& client) {
    if (client->closed) return;
    client->closed = true;
    g_cancellable_cancel(client->cancellable.get());
    if (client->stall_timer != 0) g_source_remove(std::exchange(client->stall_timer, 0U));
    g_io_stream_close(G_IO_STREAM(client->connection.get()), nullptr, nullptr);
    client->outbox.clear();
    client->front_written = 0;
    client->queued_bytes = 0;
    client->received = std::string();
    client->request = InstanceRequest{};
    client->after_flush = nullptr;
    if (client->server != nullptr) client->server->forget(client);
}

void write_next(const ClientPtr& client);

void piece_written(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClientPtr> held(static_cast<ClientPtr*>(data));
    const ClientPtr& client = *held;
    const gssize written = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, nullptr);
    if (client->closed) return;
    client->writing = false;
    if (written <= 0) {
        // The other side left before its reply was written.
        close_client(client);
        return;
    }
    client->last_progress_us = g_get_monotonic_time();
    client->front_written += static_cast<size_t>(written);
    if (client->front_written == client->outbox.front().size()) {
        client->queued_bytes -= client->outbox.front().size();
        client->outbox.pop_front();
        client->front_written = 0;
    }
    write_next(client);
}

void write_next(const ClientPtr& client) {
    if (client->closed || client->writing) return;
    if (client->outbox.empty()) {
        if (client->after_flush) {
            auto after = std::move(client->after_flush);
            close_client(client);
            after();
        }
        return;
    }
    client->writing = true;
    client->last_progress_us = g_get_monotonic_time();  // a piece has this long to go out
    // The deque keeps the front line in place while it is written, a piece at a time so
    // the stall check sees a long reply move.
    const std::string& line = client->outbox.front();
    const size_t piece = std::min(line.size() - client->front_written, kChunkBytes);
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(client->connection.get()));
    g_output_stream_write_async(output, line.data() + client->front_written, piece, G_PRIORITY_DEFAULT,
                                client->cancellable.get(), piece_written, hold(client));
}

void send_line(const ClientPtr& client, std::string line) {
    if (client->closed) return;
    line += '\n';
    client->queued_bytes += line.size();
    client->outbox.push_back(std::move(line));
    if (client->stage == Stage::Watching && client->queued_bytes > kMaxQueuedBytes) {
        close_client(client);
        return;
    }
    write_next(client);
}

// Sends the last line; the connection closes once it is written, then `after` runs.
void send_final(
    const ClientPtr& client, std::string line, std::function<void()> after = [] {}) {
    if (client->closed) return;
    client->after_flush = std::move(after);
    send_line(client, std::move(line));
}

// Answers a request that cannot be served with `text` and reads nothing more of it.
void refuse(const ClientPtr& client, std::string_view text) {
    client->stage = Stage::Answering;
    client->received = std::string();
    send_final(client, reply_line(Error{std::string(text)}));
}

}  // namespace

InstanceServer::InstanceServer(int listening_socket, VerbHandler& handler, std::chrono::milliseconds stall_timeout)
    : listening_socket_(listening_socket), handler_(handler), stall_timeout_(stall_timeout) {}

InstanceServer::~InstanceServer() {
    stop();
    if (listening_socket_ >= 0) ::close(listening_socket_);
}

Result<void> InstanceServer::start() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_new_from_fd(listening_socket_, &error);
    if (socket == nullptr) return Error{std::string("cannot use the instance socket: ") + error->message};
    listening_socket_ = -1;  // the GSocket owns it now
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
    const std::vector<ClientPtr> open(clients_.begin(), clients_.end());
    clients_.clear();
    for (const ClientPtr& client : open) {
        client->server = nullptr;
        close_client(client);
    }
    if (std::exchange(watchers_, 0U) != 0) handler_.watchers_changed(0);
}

void InstanceServer::broadcast(std::string_view line) {
    // A copy: a watcher that falls too far behind is closed, and forgotten, on the way.
    const std::vector<ClientPtr> open(clients_.begin(), clients_.end());
    for (const ClientPtr& client : open) {
        if (client->stage == Stage::Watching) send_line(client, std::string(line));
    }
}

void InstanceServer::forget(const ClientPtr& client) {
    if (clients_.erase(client) == 0 || client->stage != Stage::Watching) return;
    --watchers_;
    handler_.watchers_changed(watchers_);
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
    client->server = this;
    client->connection = GRef<GSocketConnection>::retain(connection);
    client->cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    client->last_progress_us = g_get_monotonic_time();
    clients_.insert(client);
    // stall check: a connection whose request, or whose reply, stops moving is closed.
    const auto check_every = std::max<int64_t>(stall_timeout_.count() / 4, 1);
    client->stall_timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(check_every), check_progress, hold(client), release);
    read_next(client);
}

void InstanceServer::read_next(const ClientPtr& client) {
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(client->connection.get()));
    g_input_stream_read_async(input, client->chunk.data(), client->chunk.size(), G_PRIORITY_DEFAULT,
                              client->cancellable.get(), chunk_read, hold(client));
}

void InstanceServer::chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClientPtr> held(static_cast<ClientPtr*>(data));
    const ClientPtr& client = *held;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // Closed on our side (its reads end cancelled), or the server has stopped.
    if (client->closed || client->server == nullptr) return;
    InstanceServer& server = *client->server;
    if (got <= 0) {
        server.on_end(client);
        return;
    }
    client->last_progress_us = g_get_monotonic_time();
    const std::string_view bytes(client->chunk.data(), static_cast<size_t>(got));
    switch (client->stage) {
        case Stage::Line: server.on_line_bytes(client, bytes); return;
        case Stage::Body: server.on_body_bytes(client, bytes); return;
        case Stage::Watching:
            // A watcher has nothing more to say; reading on only notices when it leaves.
            server.read_next(client);
            return;
        case Stage::Answering: return;
    }
}

void InstanceServer::on_end(const ClientPtr& client) {
    switch (client->stage) {
        case Stage::Line:
            // A last line without its newline still counts; nothing at all is a client that left.
            if (client->received.empty()) {
                close_client(client);
                return;
            }
            on_line(client, std::move(client->received));
            return;
        case Stage::Body: refuse(client, kBodyCutShort); return;
        case Stage::Watching: close_client(client); return;
        case Stage::Answering: return;
    }
}

void InstanceServer::on_line_bytes(const ClientPtr& client, std::string_view bytes) {
    const size_t searched = client->received.size();
    const size_t newline = bytes.find('\n');
    const size_t line_bytes = searched + (newline == std::string_view::npos ? bytes.size() : newline);
    // Never more than the bound is kept: the rest of an oversized line is not read at all.
    if (line_bytes > kMaxRequestLineBytes) {
        refuse(client, kLineTooLong);
        return;
    }
    if (newline == std::string_view::npos) {
        client->received.append(bytes);
        read_next(client);
        return;
    }
    client->received.append(bytes.substr(0, newline));
    std::string line = std::move(client->received);
    client->received = std::string(bytes.substr(newline + 1));
    on_line(client, std::move(line));
}

void InstanceServer::on_line(const ClientPtr& client, std::string line) {
    auto request = parse_request_line(line);
    if (!request) {
        refuse(client, request.error());
        return;
    }
    client->request = std::move(request).value();
    if (client->request.body_length == 0) {
        on_request(client);
        return;
    }
    // What came with the line belongs to the body; anything past the declared length is ignored.
    std::string body = std::move(client->received);
    if (body.size() > client->request.body_length) body.resize(client->request.body_length);
    client->received = std::string();
    client->received.reserve(client->request.body_length);
    client->received.append(body);
    client->stage = Stage::Body;
    on_body_bytes(client, {});
}

void InstanceServer::on_body_bytes(const ClientPtr& client, std::string_view bytes) {
    const uint64_t missing = client->request.body_length - client->received.size();
    client->received.append(bytes.substr(0, std::min<uint64_t>(bytes.size(), missing)));
    if (client->received.size() < client->request.body_length) {
        read_next(client);
        return;
    }
    client->request.command.body = std::move(client->received);
    client->received = std::string();
    on_request(client);
}

gboolean InstanceServer::check_progress(gpointer data) {
    // A copy: closing the connection removes this check, and the reference it holds.
    const ClientPtr client = *static_cast<ClientPtr*>(data);
    if (client->closed || client->server == nullptr) return G_SOURCE_REMOVE;
    const bool waiting_for_peer = client->stage == Stage::Line || client->stage == Stage::Body || client->writing;
    const auto quiet_us = g_get_monotonic_time() - client->last_progress_us;
    if (!waiting_for_peer || quiet_us < client->server->stall_timeout_.count() * 1000) return G_SOURCE_CONTINUE;
    if (client->writing) {
        // It does not read its reply: nothing more can be told to it.
        client->stall_timer = 0;
        close_client(client);
        return G_SOURCE_REMOVE;
    }
    client->last_progress_us = g_get_monotonic_time();
    refuse(client, kRequestStalled);
    return G_SOURCE_CONTINUE;
}

void InstanceServer::on_request(const ClientPtr& client) {
    client->stage = Stage::Answering;
    const InstanceRequest& request = client->request;
    switch (request.verb) {
        case Verb::Watch:
            client->stage = Stage::Watching;
            // A watcher may wait quietly for as long as it likes; falling behind drops it.
            if (client->stall_timer != 0) g_source_remove(std::exchange(client->stall_timer, 0U));
            handler_.watchers_changed(++watchers_);
            send_line(client, reply_line(Json(nullptr)));
            if (!client->closed) read_next(client);
            return;
        case Verb::Quit: send_final(client, reply_line(Json(nullptr)), [this] { handler_.quit(); }); return;
        default: break;
    }
    InstanceRequest taken = std::move(client->request);
    client->request = InstanceRequest{};
    handler_.handle(taken, [client](Result<Json> reply) { send_final(client, reply_line(reply)); });
}

}  // namespace quom::shell
