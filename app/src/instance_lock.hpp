#pragma once

// The single-instance guard: a lock file held with flock() for the life of the running
// instance, and the Unix socket it listens on. A lock that nobody holds means that no
// instance runs, whatever socket file a crashed one left behind.

#include "quom/result.hpp"

#include <filesystem>
#include <optional>

namespace quom::shell {

struct InstancePaths {
    std::filesystem::path folder;  // created by us, owner-only (0700)
    std::filesystem::path lock;
    std::filesystem::path socket;
};

// The folder com.tarnbridge.quom inside `runtime_dir`, with instance.lock and instance.sock.
InstancePaths instance_paths(const std::filesystem::path& runtime_dir);

class InstanceLock {
public:
    enum class Outcome { Acquired, HeldByAnother };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

    // Takes the lock and, when it is free, listens on a fresh socket only the owner may use. Fails
    // with the system's text when the folder, lock or socket cannot be made.
    static Result<InstanceLock> acquire(const InstancePaths& paths);

    Outcome outcome() const { return outcome_; }

    // The listening socket, handed over once (HeldByAnother: -1).
    int take_listening_socket();

private:
    Outcome outcome_ = Outcome::HeldByAnother;
    InstancePaths paths_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

// True when a running instance holds the lock (it may still be starting up).
bool instance_lock_is_held(const InstancePaths& paths);

}  // namespace quom::shell
