#pragma once

// Global shortcuts as passive key grabs on the X server's root window.
//
// The service keeps its own connection to the X server, apart from GTK's. Any thread may
// parse, register and unregister: every use of the connection is serialised by one lock,
// which guards nothing else and is never held while calling out. Presses and releases
// reach the callback on the thread that runs the default GLib main context (GTK's main
// thread), with no lock held. Construct and destroy the service on that thread.
//
// Without an X server (DISPLAY unset or unreachable) parse still works, register_shortcut
// refuses everything and unavailable_reason() says why.

#include "key_string.hpp"
#include "quom/platform.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef struct _GSource GSource;

namespace quom::linux_platform {

using ShortcutCallback = std::function<void(uint32_t id, KeyState state)>;

struct DisplayClose {
    void operator()(Display* display) const;
};
struct SourceDestroy {
    void operator()(GSource* source) const;
};

class X11ShortcutService final : public ShortcutService {
public:
    // Connects to `display_name`, or to $DISPLAY when it is empty.
    explicit X11ShortcutService(ShortcutCallback on_key, std::string display_name = {});
    ~X11ShortcutService() override;
    X11ShortcutService(const X11ShortcutService&) = delete;
    X11ShortcutService& operator=(const X11ShortcutService&) = delete;

    // Ids are (modifiers, key code) pairs: equal combinations give equal ids.
    std::optional<uint32_t> parse(std::string_view keys) override;
    // Grabs the combination with every Num Lock and Caps Lock state. False when another
    // client holds any of them (then none is kept), when it is already registered, or
    // when there is no X server.
    bool register_shortcut(uint32_t id) override;
    void unregister_all() override;

    // Why no shortcut can be registered ("this desktop has no X server"); nullopt while
    // the X server is there.
    std::optional<std::string> unavailable_reason() const override;

    // Reads what the X server sent and calls back for every press and release of a
    // registered combination. Run by the main context; public for its event source.
    void deliver_events();
    bool has_queued_events();

private:
    struct RawKeyEvent {
        bool pressed = false;
        unsigned keycode = 0;
        unsigned state = 0;
    };
    // Which of the server's modifier bits stand for our modifiers and the locks.
    struct ModifierMasks {
        unsigned alt = 0;
        unsigned super = 0;
        unsigned num_lock = 0;
    };

    std::optional<unsigned> keycode_for(const KeyName& key);
    ModifierMasks read_modifier_masks();
    unsigned server_mask(uint8_t modifiers, const ModifierMasks& masks) const;
    bool grab(unsigned keycode, unsigned mask, const ModifierMasks& masks);
    void wake_main_context();

    ShortcutCallback on_key_;
    std::optional<std::string> unavailable_reason_;

    // Serialises every use of display_ (Xlib and XCB calls on it); guards nothing else.
    std::mutex display_lock_;
    std::unique_ptr<Display, DisplayClose> display_;
    unsigned long root_ = 0;

    // Guards registered_, masks_ and held_, which the main thread reads to match events.
    mutable std::mutex state_lock_;
    std::set<uint32_t> registered_;
    ModifierMasks masks_;

    // Keys whose press was delivered, by key code, waiting for their release; the press's
    // id goes with it, so releasing a modifier first still releases the shortcut.
    std::map<unsigned, uint32_t> held_;

    // Wakes the default main context when the X connection has something to read.
    std::unique_ptr<GSource, SourceDestroy> source_;
};

}  // namespace quom::linux_platform
