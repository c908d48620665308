/*
 * Binds global shortcuts through the desktop portal on D-Bus and passes on their presses and
 * releases. Registering only changes wanted_ and arms a short timer; when it fires,
 * sync_with_portal compares wanted_ with bound_ and, if they differ, makes a session and binds the
 * set in it. Both portal calls deliver their result in a Response signal, not in the call's reply.
 * finish_bind closes a round and reports refusals or starts the next one, and step_ keeps rounds
 * from overlapping. state_lock_ guards what callers change; the session state is used without it,
 * on the main context's thread.
 */
#include "portal_shortcut_service.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace quom::linux_platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Each change pushes the deadline back by 50 ms, so a burst of registrations ends in one bind
// rather than one session per shortcut.
constexpr gint64 kBindDelayMicroseconds = 50'000;

// The portal's answers in a Response signal.
constexpr uint32_t kResponseCancelled = 1;

constexpr const char* kNoPortal = "this desktop has no global shortcuts portal";
constexpr const char* kCancelled = "the desktop's shortcut dialog was cancelled";
constexpr const char* kRefused = "the desktop refused it";
constexpr const char* kNoAnswer = "the desktop's shortcuts portal did not answer";

// Modifiers in the order key strings and portal triggers write them.
struct ModifierWords {
    ModifierBit bit;
    const char* key_string;
    const char* trigger;
};
// This order makes the text canonical: "Shift+Control+F8" and "Control+Shift+F8" have the same
// bits and so are written the same way to the portal.
constexpr ModifierWords kModifiers[] = {
    {kControl, "Control", "CTRL"},
    {kAlt, "Alt", "ALT"},
    {kShift, "Shift", "SHIFT"},
    {kSuper, "Super", "LOGO"},
};

// Modifiers go above bit 16, the key's index below. Control+Shift+F8 has modifiers 5 and index 7,
// so its id is 0x50007. The id depends on the order of known_keys(), which is why the portal is
// given names instead.
uint32_t make_id(const KeyCombination& combination) {
    return (static_cast<uint32_t>(combination.modifiers) << 16) | static_cast<uint32_t>(combination.key);
}

std::optional<KeyCombination> combination_of(uint32_t id) {
    const std::size_t key = id & 0xFFFF;
    const uint32_t modifiers = id >> 16;
    // Rejects an index past the table, and modifiers that the cast to uint8_t would cut short.
    if (key >= known_keys().size() || modifiers > 0xFF) return std::nullopt;
    return KeyCombination{static_cast<uint8_t>(modifiers), key};
}

// Errors that mean nobody on the bus offers global shortcuts.
bool portal_missing(const GError* error) {
    // A portal service can run without offering the shortcuts interface, so an unknown method or
    // interface counts as missing just like an unknown service.
    for (GDBusError code : {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_UNKNOWN_METHOD,
                            G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_OBJECT}) {
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    }
    return false;
}

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Accepts both types because g_variant_get_string reads either; null or another type gives an
// empty string, which the caller treats as no session.
std::string variant_path_or_string(GVariant* value) {
    if (value == nullptr) return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    return {};
}

gboolean dispatch_bind(GSource* source, GSourceFunc, gpointer data) {
    // GLib does not clear a ready time by itself, so without this the source would fire over and
    // over. It is cleared before the handler runs, so a schedule_bind made meanwhile is kept.
    g_source_set_ready_time(source, -1);
    static_cast<PortalShortcutService*>(data)->on_bind_timer();
    return G_SOURCE_CONTINUE;
}

// With no prepare or check function, the source becomes ready only through its ready time.
GSourceFuncs bind_source_funcs = {nullptr, nullptr, dispatch_bind, nullptr, nullptr, nullptr};

gboolean on_answer_timer(gpointer data) {
    static_cast<PortalShortcutService*>(data)->on_answer_timeout();
    return G_SOURCE_REMOVE;
}

void on_response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    // g_variant_get needs a value that matches its format string, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // The "@" format hands over a new reference; it is released when this function returns, so the
    // handler may only borrow `results`.
    GVariantPtr owned(results);
    static_cast<PortalShortcutService*>(data)->on_request_response(code, results);
}

void on_session_closed_signal(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar*,
                              GVariant*, gpointer data) {
    static_cast<PortalShortcutService*>(data)->on_session_closed(object_path);
}

void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    static_cast<PortalShortcutService*>(data)->on_portal_signal(signal, parameters);
}

// Bus replies: a cancelled call means the service is gone, so `data` is not touched.
template <bool kBinding>
void on_request_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error && cancelled(error.get())) return;
    static_cast<PortalShortcutService*>(data)->on_request_sent(kBinding, reply.get(), error.get());
}

}  // namespace

// Destroying detaches the source from its context so it cannot fire again. Unref alone would leave
// it attached, since the context holds a reference of its own.
void BindSourceDestroy::operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
}

// Signal handlers run in the thread-default context of the constructing thread, while the timers
// run in the default context. The fields used without a lock rely on both being the same thread,
// so construct this on the main one. Without a bus the constructor stops early, leaving
// bind_source_ empty and the reason set.
PortalShortcutService::PortalShortcutService(PortalKeyCallback on_key, PortalRefusalCallback on_refused,
                                             GDBusConnection* bus, std::chrono::milliseconds answer_timeout)
    : on_key_(std::move(on_key)),
      on_refused_(std::move(on_refused)),
      cancellable_(g_cancellable_new()),
      answer_timeout_(answer_timeout) {
    if (bus != nullptr) {
        bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    } else {
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    }
    if (!bus_) {
        unavailable_reason_ = "there is no D-Bus session bus";
        return;
    }
    // The portal names each request after our name on the bus: ":1.42" becomes "1_42".
    std::string sender = g_dbus_connection_get_unique_name(bus_.get());
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    request_prefix_ = std::string(kPortalPath) + "/request/" + sender + "/";

    shortcut_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kShortcutsInterface, nullptr, kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut_signal, this, nullptr);

    // No object path is given, as the session's path is not known yet and changes with each bind;
    // on_session_closed compares it instead.
    session_closed_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kSessionInterface, "Closed", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed_signal, this, nullptr);

    GSource* source = g_source_new(&bind_source_funcs, sizeof(GSource));
    g_source_set_callback(source, nullptr, this, nullptr);
    g_source_set_name(source, "quom-portal-bind");
    // A ready time of -1 keeps the source asleep until schedule_bind sets one.
    g_source_set_ready_time(source, -1);
    g_source_attach(source, nullptr);
    bind_source_.reset(source);
}

PortalShortcutService::~PortalShortcutService() {
    // Both timers go first, so neither can start or end a round during the teardown.
    bind_source_.reset();
    stop_answer_timer();
    if (!bus_) return;
    g_cancellable_cancel(cancellable_.get());
    unwatch_request();
    g_dbus_connection_signal_unsubscribe(bus_.get(), shortcut_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), session_closed_subscription_);
    close_session();
    // Close is only queued by the call above; flushing sends it before the connection is let go.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

std::optional<uint32_t> PortalShortcutService::parse(std::string_view keys) {
    auto combination = parse_key_string(keys);
    if (!combination) return std::nullopt;
    return make_id(*combination);
}

// Writes the id as a key string that parse reads back to the same id: 0x50007 becomes
// "Control+Shift+F8" and returns as 0x50007. on_portal_signal depends on this round trip. An
// invalid id gives an empty string.
std::string PortalShortcutService::portal_id(uint32_t id) {
    auto combination = combination_of(id);
    if (!combination) return {};
    std::string text;
    for (const ModifierWords& modifier : kModifiers) {
        if (combination->modifiers & modifier.bit) text += std::string(modifier.key_string) + "+";
    }
    return text + known_keys()[combination->key].code;
}

// A trigger as portals read them: CTRL, ALT, SHIFT, LOGO, then the key's keysym name.
std::string PortalShortcutService::preferred_trigger(uint32_t id) {
    auto combination = combination_of(id);
    if (!combination) return {};
    // The table holds unshifted keysyms, so Control+KeyA becomes "CTRL+a".
    const char* keysym = XKeysymToString(known_keys()[combination->key].keysym);
    if (keysym == nullptr) return {};
    std::string text;
    for (const ModifierWords& modifier : kModifiers) {
        if (combination->modifiers & modifier.bit) text += std::string(modifier.trigger) + "+";
    }
    return text + keysym;
}

// The text is read when shortcuts are bound and does not start a bind, so describe a shortcut
// before or right after registering it. A new text alone does not replace a session, because only
// ids are compared.
void PortalShortcutService::describe(uint32_t id, std::string_view description) {
    std::lock_guard lock(state_lock_);
    descriptions_[id] = std::string(description);
}

// False for an invalid id or one already registered. True only means the wish is noted: a refusal
// by the portal comes later through on_refused_.
bool PortalShortcutService::register_shortcut(uint32_t id) {
    if (!combination_of(id)) return false;
    {
        std::lock_guard lock(state_lock_);
        if (!wanted_.insert(id).second) return false;
    }
    schedule_bind();
    return true;
}

void PortalShortcutService::unregister_all() {
    {
        std::lock_guard lock(state_lock_);
        wanted_.clear();
        descriptions_.clear();
    }
    // The session is not closed at once. If the same set is registered again before the timer
    // fires, the sync finds nothing changed and the shortcuts stay bound.
    schedule_bind();
}

std::optional<std::string> PortalShortcutService::unavailable_reason() const {
    std::lock_guard lock(state_lock_);
    return unavailable_reason_;
}

void PortalShortcutService::schedule_bind() {
    // Setting a ready time also wakes the main loop, so this works from any thread.
    if (bind_source_) g_source_set_ready_time(bind_source_.get(), g_get_monotonic_time() + kBindDelayMicroseconds);
}

void PortalShortcutService::on_bind_timer() { sync_with_portal(); }

// Brings the portal's session in line with what is registered: nothing to do when it
// already holds exactly that set, else a new session with the new set.
void PortalShortcutService::sync_with_portal() {
    // A round is waiting for the portal; finish_bind sees the flag and syncs again.
    if (step_ != Step::Idle) {
        sync_again_ = true;
        return;
    }
    std::set<uint32_t> wanted;
    std::optional<std::string> unavailable;
    {
        std::lock_guard lock(state_lock_);
        wanted = wanted_;
        unavailable = unavailable_reason_;
    }
    // bound_ holds only what the portal accepted, so a set with a refused shortcut differs from it
    // and is tried again at the next sync.
    if (!session_.empty() && wanted == bound_) return;
    // A changed set gets a new session; shortcuts are not added to the old one.
    close_session();
    if (wanted.empty()) return;
    // Once no portal was found, later syncs refuse at once instead of calling it again.
    if (unavailable) {
        on_refused_(wanted, *unavailable);
        return;
    }
    requested_ = std::move(wanted);
    step_ = Step::CreatingSession;
    // The token becomes the last part of the request's path, so the path is known before the call.
    // For the bus name ":1.42" the first one ends in "/request/1_42/quom1".
    const std::string token = "quom" + std::to_string(++token_counter_);
    watch_request(request_prefix_ + token);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    GSource* timer = g_timeout_source_new(static_cast<guint>(answer_timeout_.count()));
    g_source_set_callback(timer, on_answer_timer, this, nullptr);
    g_source_set_name(timer, "quom-portal-answer");
    g_source_attach(timer, nullptr);
    answer_timer_.reset(timer);
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable_.get(), on_request_reply<false>, this);
}

// Listens for the Response of the request at `path`, before the call that makes it so an
// answer that comes at once is not missed.
void PortalShortcutService::watch_request(const std::string& path) {
    unwatch_request();
    pending_request_ = path;
    response_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kRequestInterface, "Response", path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response_signal, this, nullptr);
}

void PortalShortcutService::unwatch_request() {
    // Subscription ids are never 0, so 0 marks that nothing is being watched.
    if (response_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    response_subscription_ = 0;
    pending_request_.clear();
}

void PortalShortcutService::close_session() {
    if (session_.empty()) return;
    // Sent without a reply handler, and without cancellable_, because the destructor has cancelled
    // that by now and the message must still go out.
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Once these are cleared, late signals from the old session no longer match and are ignored.
    session_.clear();
    bound_.clear();
}

void PortalShortcutService::on_request_sent(bool binding, GVariant* reply, GError* error) {
    if (step_ != (binding ? Step::Binding : Step::CreatingSession)) return;  // the Response came first
    if (error != nullptr) {
        fail_bind(error);
        return;
    }
    // An older portal may answer on a path of its own choosing.
    const gchar* handle = nullptr;
    // The handle is borrowed from `reply`; watch_request makes its own copy.
    g_variant_get(reply, "(&o)", &handle);
    if (handle != pending_request_) watch_request(handle);
}

void PortalShortcutService::bind_shortcuts() {
    // The answer timeout covers CreateSession alone: binding may show the user a dialog, which can
    // stay open for long.
    stop_answer_timer();
    step_ = Step::Binding;
    const std::string token = "quom" + std::to_string(++token_counter_);
    watch_request(request_prefix_ + token);

    std::map<uint32_t, std::string> descriptions;
    {
        std::lock_guard lock(state_lock_);
        // Copied so that the lock is not held while the message is built and sent.
        descriptions = descriptions_;
    }
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (uint32_t id : requested_) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        auto description = descriptions.find(id);
        const std::string text = description != descriptions.end() ? description->second : portal_id(id);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(text.c_str()));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                              g_variant_new_string(preferred_trigger(id).c_str()));
        g_variant_builder_add(&shortcuts, "(sa{sv})", portal_id(id).c_str(), &properties);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           on_request_reply<true>, this);
}

// Handles the Response of either step. A code of 0 is success. The first step must also bring a
// session handle, and then binding follows at once; the second brings the list of bound shortcuts.
// In any other step the signal is ignored.
void PortalShortcutService::on_request_response(uint32_t code, GVariant* results) {
    if (step_ == Step::CreatingSession) {
        GVariantPtr handle(g_variant_lookup_value(results, "session_handle", nullptr));
        const std::string session = variant_path_or_string(handle.get());
        if (code != 0 || session.empty()) {
            finish_bind({}, code == kResponseCancelled ? kCancelled : kRefused);
            return;
        }
        session_ = session;
        bind_shortcuts();
        return;
    }
    if (step_ != Step::Binding) return;
    std::set<uint32_t> accepted;
    if (code == 0) {
        GVariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
        if (shortcuts) {
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts.get());
            const gchar* portal_name = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &portal_name, &properties)) {
                g_variant_unref(properties);
                auto id = parse(portal_name);
                // Names that do not parse or were not asked for are skipped, so bound_ stays a
                // subset of requested_. If A and B were requested and only A is listed, B is
                // reported as refused.
                if (id && requested_.contains(*id)) accepted.insert(*id);
            }
        }
    }
    finish_bind(std::move(accepted), code == kResponseCancelled ? kCancelled : kRefused);
}

// A missing portal is remembered for later syncs, while another failure is only logged and leaves
// the next sync free to try again. A session made in the first step is closed here, since its bind
// failed.
void PortalShortcutService::fail_bind(const GError* error) {
    if (portal_missing(error)) {
        // The lock ends with this block, before finish_bind takes it again.
        std::lock_guard lock(state_lock_);
        unavailable_reason_ = kNoPortal;
    } else {
        std::fprintf(stderr, "quom: the global shortcuts portal failed: %s\n", error->message);
    }
    close_session();
    finish_bind({}, portal_missing(error) ? kNoPortal : "the desktop's shortcuts portal failed");
}

// Ends a bind: what the portal did not accept is reported, unless the user changed the
// shortcuts meanwhile, in which case the new set is bound instead.
void PortalShortcutService::finish_bind(std::set<uint32_t> accepted, const std::string& reason) {
    stop_answer_timer();
    unwatch_request();
    // Must be Idle before the sync below, which would otherwise only set sync_again_ and return.
    step_ = Step::Idle;
    bound_ = std::move(accepted);
    std::set<uint32_t> refused;
    // Both sets are ordered, as set_difference requires.
    std::set_difference(requested_.begin(), requested_.end(), bound_.begin(), bound_.end(),
                        std::inserter(refused, refused.end()));
    bool current = false;
    {
        std::lock_guard lock(state_lock_);
        current = wanted_ == requested_;
    }
    // If B was registered while A was being bound, requested_ is {A} and wanted_ is {A, B}: a new
    // round starts, and this round's refusals are not reported because the next one decides anew.
    if (sync_again_ || !current) {
        sync_again_ = false;
        sync_with_portal();
        return;
    }
    if (!refused.empty()) on_refused_(refused, reason);
}

void PortalShortcutService::stop_answer_timer() { answer_timer_.reset(); }

// CreateSession had no Response in time: its shortcuts are reported as not listened for.
// A Response that comes later is for a request no longer watched.
void PortalShortcutService::on_answer_timeout() {
    if (step_ != Step::CreatingSession) return;
    finish_bind({}, kNoAnswer);
}

// The portal ended our session (it restarted, say): the shortcuts are bound again in a new one.
void PortalShortcutService::on_session_closed(const gchar* session) {
    // Closed signals of other sessions arrive here too, including those this service has already
    // left.
    if (session_.empty() || session_ != session) return;
    session_.clear();
    bound_.clear();
    sync_with_portal();
}

void PortalShortcutService::on_portal_signal(const gchar* signal, GVariant* parameters) {
    const bool pressed = g_strcmp0(signal, "Activated") == 0;
    // The subscription names no signal, so others of this interface also arrive and are dropped
    // here.
    if (!pressed && g_strcmp0(signal, "Deactivated") != 0) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* portal_name = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &portal_name, &timestamp, nullptr);
    if (session_.empty() || session_ != session) return;
    auto id = parse(portal_name);
    if (!id || !bound_.contains(*id)) return;
    {
        std::lock_guard lock(state_lock_);
        // After an unregister the portal's session lives on until the timer fires; this check
        // silences its keys at once. The lock is released before on_key_ runs.
        if (!wanted_.contains(*id)) return;
    }
    on_key_(*id, pressed ? KeyState::Pressed : KeyState::Released);
}

}  // namespace quom::linux_platform
