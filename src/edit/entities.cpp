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

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

bool read_entity_stream(std::int32_t offset, std::vector<entity_entry>& out) {
    out.clear();
    msg_readcount = offset + 1;
    if (fte_predinfo())
        MSG_ReadUShort();
    MSG_ReadFloat();
    for (;;) {
        entity_entry entry;
        const entry_read read = read_entity_entry(entry);
        if (read == entry_read::end)
            return true;
        if (read == entry_read::bad)
            return false;
        out.push_back(entry);
    }
}

std::int32_t entities_apply_block(entity_table& table, std::int32_t slot,
                                  std::vector<message_span>& spans, bool first_stream_only) {
    index_block(slot, spans);
    const std::int32_t saved_block = msg_blockcount;
    const std::int32_t saved_show = no_show;
    msg_blockcount = slot;
    no_show = 1;
    begin_block_protocol();
    std::vector<entity_entry> entries;
    std::int32_t first_stream = -1;
    for (const message_span& span : spans) {
        if (span.code == svc_serverinfo) {
            msg_readcount = span.offset + 1;
            decode_message(span.code);
            entity_table_reset(table);
            continue;
        }
        if (!fte_deltas())
            continue;
        if (span.code == svcfte_spawnbaseline2) {
            msg_readcount = span.offset + 1;
            entity_delta delta;
            delta.number = MSG_ReadEntity();
            if (read_entity_delta(delta))
                entity_set_baseline(table, delta);
        } else if (span.code == svcfte_updateentities) {
            read_entity_stream(span.offset, entries);
            for (const entity_entry& entry : entries)
                entity_apply_entry(table, entry);
            if (first_stream < 0)
                first_stream = span.offset;
            if (first_stream_only)
                break;
        }
    }
    no_show = saved_show;
    msg_blockcount = saved_block;
    return first_stream;
}

void write_whole_state(std::vector<std::uint8_t>& out, const entity_table& table) {
    write_entity_word(out, 0, true);
    for (const std::int32_t number : live_entities(table)) {
        const entity_values& now = table.current[static_cast<std::size_t>(number)];
        write_entity_word(out, number, false);
        write_entity_delta(
            out, {number, entity_differences(entity_baseline(table, number), now, ue_reset), now});
    }
    write_entity_word(out, 0, false);
}

namespace {

// True when some level of the demo is behind replacement deltas.
bool demo_has_deltas() {
    for (const level_record& level : levels_seen)
        if (has_bit(level.pext2, pext2_replacementdeltas))
            return true;
    return false;
}

bool holds_serverinfo(const std::vector<message_span>& spans) {
    for (const message_span& span : spans)
        if (span.code == svc_serverinfo)
            return true;
    return false;
}

// The bytes of the head of code 86: the command byte, the acknowledgement under PI
// and the time.
std::int32_t stream_head_size() {
    return fte_predinfo() ? 7 : 5;
}

} // namespace

/*
 * plan_entity_resyncs: one walk over the blocks in display order keeps the entity
 * table of the original; a run of deleted blocks that changes entities leaves a
 * stream pending, which the next kept block holding one takes.
 */
std::vector<entity_resync> plan_entity_resyncs(const std::vector<bool>& deleted,
                                               std::int32_t count) {
    std::vector<entity_resync> out;
    if (!demo_has_deltas())
        return out;
    entity_table table;
    std::vector<message_span> spans;
    bool pending = false;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = find_index(p);
        if (deleted[static_cast<std::size_t>(p)]) {
            pending = entities_apply_block(table, slot, spans) >= 0 || pending;
            continue;
        }
        if (pending) {
            entity_table after = table;
            const std::int32_t offset = entities_apply_block(after, slot, spans, true);
            if (holds_serverinfo(spans)) {
                pending = false;
            } else if (offset >= 0) {
                pending = false;
                const std::int32_t saved = msg_blockcount;
                msg_blockcount = slot;
                begin_block_protocol();
                entity_resync resync{p, offset, 0, {}};
                for (const message_span& span : spans)
                    if (span.offset == offset)
                        resync.length = span.length;
                write_whole_state(resync.entries, after);
                msg_blockcount = saved;
                out.push_back(std::move(resync));
            }
        }
        entities_apply_block(table, slot, spans);
    }
    return out;
}

void make_entity_resyncs(const std::vector<entity_resync>& resyncs) {
    for (const entity_resync& resync : resyncs) {
        const std::int32_t slot = find_index(resync.position);
        const std::int32_t saved = msg_blockcount;
        msg_blockcount = slot;
        begin_block_protocol();
        const std::int32_t head = stream_head_size();
        msg_blockcount = saved;
        demo_block& block = net_message[slot];
        const std::uint8_t* data = block.data;
        std::vector<std::uint8_t> bytes(data, data + resync.offset + head);
        bytes.insert(bytes.end(), resync.entries.begin(), resync.entries.end());
        const std::int32_t end = resync.offset + resync.length;
        bytes.insert(bytes.end(), data + end, data + block.cursize);
        const auto grown = static_cast<std::int32_t>(bytes.size()) - block.cursize;
        std::int32_t time_at = block.time_at;
        if (time_at >= end)
            time_at += grown;
        auto* payload = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
        if (payload == nullptr)
            return;
        std::memcpy(payload, bytes.data(), bytes.size());
        putpayload(slot, payload);
        block.cursize = static_cast<std::int32_t>(bytes.size());
        block.time_at = time_at;
    }
}
