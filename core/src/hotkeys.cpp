#include "quom/hotkeys.hpp"

#include "quom/platform_words.hpp"

namespace quom {

void register_hotkeys(App& app) {
    ShortcutService& shortcuts = app.platform.shortcuts;
    shortcuts.unregister_all();
    std::map<uint32_t, HotkeyBinding> registered;
    std::vector<std::string> errors;
    // Without a shortcut service every entry says so, and the command line stays the way in.
    auto unavailable = shortcuts.unavailable_reason();
    // The settings lock is held across the service calls so a settings change cannot
    // interleave with a half-built registration.
    app.with_settings_locked([&](const Settings& settings) {
        for (const Hotkey& hotkey : settings.hotkeys) {
            if (hotkey.keys.empty()) continue;
            auto id = shortcuts.parse(hotkey.keys);
            if (!id) {
                errors.push_back(hotkey.keys + std::string(platform_words().cannot_listen_suffix));
                continue;
            }
            if (unavailable) {
                errors.push_back(hotkey.keys + " can't be listened for: " + *unavailable +
                                 "; bind `quom clip` in your desktop's keyboard settings");
                continue;
            }
            if (!shortcuts.register_shortcut(*id)) {
                errors.push_back(hotkey.keys + " is taken by another app");
                continue;
            }
            registered[*id] = HotkeyBinding{hotkey_action(hotkey.action), hotkey.seconds};
        }
    });
    app.set_registered(std::move(registered));
    app.set_hotkey_errors(std::move(errors));
}

void pause_hotkeys(App& app, bool paused) {
    if (paused) {
        app.platform.shortcuts.unregister_all();
        return;
    }
    register_hotkeys(app);
}

}  // namespace quom
