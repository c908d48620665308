#include "instance_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace quom::shell {

namespace {

// A running instance that still starts up holds the lock before it listens; a client
// retries this often, this far apart (the same patience as a second launch on Windows).
constexpr int kConnectAttempts = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(25);

class Socket {
public:
    Socket() = default;
    ~Socket() { reset(-1); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

enum class Connect { Connected, NotRunning, Failed };

// Connects to the instance's socket and checks that the same user listens on it.
Connect connect_to(const InstancePaths& paths, Socket& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = paths.socket.string();
    if (path.size() >= sizeof(address.sun_path)) return Connect::Failed;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // A fresh socket per attempt: a failed connect leaves the old one unusable.
        socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.fd() < 0) return Connect::Failed;
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            ucred peer{};
            socklen_t length = sizeof(peer);
            if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
                errno = EPERM;
                return Connect::Failed;
            }
            return Connect::Connected;
        }
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return Connect::Failed;
        if (!instance_lock_is_held(paths)) return Connect::NotRunning;
        std::this_thread::sleep_for(kConnectPause);
    }
    return Connect::NotRunning;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads one line (without its newline); false at the end of the stream before any byte.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    bool next(std::string& line) {
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            char chunk[65536];
            const ssize_t got = ::read(fd_, chunk, sizeof(chunk));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

std::string read_standard_input() {
    std::string body;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        body.append(chunk, static_cast<size_t>(got));
    }
    return body;
}

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int not_running() {
    std::fputs("QUOM is not running (start it with `quom`, or `quom --hidden` for the tray only)\n", stderr);
    return kExitNotRunning;
}

}  // namespace

int run_verb(const VerbCall& call, const InstancePaths& paths) {
    InstanceRequest request = call.request;
    if (call.body_from_stdin) request.command.body = read_standard_input();

    Socket socket;
    switch (connect_to(paths, socket)) {
        case Connect::Connected: break;
        case Connect::NotRunning: return not_running();
        case Connect::Failed:
            std::fprintf(stderr, "cannot reach the running QUOM at %s: %s\n", paths.socket.c_str(),
                         std::strerror(errno));
            return kExitFailed;
    }
    if (request.verb == Verb::Invoke && request.command.raw && request.command.body.size() > kMaxRawBodyBytes) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(kBodyTooLong.size()), kBodyTooLong.data());
        return kExitFailed;
    }
    // A raw body follows its line as it is. An instance that stops reading early (a
    // request past its bounds) still answers why before it closes.
    const bool raw_body = request.verb == Verb::Invoke && request.command.raw;
    const bool sent = send_all(socket.fd(), request_line(request) + "\n") &&
                      (!raw_body || send_all(socket.fd(), request.command.body));

    LineReader reader(socket.fd());
    std::string line;
    if (!reader.next(line)) {
        // A quit races its own reply only when the instance dies first.
        std::fputs(sent ? "the running QUOM closed the connection without answering\n"
                        : "the running QUOM closed the connection\n",
                   stderr);
        return kExitFailed;
    }
    Result<Json> reply = parse_reply_line(line);
    if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().c_str());
        return kExitFailed;
    }
    switch (request.verb) {
        case Verb::Invoke:
            if (reply->is_binary()) {
                // Bytes go out as they are, so `> out.mp3` gives the file.
                const auto& bytes = reply->get_binary();
                std::fwrite(bytes.data(), 1, bytes.size(), stdout);
                std::fflush(stdout);
            } else {
                print_line(to_compact_text(reply.value()));
            }
            break;
        case Verb::Clip:
            print_line(reply->is_string() ? reply->get<std::string>() : to_compact_text(reply.value()));
            break;
        case Verb::Watch:
            // One event per line until the instance ends or we are interrupted.
            while (reader.next(line)) print_line(line);
            break;
        default: break;
    }
    return kExitDone;
}

void hand_over_to_running_instance(const InstancePaths& paths) {
    VerbCall show;
    show.request.verb = Verb::Show;
    // What the desktop gave this launch to prove the user asked for a window.
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            show.request.startup_id = value;
            break;
        }
    }
    Socket socket;
    if (connect_to(paths, socket) != Connect::Connected) return;
    if (!send_all(socket.fd(), request_line(show.request) + "\n")) return;
    LineReader reader(socket.fd());
    std::string ignored;
    reader.next(ignored);
}

}  // namespace quom::shell
