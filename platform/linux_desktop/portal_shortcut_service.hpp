#pragma once

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland session offers them: X grabs on XWayland fire only while an X11
// window has the focus.
//
// The portal binds a whole set at once and may ask the user first, so registration is
// asynchronous: register_shortcut accepts the combination and schedules one bind of
// everything registered; the portal's answer comes later, and what it refuses reaches the
// refusal callback. A changed set closes the portal session and binds the new set in a
// new one; an empty set just closes it, which gives the keys back to the desktop. A
// session the portal ends itself is replaced by a new one with the same set.
//
// Any thread may parse, describe, register and unregister: they touch only what
// state_lock_ guards. The portal conversation runs on the thread of the default GLib main
// context (GTK's main thread), where the key and refusal callbacks are called with no
// lock held. Construct and destroy the service on that thread.

#include "glib_handles.hpp"
#include "key_string.hpp"
#include "quom/platform.hpp"

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _GSource GSource;

namespace quom::linux_platform {

struct BindSourceDestroy {
    void operator()(GSource* source) const;
};

// A press or release of a bound shortcut.
using PortalKeyCallback = std::function<void(uint32_t id, KeyState state)>;
// The portal would not bind these ids; `reason` says why in the user's words.
using PortalRefusalCallback = std::function<void(const std::set<uint32_t>& ids, const std::string& reason)>;

class PortalShortcutService final : public ShortcutService {
public:
    // Talks to the portal on `bus` (the session bus when null). Without any bus, every
    // registration is refused and unavailable_reason() says why. A portal that does not
    // answer CreateSession within `answer_timeout` is taken as refusing.
    PortalShortcutService(PortalKeyCallback on_key, PortalRefusalCallback on_refused, GDBusConnection* bus = nullptr,
                          std::chrono::milliseconds answer_timeout = std::chrono::seconds(30));
    ~PortalShortcutService() override;
    PortalShortcutService(const PortalShortcutService&) = delete;
    PortalShortcutService& operator=(const PortalShortcutService&) = delete;

    // Every combination of the key table; equal combinations give equal ids.
    std::optional<uint32_t> parse(std::string_view keys) override;
    void describe(uint32_t id, std::string_view description) override;
    // False only for a combination already registered; the portal answers later.
    bool register_shortcut(uint32_t id) override;
    void unregister_all() override;
    // Set once the portal is known to be missing, or when there is no session bus.
    std::optional<std::string> unavailable_reason() const override;

    // The shortcut id the portal knows a combination by ("Control+Shift+F8"), and the
    // trigger it is offered with ("CTRL+SHIFT+F8"); empty for an id parse never gave.
    static std::string portal_id(uint32_t id);
    static std::string preferred_trigger(uint32_t id);

    // Entry points of the bus callbacks; public for them only.
    void on_bind_timer();
    void on_answer_timeout();
    // The reply to CreateSession (binding false) or BindShortcuts (binding true).
    void on_request_sent(bool binding, GVariant* reply, GError* error);
    void on_request_response(uint32_t code, GVariant* results);
    void on_portal_signal(const gchar* signal, GVariant* parameters);
    void on_session_closed(const gchar* session);

private:
    enum class Step { Idle, CreatingSession, Binding };

    void schedule_bind();
    void sync_with_portal();
    void close_session();
    void bind_shortcuts();
    void watch_request(const std::string& path);
    void unwatch_request();
    void finish_bind(std::set<uint32_t> accepted, const std::string& reason);
    void fail_bind(const GError* error);
    void stop_answer_timer();

    PortalKeyCallback on_key_;
    PortalRefusalCallback on_refused_;
    GObjectPtr<GDBusConnection> bus_;
    // Cancelled at destruction, so no bus reply reaches a service that is gone.
    GObjectPtr<GCancellable> cancellable_;
    std::string request_prefix_;  // "/org/freedesktop/portal/desktop/request/1_42/"

    // Guards wanted_, descriptions_ and unavailable_reason_.
    mutable std::mutex state_lock_;
    std::set<uint32_t> wanted_;  // registered since the last unregister_all
    std::map<uint32_t, std::string> descriptions_;
    std::optional<std::string> unavailable_reason_;

    // Timer "quom-portal-bind": binds what was registered once a registration pass has
    // settled, 50 ms after its last change; any thread may set it off.
    std::unique_ptr<GSource, BindSourceDestroy> bind_source_;
    // Timer "quom-portal-answer": runs while CreateSession awaits its Response (it shows no
    // dialog, so a portal that takes longer than answer_timeout_ is not answering).
    // BindShortcuts may wait on the user's dialog for as long as they like, so it has none.
    const std::chrono::milliseconds answer_timeout_;
    std::unique_ptr<GSource, BindSourceDestroy> answer_timer_;

    // The conversation with the portal, used on the main thread only.
    Step step_ = Step::Idle;
    bool sync_again_ = false;       // the set changed while the portal was answering
    std::set<uint32_t> requested_;  // the set of the bind in progress
    std::set<uint32_t> bound_;      // the set the open session holds
    std::string session_;           // the open session's object path; empty when none
    std::string pending_request_;   // the request whose Response is awaited
    unsigned response_subscription_ = 0;
    unsigned shortcut_subscription_ = 0;  // Activated and Deactivated
    unsigned session_closed_subscription_ = 0;
    unsigned token_counter_ = 0;
};

}  // namespace quom::linux_platform
