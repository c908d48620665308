#pragma once

#include "quom/app.hpp"
#include "quom/toast.hpp"

namespace quom {

// Sends `clipped` to every window and, when the pop-up is on, places and shows it.
void show_toast(App& app, const ToastPayload& payload);

}  // namespace quom
