#pragma once

#include "quom/clip.hpp"
#include "quom/json.hpp"
#include "quom/screen.hpp"

#include <optional>
#include <string>

namespace quom {

// What the pop-up and the main window are told after a clip request, pause or resume.
struct ToastPayload {
    enum class Kind { Clip, Blocked, Paused, Resumed };
    Kind kind = Kind::Clip;
    std::optional<Clip> clip;            // "clip" only
    std::optional<bool> sound;           // "clip" only
    std::optional<std::string> message;  // "blocked" only

    static ToastPayload clipped(Clip clip, bool sound);
    static ToastPayload blocked(std::string message);
    static ToastPayload paused();
    static ToastPayload resumed();
};

// Keys a kind does not carry are absent, never null.
Json toast_to_json(const ToastPayload& payload);

inline constexpr int kToastMargin = 20;

// The pop-up's outer top-left corner: 20 physical pixels in from the bottom-right
// corner of the primary monitor's work area.
ScreenPoint toast_position(ScreenRect work_area, ScreenSize window);

}  // namespace quom
