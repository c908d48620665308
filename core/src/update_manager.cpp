/*
 * Checks for an update, holds it until it is asked for, then installs it and restarts.
 * check_update leaves the accepted update in the PendingUpdate and install_update takes it out
 * again, so a successful check has to come first. The held update is only touched under its lock.
 */
#include "quom/update_manager.hpp"

namespace quom {

void PendingUpdate::replace(AvailableUpdate update) {
    std::lock_guard guard(lock_);
    update_ = std::move(update);
}

void PendingUpdate::clear() {
    // Declared before the guard, so it is destroyed after the lock is released and the old
    // update's destructor doesn't run under it.
    std::optional<AvailableUpdate> dropped;
    std::lock_guard guard(lock_);
    dropped.swap(update_);
}

std::optional<AvailableUpdate> PendingUpdate::take() {
    std::optional<AvailableUpdate> taken;
    std::lock_guard guard(lock_);
    // The swap leaves the slot empty, so one update can't be taken twice; after a failed install a
    // new check has to fill it.
    taken.swap(update_);
    return taken;
}

namespace {

bool is_for(const Json& manifest, std::string_view app_identifier) {
    if (!manifest.is_object()) return false;
    auto bundle_id = manifest.find("bundle_id");
    return bundle_id != manifest.end() && bundle_id->is_string() &&
           bundle_id->get_ref<const std::string&>() == app_identifier;
}

}  // namespace

Result<Json> check_update(Updater& updater, PendingUpdate& pending, std::string_view app_identifier) {
    auto checked = updater.check();
    if (!checked) return checked.pass_error();
    if (!checked->has_value()) {
        pending.clear();
        return Json(nullptr);
    }
    AvailableUpdate update = std::move(**checked);
    if (!is_for(update.manifest, app_identifier)) {
        return Error{"An update was offered that isn't for QUOM, so it was ignored."};
    }
    Json offer = Json::object();
    offer["version"] = update.version;
    offer["notes"] = update.notes ? Json(*update.notes) : Json(nullptr);
    auto critical = update.manifest.find("critical");
    // Only a JSON true counts; a missing key or the string "true" gives false.
    offer["critical"] = critical != update.manifest.end() && critical->is_boolean() && critical->get<bool>();
    // Moved last, since the offer above reads its fields.
    pending.replace(std::move(update));
    return offer;
}

Result<Json> install_update(Updater& updater, PendingUpdate& pending, Shell& shell) {
    std::optional<AvailableUpdate> update = pending.take();
    if (!update) return Error{"No update is waiting"};
    uint64_t received = 0;
    auto progress = [&](uint64_t piece, std::optional<uint64_t> total) {
        // Pieces are increments: 100 and then 50 are reported as 100, then 150.
        received += piece;
        Json payload = Json::object();
        payload["got"] = received;
        payload["total"] = total ? Json(*total) : Json(nullptr);
        shell.emit("update-progress", payload, EventTarget::AllWindows);
    };
    auto installed = updater.download_and_install(*update, progress);
    if (!installed) return installed.pass_error();
    updater.restart();
    return Json(nullptr);
}

}  // namespace quom
