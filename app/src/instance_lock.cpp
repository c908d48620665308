#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace quom::shell {

namespace fs = std::filesystem;

namespace {

// A command-line call that finds no instance checks the lock with a shared hold of a
// moment; a starting instance that meets it must not take it for a running one. A
// running instance holds the lock for good, so a few tries tell the two apart.
constexpr int kLockTries = 10;
constexpr auto kLockRetryDelay = std::chrono::milliseconds(10);

bool lock_exclusively(int fd) {
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || attempt == kLockTries) return false;
        std::this_thread::sleep_for(kLockRetryDelay);
    }
}

Error system_failure(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

// The folder must be ours and closed to others, or a second user could stand in for us.
Result<void> ensure_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return system_failure("cannot create " + folder.string());
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return system_failure("cannot read " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return Error{folder.string() + " is not a folder of this user"};
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return system_failure("cannot make " + folder.string() + " private");
    }
    return {};
}

}  // namespace

InstancePaths instance_paths(const fs::path& runtime_dir) {
    const fs::path folder = runtime_dir / "com.tarnbridge.quom";
    return {folder, folder / "instance.lock", folder / "instance.sock"};
}

InstanceLock::~InstanceLock() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) {
        // Still holding the lock: the socket file is ours to remove.
        if (outcome_ == Outcome::Acquired) ::unlink(paths_.socket.c_str());
        ::close(lock_fd_);
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_),
      paths_(std::move(other.paths_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

Result<InstanceLock> InstanceLock::acquire(const InstancePaths& paths) {
    if (auto folder = ensure_private_folder(paths.folder); !folder) return folder.pass_error();
    InstanceLock lock;
    lock.paths_ = paths;
    lock.lock_fd_ = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock.lock_fd_ < 0) return system_failure("cannot open " + paths.lock.string());
    if (!lock_exclusively(lock.lock_fd_)) {
        if (errno == EWOULDBLOCK) {
            lock.outcome_ = Outcome::HeldByAnother;
            return lock;
        }
        return system_failure("cannot lock " + paths.lock.string());
    }
    lock.outcome_ = Outcome::Acquired;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = paths.socket.string();
    if (socket_path.size() >= sizeof(address.sun_path)) return Error{"the socket path is too long: " + socket_path};
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

    // Whatever is left there belongs to an instance that is gone: we hold the lock.
    ::unlink(socket_path.c_str());
    lock.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock.listen_fd_ < 0) return system_failure("cannot create a socket");
    // Start-up is still single-threaded, so the process-wide mask may change for the bind.
    const mode_t previous_mask = ::umask(0077);
    const int bound = ::bind(lock.listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(previous_mask);
    if (bound != 0) return system_failure("cannot listen on " + socket_path);
    if (::listen(lock.listen_fd_, 16) != 0) return system_failure("cannot listen on " + socket_path);
    return lock;
}

int InstanceLock::take_listening_socket() { return std::exchange(listen_fd_, -1); }

bool instance_lock_is_held(const InstancePaths& paths) {
    const int fd = ::open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace quom::shell
