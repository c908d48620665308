#include "x11_shortcut_service.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quom::linux_platform {
namespace {

// Ids of combinations parsed without an X server: modifiers and the key's index in the
// key table, flagged so they never equal an id of a real key code.
constexpr uint32_t kNoServerFlag = 1u << 16;
constexpr uint32_t kIdLimit = 1u << 12;  // ids with a key code stay below this

uint32_t make_id(uint8_t modifiers, unsigned keycode) {
    return (static_cast<uint32_t>(modifiers) << 8) | (keycode & 0xFF);
}

struct KeyboardFree {
    void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True); }
};
struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The GSource that watches the X connection; GLib allocates it with room for the owner.
struct XEventSource {
    GSource source;
    X11ShortcutService* service;
    gpointer fd_tag;
};

gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<XEventSource*>(source)->service->has_queued_events();
}

gboolean source_check(GSource* source) {
    auto* watch = reinterpret_cast<XEventSource*>(source);
    if (g_source_query_unix_fd(source, watch->fd_tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return TRUE;
    return watch->service->has_queued_events();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<XEventSource*>(source)->service->deliver_events();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

// A busy X server turns connections away for a moment ("Resource temporarily
// unavailable") when its queue of new clients is full; try a few times before giving up.
Display* open_display(const std::string& name) {
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        if (Display* display = XOpenDisplay(name.c_str())) return display;
        if (attempt == kAttempts) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void DisplayClose::operator()(Display* display) const { XCloseDisplay(display); }

void SourceDestroy::operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
}

X11ShortcutService::X11ShortcutService(ShortcutCallback on_key, std::string display_name) : on_key_(std::move(on_key)) {
    if (display_name.empty()) {
        const char* from_environment = std::getenv("DISPLAY");
        display_name = from_environment ? from_environment : "";
    }
    if (display_name.empty()) {
        unavailable_reason_ = "this desktop has no X server";
        return;
    }
    display_.reset(open_display(display_name));
    if (!display_) {
        unavailable_reason_ = "the X server cannot be reached";
        return;
    }
    Display* display = display_.get();
    root_ = DefaultRootWindow(display);

    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
        // Held keys then repeat as presses only, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
    }
    masks_ = read_modifier_masks();
    XFlush(display);

    GSource* source = g_source_new(&source_funcs, sizeof(XEventSource));
    auto* watch = reinterpret_cast<XEventSource*>(source);
    watch->service = this;
    watch->fd_tag = g_source_add_unix_fd(source, ConnectionNumber(display), G_IO_IN);
    g_source_set_name(source, "quom-x11-shortcuts");
    g_source_attach(source, nullptr);
    source_.reset(source);
}

X11ShortcutService::~X11ShortcutService() = default;

std::optional<std::string> X11ShortcutService::unavailable_reason() const { return unavailable_reason_; }

std::optional<uint32_t> X11ShortcutService::parse(std::string_view keys) {
    auto combination = parse_key_string(keys);
    if (!combination) return std::nullopt;
    if (!display_)
        return kNoServerFlag | (static_cast<uint32_t>(combination->modifiers) << 8) |
               static_cast<uint32_t>(combination->key);
    auto keycode = keycode_for(known_keys()[combination->key]);
    if (!keycode) return std::nullopt;
    return make_id(combination->modifiers, *keycode);
}

std::optional<unsigned> X11ShortcutService::keycode_for(const KeyName& key) {
    std::lock_guard lock(display_lock_);
    Display* display = display_.get();
    if (!key.xkb_name.empty()) {
        std::unique_ptr<XkbDescRec, KeyboardFree> keyboard(XkbGetMap(display, 0, XkbUseCoreKbd));
        if (keyboard && XkbGetNames(display, XkbKeyNamesMask, keyboard.get()) == Success && keyboard->names &&
            keyboard->names->keys) {
            for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
                if (std::strncmp(keyboard->names->keys[code].name, key.xkb_name.c_str(), XkbKeyNameLength) == 0)
                    return static_cast<unsigned>(code);
            }
        }
    }
    KeyCode code = XKeysymToKeycode(display, key.keysym);
    if (code == 0) return std::nullopt;
    return code;
}

// Call with display_lock_ held (or before the service is shared).
X11ShortcutService::ModifierMasks X11ShortcutService::read_modifier_masks() {
    Display* display = display_.get();
    ModifierMasks masks;
    std::unique_ptr<XModifierKeymap, ModifierMapFree> map(XGetModifierMapping(display));
    if (map) {
        const KeyCode alt_l = XKeysymToKeycode(display, XK_Alt_L);
        const KeyCode alt_r = XKeysymToKeycode(display, XK_Alt_R);
        const KeyCode super_l = XKeysymToKeycode(display, XK_Super_L);
        const KeyCode super_r = XKeysymToKeycode(display, XK_Super_R);
        const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
        for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code == 0) continue;
                unsigned bit = 1u << modifier;
                if (code == alt_l || code == alt_r) masks.alt |= bit;
                if (code == super_l || code == super_r) masks.super |= bit;
                if (code == num_lock) masks.num_lock |= bit;
            }
        }
    }
    // The usual assignments, for servers whose map leaves a modifier out.
    if (!masks.alt) masks.alt = Mod1Mask;
    if (!masks.super) masks.super = Mod4Mask;
    if (!masks.num_lock) masks.num_lock = Mod2Mask;
    return masks;
}

unsigned X11ShortcutService::server_mask(uint8_t modifiers, const ModifierMasks& masks) const {
    unsigned mask = 0;
    if (modifiers & kControl) mask |= ControlMask;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kAlt) mask |= masks.alt;
    if (modifiers & kSuper) mask |= masks.super;
    return mask;
}

// Call with display_lock_ held. Grab requests are checked one by one through XCB, so a
// refusal is known without a process-wide Xlib error handler (GTK installs its own).
bool X11ShortcutService::grab(unsigned keycode, unsigned mask, const ModifierMasks& masks) {
    xcb_connection_t* connection = XGetXCBConnection(display_.get());
    auto window = static_cast<xcb_window_t>(root_);
    auto key = static_cast<xcb_keycode_t>(keycode);
    const std::set<unsigned> lock_states{0u, unsigned{LockMask}, masks.num_lock, LockMask | masks.num_lock};

    std::vector<xcb_void_cookie_t> grabs;
    for (unsigned locks : lock_states)
        grabs.push_back(xcb_grab_key_checked(connection, 0, window, static_cast<uint16_t>(mask | locks), key,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto cookie : grabs) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            refused = true;  // BadAccess: another client holds this combination
            std::free(error);
        }
    }
    if (!refused) return true;
    // Release the lock states we did get, so a refusal leaves nothing behind.
    for (unsigned locks : lock_states) {
        auto cookie = xcb_ungrab_key_checked(connection, key, window, static_cast<uint16_t>(mask | locks));
        std::free(xcb_request_check(connection, cookie));
    }
    return false;
}

bool X11ShortcutService::register_shortcut(uint32_t id) {
    if (!display_ || id >= kIdLimit) return false;
    const unsigned keycode = id & 0xFF;
    const auto modifiers = static_cast<uint8_t>(id >> 8);
    if (keycode < 8) return false;
    {
        // Claimed before the grab, so a press that follows the grab at once is matched.
        std::lock_guard lock(state_lock_);
        if (!registered_.insert(id).second) return false;
    }
    ModifierMasks masks;
    bool grabbed = false;
    {
        std::lock_guard lock(display_lock_);
        masks = read_modifier_masks();
        grabbed = grab(keycode, server_mask(modifiers, masks), masks);
    }
    {
        std::lock_guard lock(state_lock_);
        masks_ = masks;
        if (!grabbed) registered_.erase(id);
    }
    wake_main_context();
    return grabbed;
}

void X11ShortcutService::unregister_all() {
    if (!display_) return;
    {
        std::lock_guard lock(state_lock_);
        registered_.clear();
    }
    {
        std::lock_guard lock(display_lock_);
        // Only this connection's grabs go; other clients' stay.
        XUngrabKey(display_.get(), AnyKey, AnyModifier, root_);
        XSync(display_.get(), False);
    }
    wake_main_context();
}

// Events read while another thread used the connection wait in Xlib's queue, where the
// file descriptor no longer shows them: let the main context look again.
void X11ShortcutService::wake_main_context() { g_main_context_wakeup(nullptr); }

bool X11ShortcutService::has_queued_events() {
    std::lock_guard lock(display_lock_);
    return XEventsQueued(display_.get(), QueuedAlready) > 0;
}

void X11ShortcutService::deliver_events() {
    std::vector<RawKeyEvent> events;
    {
        std::lock_guard lock(display_lock_);
        Display* display = display_.get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                events.push_back({event.type == KeyPress, event.xkey.keycode, event.xkey.state});
            else if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }
    if (events.empty()) return;

    std::vector<std::pair<uint32_t, KeyState>> calls;
    {
        std::lock_guard lock(state_lock_);
        for (const RawKeyEvent& event : events) {
            if (!event.pressed) {
                auto held = held_.find(event.keycode);
                if (held == held_.end()) continue;
                calls.emplace_back(held->second, KeyState::Released);
                held_.erase(held);
                continue;
            }
            // A held key repeats its press; only the first counts.
            if (held_.contains(event.keycode)) continue;
            uint8_t modifiers = 0;
            if (event.state & ControlMask) modifiers |= kControl;
            if (event.state & ShiftMask) modifiers |= kShift;
            if (event.state & masks_.alt) modifiers |= kAlt;
            if (event.state & masks_.super) modifiers |= kSuper;
            const uint32_t id = make_id(modifiers, event.keycode);
            if (!registered_.contains(id)) continue;
            held_[event.keycode] = id;
            calls.emplace_back(id, KeyState::Pressed);
        }
    }
    for (auto [id, state] : calls) on_key_(id, state);
}

}  // namespace quom::linux_platform
