// The entity delta as the fields of the codec: one part of code 86, or the body of
// codes 66 and 21.
#include "edit/entities.h"

#include "codec/codec.h"
#include "message/bits.h"

#include <cmath>
#include <string_view>

namespace {

// A field of one value that one bit announces.
struct plain_field {
    const char* name;
    std::uint32_t bit;
};

std::int64_t value_of(const codec_field& f) {
    return f.integer;
}

template <typename T> T narrow(std::int64_t value) {
    return static_cast<T>(value);
}

// The velocity of the prediction fields in eighths of a unit.
std::int16_t eighths(double units) {
    return narrow<std::int16_t>(std::lround(units * 8.0));
}

// Sets the value of the field `f`, and the bit it stands for in `bits`. False for a
// name no delta field has.
bool take(const codec_field& f, entity_values& v, std::uint32_t& bits) {
    const std::string_view name = f.name;
    const std::int64_t n = value_of(f);
    const auto real = static_cast<float>(f.real);
    const auto mark = [&bits](std::uint32_t bit) {
        bits |= bit;
        return true;
    };
    if (name == "reset")
        return mark(ue_reset);
    if (name == "frame")
        return v.frame = narrow<std::uint32_t>(n), mark(ue_frame);
    if (name == "origin_x" || name == "origin_y")
        return v.origin[name == "origin_x" ? 0 : 1] = real, mark(ue_originxy);
    if (name == "origin_z")
        return v.origin[2] = real, mark(ue_originz);
    if (name == "angles_x" || name == "angles_z")
        return v.angles[name == "angles_x" ? 0 : 2] = real, mark(ue_anglesxz);
    if (name == "angles_y")
        return v.angles[1] = real, mark(ue_anglesy);
    if (name == "effects")
        return v.effects = narrow<std::uint32_t>(n), mark(ue_effects);
    if (name == "modelindex")
        return v.model = narrow<std::uint32_t>(n), mark(ue_model);
    if (name == "skin")
        return v.skin = narrow<std::uint32_t>(n), mark(ue_skin);
    if (name == "colormap")
        return v.colormap = narrow<std::uint8_t>(n), mark(ue_colormap);
    if (name == "solid")
        return v.solid = narrow<std::int32_t>(n), mark(ue_solid);
    if (name == "solidsize")
        return v.solid_size = narrow<std::int32_t>(n), mark(ue_solid);
    if (name == "flags")
        return v.flags = narrow<std::uint8_t>(n), mark(ue_flags);
    if (name == "alpha")
        return v.alpha = narrow<std::uint8_t>(n), mark(ue_alpha);
    if (name == "scale")
        return v.scale = narrow<std::uint8_t>(n), mark(ue_scale);
    if (name == "drawflags")
        return v.drawflags = narrow<std::uint8_t>(n), mark(ue_drawflags);
    if (name == "abslight")
        return v.abslight = narrow<std::uint8_t>(n), mark(ue_drawflags);
    if (name == "tag_entity")
        return v.tag_entity = narrow<std::int32_t>(n), mark(ue_taginfo);
    if (name == "tag_index")
        return v.tag_index = narrow<std::uint8_t>(n), mark(ue_taginfo);
    if (name.starts_with("light_")) {
        const char k = name.back();
        if (k >= '0' && k <= '3')
            v.light[static_cast<std::size_t>(k - '0')] = narrow<std::int16_t>(n);
        else
            v.light_style[name == "light_style" ? 0 : 1] = narrow<std::uint8_t>(n);
        return mark(ue_light);
    }
    if (name == "traileffect")
        return v.trail_effect = narrow<std::uint16_t>(n), mark(ue_traileffect);
    if (name == "emiteffect")
        return v.emit_effect = narrow<std::uint16_t>(n), mark(ue_traileffect);
    if (name.starts_with("colormod_")) {
        const std::size_t k = name == "colormod_r" ? 0 : name == "colormod_g" ? 1 : 2;
        return v.colormod[k] = narrow<std::uint8_t>(n), mark(ue_colormod);
    }
    if (name.starts_with("glow_"))
        return v.glow[static_cast<std::size_t>(name.back() - '0') % 5] = narrow<std::uint8_t>(n),
                                                                    mark(ue_glow);
    if (name == "fatness")
        return v.fatness = narrow<std::uint8_t>(n), mark(ue_fatness);
    if (name == "modelindex2")
        return v.model2 = narrow<std::uint32_t>(n), mark(ue_modelindex2);
    if (name.starts_with("gravitydir_"))
        return v.gravity_dir[name.back() == '0' ? 0 : 1] = narrow<std::uint8_t>(n),
                                                      mark(ue_gravitydir);
    if (name == "thinkinterval")
        return v.think_interval = narrow<std::int16_t>(n), mark(ue_thinkinterval);
    // The prediction fields.
    const auto pred = [&bits, &v](std::uint32_t bit) {
        v.pred_bits = narrow<std::uint8_t>(v.pred_bits | bit);
        bits |= ue_predinfo;
        return true;
    };
    if (name == "predinfo")
        return pred(0);
    if (name == "forward" || name == "side" || name == "up") {
        const std::size_t k = name == "forward" ? 0 : name == "side" ? 1 : 2;
        v.movement[k] = narrow<std::int16_t>(n);
        return pred(k == 0 ? up_forward : k == 1 ? up_side : up_up);
    }
    if (name == "movetype")
        return v.movetype = narrow<std::uint8_t>(n), pred(up_movetype);
    if (name == "velocity_x" || name == "velocity_y")
        return v.velocity[name == "velocity_x" ? 0 : 1] = eighths(f.real), pred(up_velocityxy);
    if (name == "velocity_z")
        return v.velocity[2] = eighths(f.real), pred(up_velocityz);
    if (name == "msec")
        return v.msec = narrow<std::uint8_t>(n), pred(up_msec);
    if (name.starts_with("viewangle_")) {
        const char axis = name.back();
        v.view_angles[axis == 'x' ? 0 : axis == 'y' ? 1 : 2] = narrow<std::int16_t>(n);
        return pred(up_viewangle);
    }
    if (name == "weaponframe")
        return v.weaponframe = narrow<std::uint16_t>(n), pred(up_viewangle);
    if (name == "weaponframe_more")
        return v.weaponframe = narrow<std::uint16_t>(v.weaponframe | n << 8), pred(up_viewangle);
    return false;
}

void add_int(codec_message& m, const char* name, std::int64_t value) {
    codec_add_int(m, name, value);
}

void add_real(codec_message& m, const char* name, field_kind kind, float value) {
    codec_add_real(m, name, kind, static_cast<double>(value));
}

} // namespace

entity_delta delta_from_fields(const codec_message& message, std::size_t first, std::size_t last) {
    entity_delta delta;
    for (std::size_t k = first; k < last && k < message.fields.size(); ++k) {
        const codec_field& f = message.fields[k];
        if (std::string_view(f.name) == "entity")
            delta.number = narrow<std::int32_t>(f.integer);
        else
            take(f, delta.values, delta.bits);
    }
    return delta;
}

void add_delta_fields(codec_message& m, const entity_delta& delta) {
    const std::uint32_t bits = delta.bits;
    const entity_values& v = delta.values;
    if (has_bit(bits, ue_reset))
        add_int(m, "reset", 1);
    if (has_bit(bits, ue_frame))
        add_int(m, "frame", v.frame);
    if (has_bit(bits, ue_originxy)) {
        add_real(m, "origin_x", field_kind::coord, v.origin[0]);
        add_real(m, "origin_y", field_kind::coord, v.origin[1]);
    }
    if (has_bit(bits, ue_originz))
        add_real(m, "origin_z", field_kind::coord, v.origin[2]);
    if (has_bit(bits, ue_anglesxz)) {
        add_real(m, "angles_x", field_kind::angle, v.angles[0]);
        add_real(m, "angles_z", field_kind::angle, v.angles[2]);
    }
    if (has_bit(bits, ue_anglesy))
        add_real(m, "angles_y", field_kind::angle, v.angles[1]);
    if (has_bit(bits, ue_effects | ue_effects2))
        add_int(m, "effects", v.effects);
    if (has_bit(bits, ue_predinfo)) {
        add_int(m, "predinfo", 1);
        const std::uint32_t pred = v.pred_bits;
        const char* movement[3] = {"forward", "side", "up"};
        for (std::size_t k = 0; k < 3; ++k)
            if (has_bit(pred, up_forward << k))
                add_int(m, movement[k], v.movement[k]);
        if (has_bit(pred, up_movetype))
            add_int(m, "movetype", v.movetype);
        if (has_bit(pred, up_velocityxy)) {
            add_real(m, "velocity_x", field_kind::coord16, static_cast<float>(v.velocity[0] / 8.0));
            add_real(m, "velocity_y", field_kind::coord16, static_cast<float>(v.velocity[1] / 8.0));
        }
        if (has_bit(pred, up_velocityz))
            add_real(m, "velocity_z", field_kind::coord16, static_cast<float>(v.velocity[2] / 8.0));
        if (has_bit(pred, up_msec))
            add_int(m, "msec", v.msec);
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
    out.clear();
    const std::size_t end = message.fields.size();
    std::size_t at = 0;
    const auto starts = [&message](std::size_t k) {
        const std::string_view name = message.fields[k].name;
        return name == "entity" || name == "remove";
    };
    while (at < end && !starts(at))
        ++at;
    while (at < end) {
        std::size_t next = at + 1;
        while (next < end && !starts(next))
            ++next;
        const codec_field& head = message.fields[at];
        entity_entry entry;
        if (std::string_view(head.name) == "remove") {
            entry.kind =
                head.integer == 0 ? entity_entry_kind::reset_all : entity_entry_kind::remove;
            entry.delta.number = narrow<std::int32_t>(head.integer);
        } else {
            entry.kind = entity_entry_kind::delta;
            entry.delta = delta_from_fields(message, at, next);
        }
        out.push_back(entry);
        at = next;
    }
}

std::uint32_t entity_differences(const entity_values& from, const entity_values& v,
                                 std::uint32_t extra) {
    std::uint32_t bits = extra;
    const auto differ = [&bits](bool changed, std::uint32_t bit) {
        if (changed)
            bits |= bit;
    };
    differ(v.frame != from.frame, ue_frame);
    differ(v.origin[0] != from.origin[0] || v.origin[1] != from.origin[1], ue_originxy);
    differ(v.origin[2] != from.origin[2], ue_originz);
    differ(v.angles[0] != from.angles[0] || v.angles[2] != from.angles[2], ue_anglesxz);
    differ(v.angles[1] != from.angles[1], ue_anglesy);
    differ(v.effects != from.effects, ue_effects); // the codec picks its width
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
