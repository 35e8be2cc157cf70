// The game-state model over messages.
#include "edit/state.h"

#include "store/bytes.h"
#include "store/store.h"

#include <cmath>

namespace {

// A key is the kind in its high half and the index (stat, style, player slot) in its
// low half.
std::uint32_t make_key(state_key kind, std::uint32_t index) {
    return static_cast<std::uint32_t>(kind) << 16U | index;
}

// A float stat as the client's integer copy holds it.
std::int32_t stat_from_float(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0F)
        return 2147483647;
    if (value < -2147483648.0F)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(value);
}

// Drops replaced entries once they outnumber the live ones, so a long level's stat
// updates do not pile up.
void compact(game_state& state) {
    if (state.replaced < 64 || state.replaced * 2 < state.kept.size())
        return;
    std::vector<message_ref> live;
    live.reserve(state.kept.size() - state.replaced);
    std::unordered_map<std::uint32_t, std::size_t> moved;
    std::vector<std::size_t> index_of(state.kept.size(), 0);
    for (std::size_t i = 0; i < state.kept.size(); ++i) {
        if (state.kept[i].length == 0)
            continue;
        index_of[i] = live.size();
        live.push_back(state.kept[i]);
    }
    for (const auto& [key, at] : state.latest)
        moved.emplace(key, index_of[at]);
    state.kept = std::move(live);
    state.latest = std::move(moved);
    state.replaced = 0;
}

} // namespace

namespace {

// The rule of the code table that the message `span` falls under, or null when it is
// not part of the state. A code read without its decoder (one outside the protocols
// of its row) is a single byte, shorter than any message that the model keeps.
const state_rule* rule_of(const message_span& span) {
    if ((span.code & 0x80U) != 0) // a fast update, most messages of a block
        return nullptr;
    const svc_entry* row = find_decoding_entry(span.code);
    if (row == nullptr || row->state.role == state_role::none)
        return nullptr;
    const state_rule& rule = row->state;
    if (span.length < rule.least || (rule.extended_only && !span.extended))
        return nullptr;
    return &rule;
}

// Sets the value that the message at `bytes` gives.
void set_value(game_state& state, state_value value, const std::uint8_t* bytes,
               const message_span& span) {
    const std::int32_t n = span.length;
    switch (value) {
    case state_value::none:
        break;
    case state_value::stat_long:
        state.stats[bytes[1]] = get_le_long(bytes + 2);
        break;
    case state_value::stat_byte:
        if (n >= 3)
            state.stats[bytes[1]] = bytes[2];
        break;
    case state_value::stat_float:
        if (n >= 6)
            state.stats[bytes[1]] = stat_from_float(get_le_float(bytes + 2));
        break;
    case state_value::monster:
        ++state.stats[STAT_MONSTERS];
        break;
    case state_value::secret:
        ++state.stats[STAT_SECRETS];
        break;
    case state_value::cdtrack:
        if (n >= 2)
            state.cd_track = bytes[1];
        break;
    case state_value::pause:
        if (n >= 2)
            state.paused = bytes[1];
        break;
    case state_value::screen:
        state.screen = span.code;
        break;
    }
}

std::uint32_t key_of(const state_rule& rule, const std::uint8_t* bytes) {
    return make_key(rule.key, key_has_index(rule.key) ? std::uint32_t{bytes[1]} : 0U);
}

} // namespace

state_role message_role(const std::uint8_t* bytes, const message_span& span, std::uint32_t& key) {
    const state_rule* rule = rule_of(span);
    key = rule != nullptr && rule->role == state_role::last ? key_of(*rule, bytes) : 0;
    return rule != nullptr ? rule->role : state_role::none;
}

void state_reset(game_state& state) {
    state = game_state{};
}

void state_apply(game_state& state, std::int32_t slot, const std::uint8_t* data,
                 const message_span& span) {
    const std::uint8_t* bytes = data + span.offset;
    const state_rule* rule = rule_of(span);
    if (rule == nullptr)
        return;
    if (rule->role == state_role::reset) {
        state_reset(state);
        return;
    }
    set_value(state, rule->value, bytes, span);
    // The reference a cut carries.
    const message_ref ref{slot, span.offset, span.length};
    if (rule->role == state_role::last) {
        const auto [it, added] = state.latest.try_emplace(key_of(*rule, bytes), state.kept.size());
        if (!added) {
            state.kept[it->second].length = 0;
            ++state.replaced;
            it->second = state.kept.size();
        }
    }
    state.kept.push_back(ref);
    compact(state);
}

void state_apply_block(game_state& state, std::int32_t slot, std::vector<message_span>& spans) {
    // A block without a message of the state leaves it as it is.
    if (!block_holds_state(slot))
        return;
    index_block(slot, spans);
    const std::uint8_t* data = net_message[slot].data;
    for (const message_span& span : spans)
        state_apply(state, slot, data, span);
}

void state_apply_block(game_state& state, std::int32_t slot) {
    std::vector<message_span> spans;
    state_apply_block(state, slot, spans);
}

std::vector<message_ref> state_carried(const game_state& state) {
    std::vector<message_ref> out;
    out.reserve(state.kept.size() - state.replaced);
    for (const message_ref& ref : state.kept)
        if (ref.length != 0)
            out.push_back(ref);
    return out;
}
