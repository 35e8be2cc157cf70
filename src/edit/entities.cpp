// The entity state of the replacement-delta stream.
#include "edit/entities.h"

#include "edit/state.h"
#include "message/bits.h"
#include "message/codes.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

const entity_values empty_state{};

void make_room(entity_table& table, std::int32_t number) {
    const auto size = static_cast<std::size_t>(number) + 1;
    if (table.current.size() >= size)
        return;
    table.baseline.resize(size);
    table.current.resize(size);
    table.live.resize(size, false);
}

} // namespace

void entity_table_reset(entity_table& table) {
    table = entity_table{};
}

entity_values entity_merge(const entity_values& values, const entity_delta& delta) {
    entity_values out = values;
    const std::uint32_t bits = delta.bits;
    const entity_values& in = delta.values;
    if (has_bit(bits, ue_frame))
        out.frame = in.frame;
    if (has_bit(bits, ue_originxy)) {
        out.origin[0] = in.origin[0];
        out.origin[1] = in.origin[1];
    }
    if (has_bit(bits, ue_originz))
        out.origin[2] = in.origin[2];
    if (has_bit(bits, ue_anglesxz)) {
        out.angles[0] = in.angles[0];
        out.angles[2] = in.angles[2];
    }
    if (has_bit(bits, ue_anglesy))
        out.angles[1] = in.angles[1];
    if (has_bit(bits, ue_effects) || has_bit(bits, ue_effects2))
        out.effects = in.effects;
    if (has_bit(bits, ue_predinfo)) {
        out.pred_bits = in.pred_bits;
        out.movement = in.movement;
        out.movetype = in.movetype;
        out.velocity = in.velocity;
        out.msec = in.msec;
        out.view_angles = in.view_angles;
        out.weaponframe = in.weaponframe;
    }
    if (has_bit(bits, ue_model))
        out.model = in.model;
    if (has_bit(bits, ue_skin))
        out.skin = in.skin;
    if (has_bit(bits, ue_colormap))
        out.colormap = in.colormap;
    if (has_bit(bits, ue_solid)) {
        out.solid = in.solid;
        out.solid_size = in.solid_size;
    }
    if (has_bit(bits, ue_flags))
        out.flags = in.flags;
    if (has_bit(bits, ue_alpha))
        out.alpha = in.alpha;
    if (has_bit(bits, ue_scale))
        out.scale = in.scale;
    if (has_bit(bits, ue_drawflags)) {
        out.drawflags = in.drawflags;
        out.abslight = in.abslight;
    }
    if (has_bit(bits, ue_taginfo)) {
        out.tag_entity = in.tag_entity;
        out.tag_index = in.tag_index;
    }
    if (has_bit(bits, ue_light)) {
        out.light = in.light;
        out.light_style = in.light_style;
    }
    if (has_bit(bits, ue_traileffect)) {
        out.trail_effect = in.trail_effect;
        out.emit_effect = in.emit_effect;
    }
    if (has_bit(bits, ue_colormod))
        out.colormod = in.colormod;
    if (has_bit(bits, ue_glow))
        out.glow = in.glow;
    if (has_bit(bits, ue_fatness))
        out.fatness = in.fatness;
    if (has_bit(bits, ue_modelindex2))
        out.model2 = in.model2;
    if (has_bit(bits, ue_gravitydir))
        out.gravity_dir = in.gravity_dir;
    if (has_bit(bits, ue_thinkinterval))
        out.think_interval = in.think_interval;
    return out;
}

void entity_set_baseline(entity_table& table, const entity_delta& delta) {
    if (delta.number < 0)
        return;
    make_room(table, delta.number);
    table.baseline[static_cast<std::size_t>(delta.number)] = entity_merge(empty_state, delta);
}

void entity_apply_entry(entity_table& table, const entity_entry& entry) {
    if (entry.kind == entity_entry_kind::reset_all) {
        table.live.assign(table.live.size(), false);
        return;
    }
    const std::int32_t number = entry.delta.number;
    if (number < 0)
        return;
    make_room(table, number);
    const auto n = static_cast<std::size_t>(number);
    if (entry.kind == entity_entry_kind::remove) {
        table.live[n] = false;
        return;
    }
    const bool from_baseline = has_bit(entry.delta.bits, ue_reset) || !table.live[n];
    table.current[n] =
        entity_merge(from_baseline ? table.baseline[n] : table.current[n], entry.delta);
    table.live[n] = true;
}

const entity_values& entity_baseline(const entity_table& table, std::int32_t number) {
    if (number < 0 || static_cast<std::size_t>(number) >= table.baseline.size())
        return empty_state;
    return table.baseline[static_cast<std::size_t>(number)];
}

std::vector<std::int32_t> live_entities(const entity_table& table) {
    std::vector<std::int32_t> out;
    for (std::size_t n = 0; n < table.live.size(); ++n)
        if (table.live[n])
            out.push_back(static_cast<std::int32_t>(n));
    return out;
}

namespace {

// The protocol state in effect where the block in `slot` begins.
codec_protocol block_state(std::int32_t slot) {
    const std::int32_t saved = msg_blockcount;
    msg_blockcount = slot;
    begin_block_protocol();
    msg_blockcount = saved;
    return {protocol, protocol_flags, protocol_pext1, protocol_pext2};
}

bool deltas(const codec_protocol& state) {
    return has_bit(state.pext2, pext2_replacementdeltas);
}

bool has_deltas(std::int32_t slot) {
    return deltas(block_state(slot));
}

// True when the block in `slot` holds a server info that is read whole, which starts
// the table afresh.
bool resets_table(std::int32_t slot) {
    if (!block_holds(slot, svc_serverinfo))
        return false;
    std::vector<message_span> spans;
    index_block(slot, spans);
    return std::any_of(spans.begin(), spans.end(), [](const message_span& span) {
        return span.code == svc_serverinfo && span.whole;
    });
}

// Where the entity walk of one block stands: the protocol state in effect there.
struct block_cursor {
    std::int32_t slot;
    codec_protocol state;
    std::size_t next = 0; // the span to read next
};

// What the message `span` is to the table under `state`: a server info, a baseline or
// a stream, or nothing (convert_role::kept): baselines and streams count only under
// replacement deltas, and a message that runs into the payload's end not at all.
convert_role entity_role(const message_span& span, const codec_protocol& state) {
    const convert_role role = decoded_convert_rule(span.code).role;
    const bool wanted = role == convert_role::serverinfo ||
                        (deltas(state) && (role == convert_role::stream_baseline ||
                                           role == convert_role::entity_stream));
    return wanted && span.whole ? role : convert_role::kept;
}

/*
 * apply_spans: only server infos, baselines and streams change the table: the index
 * finds them, and the codec reads those alone. Stops behind the first stream with
 * `first_stream_only`; returns the offset of the first stream applied, -1 when none.
 */
std::int32_t apply_spans(entity_table& table, const std::vector<message_span>& spans,
                         block_cursor& at, bool first_stream_only) {
    const demo_block& block = net_message[at.slot];
    codec_message m;
    std::vector<entity_entry> entries;
    while (at.next < spans.size()) {
        const message_span& span = spans[at.next++];
        const convert_role role = entity_role(span, at.state);
        if (role == convert_role::kept)
            continue;
        codec_read(block.data, block.cursize, span.offset, at.state, m);
        if (role == convert_role::serverinfo) {
            entity_table_reset(table);
        } else if (role == convert_role::stream_baseline) {
            entity_set_baseline(table, delta_from_fields(m, 0, m.fields.size()));
        } else {
            stream_entries(m, entries);
            for (const entity_entry& entry : entries)
                entity_apply_entry(table, entry);
            if (first_stream_only)
                return span.offset;
        }
    }
    return -1;
}

// Applies every entity message of the block indexed in `spans` from `at` on; the
// offset of the first stream applied, -1 when none.
std::int32_t apply_rest(entity_table& table, const std::vector<message_span>& spans,
                        block_cursor& at) {
    const std::int32_t first_stream = apply_spans(table, spans, at, true);
    if (at.next < spans.size())
        apply_spans(table, spans, at, false);
    return first_stream;
}

// The offset of the first stream that apply_spans finds in the block, without the
// table: only its server infos are read, for the layouts after them.
std::int32_t first_stream(const std::vector<message_span>& spans, block_cursor at) {
    const demo_block& block = net_message[at.slot];
    codec_message m;
    for (const message_span& span : spans) {
        const convert_role role = entity_role(span, at.state);
        if (role == convert_role::entity_stream)
            return span.offset;
        if (role == convert_role::serverinfo)
            codec_read(block.data, block.cursize, span.offset, at.state, m);
    }
    return -1;
}

} // namespace

std::int32_t entities_apply_block(entity_table& table, std::int32_t slot,
                                  std::vector<message_span>& spans, bool first_stream_only) {
    index_block(slot, spans);
    block_cursor at{slot, block_state(slot)};
    return first_stream_only ? apply_spans(table, spans, at, true) : apply_rest(table, spans, at);
}

void add_whole_state(codec_message& m, const entity_table& table) {
    codec_add_int(m, "remove", 0, true);
    for (const std::int32_t number : live_entities(table)) {
        const entity_values& now = table.current[static_cast<std::size_t>(number)];
        codec_add_int(m, "entity", number, true);
        add_delta_fields(
            m, {number, entity_differences(entity_baseline(table, number), now, ue_reset), now});
    }
}

namespace {

// True when some level of the demo is behind replacement deltas.
bool demo_has_deltas() {
    for (const level_record& level : levels_seen)
        if (has_bit(level.pext2, pext2_replacementdeltas))
            return true;
    return false;
}

/*
 * planned_streams: the positions of the streams a cut rewrites. A run of deleted
 * blocks that holds a stream leaves one pending, which the next kept block holding
 * one takes, unless a server info comes first. Whether a block holds a stream does
 * not depend on the entities, so only the deleted blocks and those behind them while
 * one is pending are looked at; a block that begins without replacement deltas and
 * holds no server info has none.
 */
std::vector<std::int32_t> planned_streams(const std::vector<bool>& deleted, std::int32_t count) {
    std::vector<std::int32_t> out;
    std::int32_t last_deleted = -1;
    for (std::int32_t p = 0; p < count; ++p)
        if (deleted[static_cast<std::size_t>(p)])
            last_deleted = p;
    std::vector<message_span> spans;
    bool pending = false;
    for (std::int32_t p = 0; p < count && (p <= last_deleted || pending); ++p) {
        const bool gone = deleted[static_cast<std::size_t>(p)];
        if (!gone && !pending)
            continue;
        const std::int32_t slot = find_index(p);
        if (!has_deltas(slot) && !block_holds(slot, svc_serverinfo))
            continue;
        index_block(slot, spans);
        const std::int32_t offset = first_stream(spans, {slot, block_state(slot)});
        if (gone) {
            pending = pending || offset >= 0;
        } else if (block_holds(slot, svc_serverinfo)) {
            pending = false;
        } else if (offset >= 0) {
            out.push_back(p);
            pending = false;
        }
    }
    return out;
}

// Applies the blocks at positions first to last - 1 to the table.
void apply_blocks(entity_table& table, std::int32_t first, std::int32_t last,
                  std::vector<message_span>& spans) {
    for (std::int32_t p = first; p < last; ++p) {
        const std::int32_t slot = find_index(p);
        if (!has_deltas(slot) && !block_holds(slot, svc_serverinfo))
            continue; // nothing in it changes the table
        index_block(slot, spans);
        block_cursor at{slot, block_state(slot)};
        apply_rest(table, spans, at);
    }
}

} // namespace

/*
 * plan_entity_resyncs: the streams to rewrite come first; then the table of the
 * original where each of them stands, which a server info starts afresh, is built
 * from the last block before it that holds one read whole (from the demo's start when
 * none), continuing from the stream before when no such block lies between them.
 */
std::vector<entity_resync> plan_entity_resyncs(const std::vector<bool>& deleted,
                                               std::int32_t count) {
    std::vector<entity_resync> out;
    if (!demo_has_deltas())
        return out;
    entity_table table;
    std::vector<message_span> spans;
    std::int32_t applied = 0; // the positions before it are in the table
    for (const std::int32_t position : planned_streams(deleted, count)) {
        std::int32_t from = position - 1;
        while (from >= applied && !resets_table(find_index(from)))
            --from;
        if (from >= applied)
            entity_table_reset(table);
        else
            from = applied;
        apply_blocks(table, from, position, spans);
        // The table just after the block's first stream is the one its rewrite brings
        // the client to.
        const std::int32_t slot = find_index(position);
        index_block(slot, spans);
        block_cursor at{slot, block_state(slot)};
        const std::int32_t offset = apply_spans(table, spans, at, true);
        entity_resync resync{position, offset, 0, {}};
        for (const message_span& span : spans)
            if (span.offset == offset)
                resync.length = span.length;
        codec_message whole;
        add_whole_state(whole, table);
        resync.entries = std::move(whole.fields);
        out.push_back(std::move(resync));
        apply_rest(table, spans, at);
        applied = position + 1;
    }
    return out;
}

/*
 * make_entity_resyncs: the stream as the block holds it now (a time lowered since the
 * plan stays), its entries replaced by the planned ones.
 */
void make_entity_resyncs(const std::vector<entity_resync>& resyncs) {
    for (const entity_resync& resync : resyncs) {
        const std::int32_t slot = find_index(resync.position);
        demo_block& block = net_message[slot];
        codec_protocol state = block_state(slot);
        codec_message m;
        const std::int32_t end = codec_read(block.data, block.cursize, resync.offset, state, m);
        const auto part = std::find_if(m.fields.begin(), m.fields.end(), [](const codec_field& f) {
            return std::string_view(f.name) == "entity" || std::string_view(f.name) == "remove";
        });
        m.fields.erase(part, m.fields.end());
        m.fields.insert(m.fields.end(), resync.entries.begin(), resync.entries.end());
        std::vector<std::uint8_t> bytes(block.data, block.data + resync.offset);
        codec_error error;
        if (end != resync.offset + resync.length || !codec_write(m, state, bytes, error))
            continue; // not the stream that was planned: the block stays as it is
        bytes.insert(bytes.end(), block.data + end, block.data + block.cursize);
        const auto grown = static_cast<std::int32_t>(bytes.size()) - block.cursize;
        std::int32_t time_at = block.time_at;
        if (time_at >= end)
            time_at += grown;
        auto* payload = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
        if (payload == nullptr)
            throw std::bad_alloc();
        std::memcpy(payload, bytes.data(), bytes.size());
        putpayload(slot, payload);
        block.cursize = static_cast<std::int32_t>(bytes.size());
        block.time_at = time_at;
        forget_block(slot);
    }
}
