// The entity delta as the fields of the codec: one part of code 86, or the body of
// codes 66 and 21.
#include "edit/entities.h"

#include "codec/codec.h"
#include "message/bits.h"

#include <cmath>
#include <string_view>

namespace {

// Converts with no range check: a value outside T wraps modulo its width, so 65535 read into an
// int16 member becomes -1 and 256 read into a uint8 member becomes 0.
template <typename T> T narrow(std::int64_t value) {
    return static_cast<T>(value);
}

// The value of an integer field as the member's type.
template <typename T> T as(const codec_field& f) {
    return narrow<T>(f.integer);
}

// Coords and angles are held as float, and entity_differences compares them exactly, so both
// states it is given should have come through this same conversion.
float real(const codec_field& f) {
    return static_cast<float>(f.real);
}

// The velocity of the prediction fields in eighths of a unit.
std::int16_t eighths(const codec_field& f) {
    // Rounds to the nearest eighth, halves away from zero: 12.5 gives 100, which add_delta_fields
    // divides back to 12.5. An int16 reaches from -4096 to 4095.875 units; beyond that the value
    // wraps.
    return narrow<std::int16_t>(std::lround(f.real * 8.0));
}

// A zero `bit` changes nothing, which lets take call this for every row, prediction field or not.
// The bits accumulate over the fields of one delta.
void predicted(entity_values& v, std::uint32_t bit) {
    v.pred_bits = narrow<std::uint8_t>(v.pred_bits | bit);
}

// A field of the delta: its name, the bit it stands for, where its value goes and,
// for a prediction field, its bit of pred_bits.
struct delta_field {
    // Must match the codec's field name character for character, since the name is the sole key of
    // the lookup.
    const char* name;
    // Several rows may share one bit: the stream then carries those fields as a group, and meeting
    // one of them marks the whole group as present.
    std::uint32_t bit;
    // A plain function pointer, so the captureless lambdas convert to it and the table can be
    // constexpr.
    void (*take)(entity_values& v, const codec_field& f);
    // Stays 0 for rows outside the prediction group, and then leaves pred_bits alone.
    std::uint32_t pred = 0;
};

using V = entity_values;
using F = codec_field;

// Maps field names to members for the reading direction; add_delta_fields is the writing
// direction, spelled out by hand, so a new field needs a row here, a branch there and a comparison
// in entity_differences. The rows "reset" and "predinfo" store no value but still raise their bit:
// a predinfo with no field after it is a delta that sets all the prediction values to 0.
constexpr delta_field delta_fields[] = {
    {"reset", ue_reset, [](V&, const F&) {}},
    {"frame", ue_frame, [](V& v, const F& f) { v.frame = as<std::uint32_t>(f); }},
    {"origin_x", ue_originxy, [](V& v, const F& f) { v.origin[0] = real(f); }},
    {"origin_y", ue_originxy, [](V& v, const F& f) { v.origin[1] = real(f); }},
    {"origin_z", ue_originz, [](V& v, const F& f) { v.origin[2] = real(f); }},
    {"angles_x", ue_anglesxz, [](V& v, const F& f) { v.angles[0] = real(f); }},
    {"angles_z", ue_anglesxz, [](V& v, const F& f) { v.angles[2] = real(f); }},
    {"angles_y", ue_anglesy, [](V& v, const F& f) { v.angles[1] = real(f); }},
    {"effects", ue_effects, [](V& v, const F& f) { v.effects = as<std::uint32_t>(f); }},
    {"modelindex", ue_model, [](V& v, const F& f) { v.model = as<std::uint32_t>(f); }},
    {"skin", ue_skin, [](V& v, const F& f) { v.skin = as<std::uint32_t>(f); }},
    {"colormap", ue_colormap, [](V& v, const F& f) { v.colormap = as<std::uint8_t>(f); }},
    {"solid", ue_solid, [](V& v, const F& f) { v.solid = as<std::int32_t>(f); }},
    {"solidsize", ue_solid, [](V& v, const F& f) { v.solid_size = as<std::int32_t>(f); }},
    {"flags", ue_flags, [](V& v, const F& f) { v.flags = as<std::uint8_t>(f); }},
    {"alpha", ue_alpha, [](V& v, const F& f) { v.alpha = as<std::uint8_t>(f); }},
    {"scale", ue_scale, [](V& v, const F& f) { v.scale = as<std::uint8_t>(f); }},
    {"drawflags", ue_drawflags, [](V& v, const F& f) { v.drawflags = as<std::uint8_t>(f); }},
    {"abslight", ue_drawflags, [](V& v, const F& f) { v.abslight = as<std::uint8_t>(f); }},
    {"tag_entity", ue_taginfo, [](V& v, const F& f) { v.tag_entity = as<std::int32_t>(f); }},
    {"tag_index", ue_taginfo, [](V& v, const F& f) { v.tag_index = as<std::uint8_t>(f); }},
    {"light_0", ue_light, [](V& v, const F& f) { v.light[0] = as<std::int16_t>(f); }},
    {"light_1", ue_light, [](V& v, const F& f) { v.light[1] = as<std::int16_t>(f); }},
    {"light_2", ue_light, [](V& v, const F& f) { v.light[2] = as<std::int16_t>(f); }},
    {"light_3", ue_light, [](V& v, const F& f) { v.light[3] = as<std::int16_t>(f); }},
    {"light_style", ue_light, [](V& v, const F& f) { v.light_style[0] = as<std::uint8_t>(f); }},
    {"light_flags", ue_light, [](V& v, const F& f) { v.light_style[1] = as<std::uint8_t>(f); }},
    {"traileffect", ue_traileffect,
     [](V& v, const F& f) { v.trail_effect = as<std::uint16_t>(f); }},
    {"emiteffect", ue_traileffect, [](V& v, const F& f) { v.emit_effect = as<std::uint16_t>(f); }},
    {"colormod_r", ue_colormod, [](V& v, const F& f) { v.colormod[0] = as<std::uint8_t>(f); }},
    {"colormod_g", ue_colormod, [](V& v, const F& f) { v.colormod[1] = as<std::uint8_t>(f); }},
    {"colormod_b", ue_colormod, [](V& v, const F& f) { v.colormod[2] = as<std::uint8_t>(f); }},
    {"glow_0", ue_glow, [](V& v, const F& f) { v.glow[0] = as<std::uint8_t>(f); }},
    {"glow_1", ue_glow, [](V& v, const F& f) { v.glow[1] = as<std::uint8_t>(f); }},
    {"glow_2", ue_glow, [](V& v, const F& f) { v.glow[2] = as<std::uint8_t>(f); }},
    {"glow_3", ue_glow, [](V& v, const F& f) { v.glow[3] = as<std::uint8_t>(f); }},
    {"glow_4", ue_glow, [](V& v, const F& f) { v.glow[4] = as<std::uint8_t>(f); }},
    {"fatness", ue_fatness, [](V& v, const F& f) { v.fatness = as<std::uint8_t>(f); }},
    {"modelindex2", ue_modelindex2, [](V& v, const F& f) { v.model2 = as<std::uint32_t>(f); }},
    {"gravitydir_0", ue_gravitydir,
     [](V& v, const F& f) { v.gravity_dir[0] = as<std::uint8_t>(f); }},
    {"gravitydir_1", ue_gravitydir,
     [](V& v, const F& f) { v.gravity_dir[1] = as<std::uint8_t>(f); }},
    {"thinkinterval", ue_thinkinterval,
     [](V& v, const F& f) { v.think_interval = as<std::int16_t>(f); }},
    // The prediction fields, each with its bit of pred_bits.
    {"predinfo", ue_predinfo, [](V&, const F&) {}},
    {"forward", ue_predinfo, [](V& v, const F& f) { v.movement[0] = as<std::int16_t>(f); },
     up_forward},
    {"side", ue_predinfo, [](V& v, const F& f) { v.movement[1] = as<std::int16_t>(f); }, up_side},
    {"up", ue_predinfo, [](V& v, const F& f) { v.movement[2] = as<std::int16_t>(f); }, up_up},
    {"movetype", ue_predinfo, [](V& v, const F& f) { v.movetype = as<std::uint8_t>(f); },
     up_movetype},
    {"velocity_x", ue_predinfo, [](V& v, const F& f) { v.velocity[0] = eighths(f); },
     up_velocityxy},
    {"velocity_y", ue_predinfo, [](V& v, const F& f) { v.velocity[1] = eighths(f); },
     up_velocityxy},
    {"velocity_z", ue_predinfo, [](V& v, const F& f) { v.velocity[2] = eighths(f); }, up_velocityz},
    {"msec", ue_predinfo, [](V& v, const F& f) { v.msec = as<std::uint8_t>(f); }, up_msec},
    {"viewangle_x", ue_predinfo, [](V& v, const F& f) { v.view_angles[0] = as<std::int16_t>(f); },
     up_viewangle},
    {"viewangle_y", ue_predinfo, [](V& v, const F& f) { v.view_angles[1] = as<std::int16_t>(f); },
     up_viewangle},
    {"viewangle_z", ue_predinfo, [](V& v, const F& f) { v.view_angles[2] = as<std::int16_t>(f); },
     up_viewangle},
    {"weaponframe", ue_predinfo, [](V& v, const F& f) { v.weaponframe = as<std::uint16_t>(f); },
     up_viewangle},
    {"weaponframe_more", ue_predinfo,
     [](V& v, const F& f) {
         // Puts the second byte above the first, which the "weaponframe" row must already have
         // stored, as that row assigns and would wipe this one. Bytes 0x85 and then 0x02 give
         // 0x0285. No bit of pred_bits is needed here, because the first byte has raised it.
         v.weaponframe = narrow<std::uint16_t>(v.weaponframe | f.integer << 8);
     }},
};

// Sets the value of the field `f` and the bit it stands for in `bits`; a name that
// no delta field has is passed over.
void take(const codec_field& f, entity_values& v, std::uint32_t& bits) {
    // The view makes the comparison below one of text; comparing the raw pointers would test
    // addresses.
    const std::string_view name = f.name;
    for (const delta_field& row : delta_fields)
        if (name == row.name) {
            // Calls the row's function pointer, not this function of the same name. The value, its
            // prediction bit and its delta bit are set together, so `bits` and pred_bits stay in
            // step with the values.
            row.take(v, f);
            predicted(v, row.pred);
            bits |= row.bit;
            return;
        }
}

// The 64-bit parameter holds every integer member unchanged, signed ones with their sign and
// uint32 ones without turning negative.
void add_int(codec_message& m, const char* name, std::int64_t value) {
    codec_add_int(m, name, value);
}

// Widening a float to double is exact, so the codec gets precisely the value that the state holds.
void add_real(codec_message& m, const char* name, field_kind kind, float value) {
    codec_add_real(m, name, kind, static_cast<double>(value));
}

} // namespace

// Starts from an empty delta, so a field that is absent keeps its default and leaves its bit
// clear. The fields entity 5 and origin_x 100 give number 5, the bit ue_originxy and the origin
// {100, 0, 0}. An empty range gives number 0 and no bits.
entity_delta delta_from_fields(const codec_message& message, std::size_t first, std::size_t last) {
    entity_delta delta;
    // The second test bounds a `last` that lies past the end of the message.
    for (std::size_t k = first; k < last && k < message.fields.size(); ++k) {
        const codec_field& f = message.fields[k];
        // The number is no part of the entity's values and has no bit, so it is taken here rather
        // than through delta_fields.
        if (std::string_view(f.name) == "entity")
            delta.number = narrow<std::int32_t>(f.integer);
        else
            take(f, delta.values, delta.bits);
    }
    return delta;
}

// Does not write delta.number: in a stream the caller has to put an "entity" field first, since
// stream_entries finds the start of each delta by it. The prediction fields go between effects and
// modelindex, unlike in delta_fields, whose order does not matter to the lookup by name.
void add_delta_fields(codec_message& m, const entity_delta& delta) {
    const std::uint32_t bits = delta.bits;
    const entity_values& v = delta.values;
    if (has_bit(bits, ue_reset))
        add_int(m, "reset", 1);
    if (has_bit(bits, ue_frame))
        add_int(m, "frame", v.frame);
    // One bit covers x and y, so both are written even when a single one changed.
    if (has_bit(bits, ue_originxy)) {
        add_real(m, "origin_x", field_kind::coord, v.origin[0]);
        add_real(m, "origin_y", field_kind::coord, v.origin[1]);
    }
    if (has_bit(bits, ue_originz))
        add_real(m, "origin_z", field_kind::coord, v.origin[2]);
    // Pitch and roll share a bit while yaw has its own, hence the order x, z, y.
    if (has_bit(bits, ue_anglesxz)) {
        add_real(m, "angles_x", field_kind::angle, v.angles[0]);
        add_real(m, "angles_z", field_kind::angle, v.angles[2]);
    }
    if (has_bit(bits, ue_anglesy))
        add_real(m, "angles_y", field_kind::angle, v.angles[1]);
    // Two bits lead to the one field; delta_fields and entity_differences themselves raise just
    // ue_effects for it.
    if (has_bit(bits, ue_effects | ue_effects2))
        add_int(m, "effects", v.effects);
    if (has_bit(bits, ue_predinfo)) {
        add_int(m, "predinfo", 1);
        // Within the group pred_bits decides what is written. A value whose bit is clear is left
        // out and reads back as 0, so pred_bits must agree with the values. With pred_bits 0,
        // "predinfo" stands alone and clears the group.
        const std::uint32_t pred = v.pred_bits;
        const char* movement[3] = {"forward", "side", "up"};
        // The shift relies on up_side and up_up being the two bits directly above up_forward.
        for (std::size_t k = 0; k < 3; ++k)
            if (has_bit(pred, up_forward << k))
                add_int(m, movement[k], v.movement[k]);
        if (has_bit(pred, up_movetype))
            add_int(m, "movetype", v.movetype);
        // Undoes eighths: a stored 100 goes out as 12.5. An int16 divided by 8 fits a float
        // exactly, so nothing is lost on the way.
        if (has_bit(pred, up_velocityxy)) {
            add_real(m, "velocity_x", field_kind::coord16, static_cast<float>(v.velocity[0] / 8.0));
            add_real(m, "velocity_y", field_kind::coord16, static_cast<float>(v.velocity[1] / 8.0));
        }
        if (has_bit(pred, up_velocityz))
            add_real(m, "velocity_z", field_kind::coord16, static_cast<float>(v.velocity[2] / 8.0));
        if (has_bit(pred, up_msec))
            add_int(m, "msec", v.msec);
        // The view angles depend on the delta's angle bits too: with up_viewangle and ue_anglesy
        // but no ue_anglesxz, viewangle_y is the one angle written.
        if (has_bit(pred, up_viewangle)) {
            if (has_bit(bits, ue_anglesxz)) {
                add_int(m, "viewangle_x", v.view_angles[0]);
                add_int(m, "viewangle_z", v.view_angles[2]);
            }
            if (has_bit(bits, ue_anglesy))
                add_int(m, "viewangle_y", v.view_angles[1]);
        }
    }
    if (has_bit(bits, ue_model))
        add_int(m, "modelindex", v.model);
    if (has_bit(bits, ue_skin))
        add_int(m, "skin", v.skin);
    if (has_bit(bits, ue_colormap))
        add_int(m, "colormap", v.colormap);
    if (has_bit(bits, ue_solid)) {
        // The size follows for the codes 16 and 32 alone; with another code the delta reads back
        // with solid_size 0.
        add_int(m, "solid", v.solid);
        if (v.solid == 16 || v.solid == 32)
            add_int(m, "solidsize", v.solid_size);
    }
    if (has_bit(bits, ue_flags))
        add_int(m, "flags", v.flags);
    if (has_bit(bits, ue_alpha))
        add_int(m, "alpha", v.alpha);
    if (has_bit(bits, ue_scale))
        add_int(m, "scale", v.scale);
    if (has_bit(bits, ue_drawflags)) {
        add_int(m, "drawflags", v.drawflags);
        // All three low bits must be set for abslight to follow: drawflags 15 brings it, 6 does
        // not.
        if ((v.drawflags & 7) == 7)
            add_int(m, "abslight", v.abslight);
    }
    if (has_bit(bits, ue_taginfo)) {
        add_int(m, "tag_entity", v.tag_entity);
        add_int(m, "tag_index", v.tag_index);
    }
    if (has_bit(bits, ue_light)) {
        const char* names[4] = {"light_0", "light_1", "light_2", "light_3"};
        for (std::size_t k = 0; k < 4; ++k)
            add_int(m, names[k], v.light[k]);
        add_int(m, "light_style", v.light_style[0]);
        add_int(m, "light_flags", v.light_style[1]);
    }
    if (has_bit(bits, ue_traileffect)) {
        // The top bit of the trail effect announces the emit effect: 0x8003 writes both fields,
        // 0x0003 just the first. The value goes out with that bit still in it.
        add_int(m, "traileffect", v.trail_effect);
        if ((v.trail_effect & 0x8000U) != 0)
            add_int(m, "emiteffect", v.emit_effect);
    }
    if (has_bit(bits, ue_colormod)) {
        add_int(m, "colormod_r", v.colormod[0]);
        add_int(m, "colormod_g", v.colormod[1]);
        add_int(m, "colormod_b", v.colormod[2]);
    }
    if (has_bit(bits, ue_glow)) {
        const char* names[5] = {"glow_0", "glow_1", "glow_2", "glow_3", "glow_4"};
        for (std::size_t k = 0; k < 5; ++k)
            add_int(m, names[k], v.glow[k]);
    }
    if (has_bit(bits, ue_fatness))
        add_int(m, "fatness", v.fatness);
    if (has_bit(bits, ue_modelindex2))
        add_int(m, "modelindex2", v.model2);
    if (has_bit(bits, ue_gravitydir)) {
        add_int(m, "gravitydir_0", v.gravity_dir[0]);
        add_int(m, "gravitydir_1", v.gravity_dir[1]);
    }
    if (has_bit(bits, ue_thinkinterval))
        add_int(m, "thinkinterval", v.think_interval);
}

void stream_entries(const codec_message& message, std::vector<entity_entry>& out) {
    // The result replaces what `out` held, so a caller can reuse one vector from message to
    // message.
    out.clear();
    const std::size_t end = message.fields.size();
    std::size_t at = 0;
    // An entry runs from one of these two names up to the next. The index must be below the field
    // count; both loops test that first.
    const auto starts = [&message](std::size_t k) {
        const std::string_view name = message.fields[k].name;
        return name == "entity" || name == "remove";
    };
    // Passes over the fields before the first entry, the message's head. A message without entries
    // ends here with `out` empty.
    while (at < end && !starts(at))
        ++at;
    while (at < end) {
        // Starts one past the head, so that each entry has at least one field and the outer loop
        // advances. In time, entity, origin_x, remove, the delta covers fields 1 and 2 and the
        // removal field 3.
        std::size_t next = at + 1;
        while (next < end && !starts(next))
            ++next;
        const codec_field& head = message.fields[at];
        entity_entry entry;
        // The number 0 in a removal means every entity: remove 0 gives reset_all, remove 12 takes
        // away entity 12.
        if (std::string_view(head.name) == "remove") {
            entry.kind =
                head.integer == 0 ? entity_entry_kind::reset_all : entity_entry_kind::remove;
            entry.delta.number = narrow<std::int32_t>(head.integer);
        } else {
            entry.kind = entity_entry_kind::delta;
            // The range includes the "entity" field at `at`, from which the delta gets its number.
            entry.delta = delta_from_fields(message, at, next);
        }
        out.push_back(entry);
        at = next;
    }
}

std::uint32_t entity_differences(const entity_values& from, const entity_values& v,
                                 std::uint32_t extra) {
    // Equal states give back `extra` unchanged, so with RESET there the result still has that bit.
    std::uint32_t bits = extra;
    const auto differ = [&bits](bool changed, std::uint32_t bit) {
        if (changed)
            bits |= bit;
    };
    differ(v.frame != from.frame, ue_frame);
    // Grouped as the bits are: a change in one member raises the bit that carries them all. Floats
    // are compared exactly, with no tolerance, so the smallest change counts.
    differ(v.origin[0] != from.origin[0] || v.origin[1] != from.origin[1], ue_originxy);
    differ(v.origin[2] != from.origin[2], ue_originz);
    differ(v.angles[0] != from.angles[0] || v.angles[2] != from.angles[2], ue_anglesxz);
    differ(v.angles[1] != from.angles[1], ue_anglesy);
    differ(v.effects != from.effects, ue_effects); // the codec picks its width
    // A delta replaces the prediction fields as a whole, so one difference among them, pred_bits
    // included, brings the group.
    differ(v.pred_bits != from.pred_bits || v.movement != from.movement ||
               v.movetype != from.movetype || v.velocity != from.velocity || v.msec != from.msec ||
               v.view_angles != from.view_angles || v.weaponframe != from.weaponframe,
           ue_predinfo);
    differ(v.model != from.model, ue_model);
    differ(v.skin != from.skin, ue_skin);
    differ(v.colormap != from.colormap, ue_colormap);
    differ(v.solid != from.solid || v.solid_size != from.solid_size, ue_solid);
    differ(v.flags != from.flags, ue_flags);
    differ(v.alpha != from.alpha, ue_alpha);
    differ(v.scale != from.scale, ue_scale);
    differ(v.drawflags != from.drawflags || v.abslight != from.abslight, ue_drawflags);
    differ(v.tag_entity != from.tag_entity || v.tag_index != from.tag_index, ue_taginfo);
    // The arrays compare element by element: one changed light value brings all four, with the
    // style and flags.
    differ(v.light != from.light || v.light_style != from.light_style, ue_light);
    differ(v.trail_effect != from.trail_effect || v.emit_effect != from.emit_effect,
           ue_traileffect);
    differ(v.colormod != from.colormod, ue_colormod);
    differ(v.glow != from.glow, ue_glow);
    differ(v.fatness != from.fatness, ue_fatness);
    differ(v.model2 != from.model2, ue_modelindex2);
    differ(v.gravity_dir != from.gravity_dir, ue_gravitydir);
    differ(v.think_interval != from.think_interval, ue_thinkinterval);
    return bits;
}
