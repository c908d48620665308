/*
 * Builds toast payloads, turns them into JSON and places the toast window in the bottom right
 * corner of the work area.
 */
#include "quom/toast.hpp"

namespace quom {

ToastPayload ToastPayload::clipped(Clip clip, bool sound) { return {Kind::Clip, std::move(clip), sound, std::nullopt}; }

ToastPayload ToastPayload::blocked(std::string message) {
    return {Kind::Blocked, std::nullopt, std::nullopt, std::move(message)};
}

ToastPayload ToastPayload::paused() { return {Kind::Paused, std::nullopt, std::nullopt, std::nullopt}; }

ToastPayload ToastPayload::resumed() { return {Kind::Resumed, std::nullopt, std::nullopt, std::nullopt}; }

static const char* kind_text(ToastPayload::Kind kind) {
    switch (kind) {
        case ToastPayload::Kind::Clip: return "clip";
        case ToastPayload::Kind::Blocked: return "blocked";
        case ToastPayload::Kind::Paused: return "paused";
        case ToastPayload::Kind::Resumed: return "resumed";
    }
    return "clip";
}

Json toast_to_json(const ToastPayload& payload) {
    Json out = Json::object();
    out["kind"] = kind_text(payload.kind);
    // Empty fields are left out rather than sent as null, so a paused toast carries only its kind.
    if (payload.clip) out["clip"] = clip_to_json(*payload.clip);
    if (payload.sound) out["sound"] = *payload.sound;
    if (payload.message) out["message"] = *payload.message;
    return out;
}

ScreenPoint toast_position(ScreenRect work_area, ScreenSize window) {
    // The origin matters where the work area doesn't start at 0: x 1920, width 1000 and a window
    // 300 wide give 2620 less the margin.
    return {work_area.x + work_area.width - window.width - kToastMargin,
            work_area.y + work_area.height - window.height - kToastMargin};
}

}  // namespace quom
