/*
 * Plays back scripted updater answers. The setters store a reply, piece sizes and a failure text
 * under one mutex; the updater calls read them and record installs and restarts for the test to
 * inspect. A script is not used up, so repeated calls get the same answer until a setter changes
 * it.
 */
#include "fake_updater.hpp"

namespace quom::fake {

Result<std::optional<AvailableUpdate>> ScriptedUpdater::check() {
    std::lock_guard guard(lock_);
    return reply_;
}

Result<void> ScriptedUpdater::download_and_install(const AvailableUpdate& update, const DownloadProgress& progress) {
    // Copied out so the lock is free while progress runs: a callback that calls into this object
    // would otherwise deadlock.
    std::vector<uint64_t> pieces;
    std::optional<uint64_t> total;
    std::optional<std::string> failure;
    {
        std::lock_guard guard(lock_);
        pieces = pieces_;
        total = total_;
        failure = install_failure_;
    }
    for (uint64_t piece : pieces) progress(piece, total);
    if (failure) return Error{*failure};
    std::lock_guard guard(lock_);
    installed_.push_back(update.version);
    return {};
}

void ScriptedUpdater::restart() {
    std::lock_guard guard(lock_);
    ++restarts_;
}

void ScriptedUpdater::answer_checks(Result<std::optional<AvailableUpdate>> reply) {
    std::lock_guard guard(lock_);
    reply_ = std::move(reply);
}

void ScriptedUpdater::arrive_in(std::vector<uint64_t> pieces, std::optional<uint64_t> total) {
    std::lock_guard guard(lock_);
    pieces_ = std::move(pieces);
    total_ = total;
}

void ScriptedUpdater::fail_installs_with(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    install_failure_ = std::move(text);
}

std::vector<std::string> ScriptedUpdater::installed_versions() const {
    std::lock_guard guard(lock_);
    return installed_;
}

int ScriptedUpdater::restarts() const {
    std::lock_guard guard(lock_);
    return restarts_;
}

}  // namespace quom::fake
