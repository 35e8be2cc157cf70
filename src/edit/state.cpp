// The message index of a block and the game-state model over messages.
#include "edit/state.h"

#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cmath>

namespace {

std::vector<std::int32_t> starts;

// Kinds of the messages of which only the last one counts; a key is the kind in
// its high half and the index (stat, style, player slot) in its low half.
enum class key_kind : std::uint32_t {
    stat = 1,
    stat_string,
    lightstyle,
    name,
    frags,
    colors,
    cdtrack,
    setview,
    setpause,
    skybox,
    fog,
    screen,
};

std::uint32_t make_key(key_kind kind, std::uint32_t index) {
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

void index_block(std::int32_t slot, std::vector<message_span>& out) {
    out.clear();
    const std::int32_t saved_block = msg_blockcount;
    const std::int32_t saved_show = no_show;
    msg_blockcount = slot;
    no_show = 1;
    begin_block_protocol();
    const bool extended_at_start = extended_protocol();
    starts.clear();
    quiet_message(&starts);
    const std::int32_t size = net_message[slot].cursize;
    const std::uint8_t* data = net_message[slot].data;
    bool extended = extended_at_start;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int32_t begin = starts[i];
        const std::int32_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        out.push_back({begin, end - begin, data[begin], true, extended});
        // A server info changes the layouts for the rest of the block; the walk
        // has left the state of the block's last one in effect.
        if (data[begin] == svc_serverinfo)
            extended = extended_protocol();
    }
    if (!out.empty()) {
        // The last message decoded once more, to see whether it ends inside the payload.
        message_span& last = out.back();
        msg_readcount = last.offset + 1;
        msg_badread = 0;
        decode_message(last.code);
        last.whole = msg_badread == 0;
        msg_readcount = size;
        msg_badread = 1;
    }
    no_show = saved_show;
    msg_blockcount = saved_block;
}

state_role message_role(const std::uint8_t* bytes, const message_span& span, std::uint32_t& key) {
    const std::int32_t n = span.length;
    const auto at = [bytes](int i) { return std::uint32_t{bytes[i]}; };
    key = 0;
    switch (span.code) {
    case svc_serverinfo:
        return state_role::reset;
    case svc_updatestat:
        if (n < 6)
            return state_role::none;
        key = make_key(key_kind::stat, at(1));
        return state_role::last;
    case svc_lightstyle:
        if (n < 2)
            return state_role::none;
        key = make_key(key_kind::lightstyle, at(1));
        return state_role::last;
    case svc_updatename:
    case svc_updatefrags:
    case svc_updatecolors:
        if (n < 2)
            return state_role::none;
        key = make_key(span.code == svc_updatename    ? key_kind::name
                       : span.code == svc_updatefrags ? key_kind::frags
                                                      : key_kind::colors,
                       at(1));
        return state_role::last;
    case svc_cdtrack:
        key = make_key(key_kind::cdtrack, 0);
        return state_role::last;
    case svc_setview:
        key = make_key(key_kind::setview, 0);
        return state_role::last;
    case svc_setpause:
        key = make_key(key_kind::setpause, 0);
        return state_role::last;
    case svc_intermission:
    case svc_finale:
        key = make_key(key_kind::screen, 0);
        return state_role::last;
    case svc_killedmonster:
    case svc_foundsecret:
    case svc_spawnstatic:
    case svc_spawnbaseline:
    case svc_spawnstaticsound:
        return state_role::every;
    default:
        break;
    }
    // The codes of 666 and 999.
    if (span.extended) {
        switch (span.code) {
        case svc_cutscene:
            key = make_key(key_kind::screen, 0);
            return state_role::last;
        case svc_skybox:
            key = make_key(key_kind::skybox, 0);
            return state_role::last;
        case svc_fog:
            key = make_key(key_kind::fog, 0);
            return state_role::last;
        case svc_spawnbaseline2:
        case svc_spawnstatic2:
        case svc_spawnstaticsound2:
            return state_role::every;
        default:
            break;
        }
    }
    // The FTE extension codes. Where the extension is off they are illegible bytes,
    // which the walk steps over one at a time; a decoded one holds fields as well.
    if (n < 2)
        return state_role::none;
    switch (span.code) {
    case svcdp_updatestatbyte:
    case svcfte_updatestatfloat:
        key = make_key(key_kind::stat, at(1));
        return state_role::last;
    case svcfte_updatestatstring:
        key = make_key(key_kind::stat_string, at(1));
        return state_role::last;
    case svcfte_spawnstatic2:
    case svcdp_precache:
    case svcfte_spawnbaseline2:
        return state_role::every;
    default:
        return state_role::none;
    }
}

void state_reset(game_state& state) {
    state = game_state{};
}

void state_apply(game_state& state, std::int32_t slot, const std::uint8_t* data,
                 const message_span& span) {
    const std::uint8_t* bytes = data + span.offset;
    std::uint32_t key = 0;
    const state_role role = message_role(bytes, span, key);
    if (role == state_role::none)
        return;
    if (role == state_role::reset) {
        state_reset(state);
        return;
    }
    // The values.
    const std::int32_t n = span.length;
    switch (span.code) {
    case svc_updatestat:
        state.stats[bytes[1]] = get_le_long(bytes + 2);
        break;
    case svcdp_updatestatbyte:
        if (n >= 3)
            state.stats[bytes[1]] = bytes[2];
        break;
    case svcfte_updatestatfloat:
        if (n >= 6)
            state.stats[bytes[1]] = stat_from_float(get_le_float(bytes + 2));
        break;
    case svc_killedmonster:
        ++state.stats[STAT_MONSTERS];
        break;
    case svc_foundsecret:
        ++state.stats[STAT_SECRETS];
        break;
    case svc_cdtrack:
        if (n >= 2)
            state.cd_track = bytes[1];
        break;
    case svc_setpause:
        if (n >= 2)
            state.paused = bytes[1];
        break;
    case svc_intermission:
    case svc_finale:
    case svc_cutscene:
        state.screen = span.code;
        break;
    default:
        break;
    }
    // The reference a cut carries.
    const message_ref ref{slot, span.offset, span.length};
    if (role == state_role::last) {
        const auto [it, added] = state.latest.try_emplace(key, state.kept.size());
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
