#pragma once

// What the program adds to the updater: the test that an offer is really for QUOM, the
// offer the pages see, the one update kept waiting for "Restart to update", and the
// progress of its download.

#include "quom/json.hpp"
#include "quom/platform.hpp"
#include "quom/result.hpp"
#include "quom/updater.hpp"

#include <mutex>
#include <optional>
#include <string_view>

namespace quom {

// The application identifier every release manifest for QUOM names as its `bundle_id`.
inline constexpr std::string_view kApplicationIdentifier = "com.tarnbridge.quom";

// The update the latest successful check found, until an install takes it.
class PendingUpdate {
public:
    void replace(AvailableUpdate update);
    void clear();
    // Hands the update over and leaves nothing waiting.
    std::optional<AvailableUpdate> take();

private:
    std::mutex lock_;  // guards update_; held only to swap it, never across the network
    std::optional<AvailableUpdate> update_;
};

// null when no newer release is offered, else {version, notes, critical}; an offer whose
// manifest does not name `app_identifier` as its `bundle_id` is refused and leaves the
// waiting update as it was.
Result<Json> check_update(Updater& updater, PendingUpdate& pending, std::string_view app_identifier);

// Downloads and installs the waiting update, emitting `update-progress` as pieces arrive,
// then restarts into it; returns only when something failed.
Result<Json> install_update(Updater& updater, PendingUpdate& pending, Shell& shell);

}  // namespace quom
