/*
 * Asks the audio server for its defaults, sources, sinks and sink inputs, and turns the replies
 * into structs that own their strings. Each query gives libpulse a callback and a pointer to a
 * local variable, then waits on the connection until the operation ends, so the local outlives a
 * completed request. For lists and lookups by name, gather fills that local and finish turns it
 * into a result; first_of then narrows a lookup to one optional item.
 */
#include "pulse_queries.hpp"

#include <charconv>

namespace quom::linux_platform::pulse {
namespace {

// Copies the text, because libpulse's info structs are valid only during the callback; a null
// pointer must not reach the std::string constructor.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// The whole text has to be a nonzero decimal number that fits 32 bits: "1234" gives 1234, while
// "12a", "0" and "4294967296" give nullopt.
std::optional<uint32_t> pid_property(const pa_proplist* properties) {
    const char* text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text) return std::nullopt;
    std::string_view view(text);
    uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
    if (ec != std::errc{} || ptr != view.data() + view.size() || pid == 0) return std::nullopt;
    return pid;
}

// What a list or lookup callback gathers: the items, and whether the server said no.
template <class Facts>
struct Gathered {
    std::vector<Facts> items;
    int error = 0;  // the context's error code when the reply was a failure
};

// libpulse calls this once per item with eol 0, then once with a positive eol and no item; a
// negative eol means the request failed. The userdata must point to a Gathered of the type that
// facts_of returns for Info, since the cast cannot check it.
template <class Info>
void gather(pa_context* context, const Info* info, int eol, void* userdata) {
    using Facts = decltype(facts_of(*info));
    auto* gathered = static_cast<Gathered<Facts>*>(userdata);
    if (eol < 0) {
        // Read at once, because a later call on the context may overwrite its error code.
        gathered->error = pa_context_errno(context);
        return;
    }
    if (eol == 0 && info) gathered->items.push_back(facts_of(*info));
}

// Tells three failures apart: the connection broke, the thing asked for does not exist, or the
// server refused. Lookups by name pass true for missing_is_empty, so an unknown name is an empty
// list and not an error; the list queries pass false.
template <class Facts>
Result<std::vector<Facts>> finish(Connection& connection, OperationPtr operation, Gathered<Facts>& gathered,
                                  bool missing_is_empty) {
    if (!connection.wait(std::move(operation))) return Error{connection.error()};
    // A name the server cannot even parse (say, a device id from another system) names nothing.
    bool missing = gathered.error == PA_ERR_NOENTITY || gathered.error == PA_ERR_INVALID;
    if (missing && missing_is_empty) return std::vector<Facts>{};
    if (gathered.error != 0) return Error{error_text(gathered.error)};
    // The items belong to the caller's variable, reached by reference, so without the move they
    // would be copied.
    return std::move(gathered.items);
}

// An error passes through unchanged, and an empty list becomes nullopt.
template <class Facts>
Result<std::optional<Facts>> first_of(Result<std::vector<Facts>> found) {
    if (!found) return found.pass_error();
    if (found->empty()) return std::optional<Facts>{};
    return std::optional<Facts>{std::move(found->front())};
}

}  // namespace

SourceFacts facts_of(const pa_source_info& info) {
    return SourceFacts{.index = info.index,
                       .name = text_or_empty(info.name),
                       .description = text_or_empty(info.description),
                       .is_monitor = info.monitor_of_sink != PA_INVALID_INDEX};
}

SinkFacts facts_of(const pa_sink_info& info) {
    return SinkFacts{.index = info.index,
                     .name = text_or_empty(info.name),
                     .description = text_or_empty(info.description),
                     .monitor_source = text_or_empty(info.monitor_source_name)};
}

SinkInputFacts facts_of(const pa_sink_input_info& info) {
    return SinkInputFacts{.index = info.index, .sink = info.sink, .pid = pid_property(info.proplist)};
}

Result<ServerFacts> server_facts(Connection& connection) {
    ServerFacts facts;
    // A lambda without captures converts to the plain function pointer libpulse wants, so the
    // result travels through userdata.
    auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* out = static_cast<ServerFacts*>(userdata);
        if (!info) return;
        out->default_sink = text_or_empty(info->default_sink_name);
        out->default_source = text_or_empty(info->default_source_name);
        out->server_name = text_or_empty(info->server_name);
    };
    if (!connection.wait(OperationPtr(pa_context_get_server_info(connection.context(), on_info, &facts))))
        return Error{connection.error()};
    return facts;
}

Result<std::optional<SourceFacts>> source_named(Connection& connection, std::string_view name) {
    Gathered<SourceFacts> gathered;
    // The C call needs a terminated string, which a string_view does not promise.
    std::string key(name);
    OperationPtr operation(
        pa_context_get_source_info_by_name(connection.context(), key.c_str(), gather<pa_source_info>, &gathered));
    return first_of(finish(connection, std::move(operation), gathered, true));
}

Result<std::optional<SinkFacts>> sink_named(Connection& connection, std::string_view name) {
    Gathered<SinkFacts> gathered;
    std::string key(name);
    OperationPtr operation(
        pa_context_get_sink_info_by_name(connection.context(), key.c_str(), gather<pa_sink_info>, &gathered));
    return first_of(finish(connection, std::move(operation), gathered, true));
}

Result<std::vector<SourceFacts>> all_sources(Connection& connection) {
    Gathered<SourceFacts> gathered;
    OperationPtr operation(pa_context_get_source_info_list(connection.context(), gather<pa_source_info>, &gathered));
    return finish(connection, std::move(operation), gathered, false);
}

Result<std::vector<SinkInputFacts>> all_sink_inputs(Connection& connection) {
    Gathered<SinkInputFacts> gathered;
    OperationPtr operation(
        pa_context_get_sink_input_info_list(connection.context(), gather<pa_sink_input_info>, &gathered));
    return finish(connection, std::move(operation), gathered, false);
}

}  // namespace quom::linux_platform::pulse
