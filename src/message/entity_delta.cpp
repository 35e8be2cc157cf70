// The entity delta of the replacement-delta stream as values.
#include "message/entity_delta.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"

namespace {

constexpr int solid_short = 16;
constexpr int solid_long = 32;
constexpr int solid_plain_last = 3;

template <typename T> T narrow(int value) {
    return static_cast<T>(value);
}

std::uint32_t read_wide(std::uint32_t bits) {
    return static_cast<std::uint32_t>(has_bit(bits, ue_16bit) ? MSG_ReadUShort() : MSG_ReadByte());
}

// The angle of a delta: under PREDINFO without the PI switch a short (or a float
// under the float-angle flag), else the protocol's angle.
float read_delta_angle(bool short_angles) {
    if (!short_angles)
        return MSG_ReadAngle();
    return angle_format == angle_encoding::float32 ? MSG_ReadFloat() : MSG_ReadShortAngle();
}

void read_predinfo(std::uint32_t bits, entity_values& v) {
    const auto pred = static_cast<std::uint32_t>(MSG_ReadByte()) & 0xFFU;
    v.pred_bits = narrow<std::uint8_t>(static_cast<int>(pred));
    if (has_bit(pred, up_forward))
        v.movement[0] = narrow<std::int16_t>(MSG_ReadShort());
    if (has_bit(pred, up_side))
        v.movement[1] = narrow<std::int16_t>(MSG_ReadShort());
    if (has_bit(pred, up_up))
        v.movement[2] = narrow<std::int16_t>(MSG_ReadShort());
    if (has_bit(pred, up_movetype))
        v.movetype = narrow<std::uint8_t>(MSG_ReadByte());
    if (has_bit(pred, up_velocityxy)) {
        v.velocity[0] = narrow<std::int16_t>(MSG_ReadShort());
        v.velocity[1] = narrow<std::int16_t>(MSG_ReadShort());
    }
    if (has_bit(pred, up_velocityz))
        v.velocity[2] = narrow<std::int16_t>(MSG_ReadShort());
    if (has_bit(pred, up_msec))
        v.msec = narrow<std::uint8_t>(MSG_ReadByte());
    if (!has_bit(pred, up_viewangle))
        return;
    if (fte_predinfo()) {
        if (has_bit(bits, ue_anglesxz)) {
            v.view_angles[0] = narrow<std::int16_t>(MSG_ReadShort());
            v.view_angles[2] = narrow<std::int16_t>(MSG_ReadShort());
        }
        if (has_bit(bits, ue_anglesy))
            v.view_angles[1] = narrow<std::int16_t>(MSG_ReadShort());
        return;
    }
    const int frame = MSG_ReadByte();
    v.weaponframe = narrow<std::uint16_t>(frame & 0xFF);
    if (frame >= 0 && (frame & 0x80) != 0)
        v.weaponframe = narrow<std::uint16_t>(v.weaponframe | (MSG_ReadByte() & 0xFF) << 8);
}

bool read_base_fields(std::uint32_t bits, entity_values& v) {
    if (has_bit(bits, ue_frame))
        v.frame = read_wide(bits);
    const bool short_angles = has_bit(bits, ue_predinfo) && !fte_predinfo();
    if (has_bit(bits, ue_originxy)) {
        v.origin[0] = MSG_ReadCoord();
        v.origin[1] = MSG_ReadCoord();
    }
    if (has_bit(bits, ue_originz))
        v.origin[2] = MSG_ReadCoord();
    if (has_bit(bits, ue_anglesxz)) {
        v.angles[0] = read_delta_angle(short_angles);
        v.angles[2] = read_delta_angle(short_angles);
    }
    if (has_bit(bits, ue_anglesy))
        v.angles[1] = read_delta_angle(short_angles);
    if (has_bit(bits, ue_effects) && has_bit(bits, ue_effects2))
        v.effects = static_cast<std::uint32_t>(MSG_ReadLong());
    else if (has_bit(bits, ue_effects2))
        v.effects = static_cast<std::uint32_t>(MSG_ReadUShort());
    else if (has_bit(bits, ue_effects))
        v.effects = static_cast<std::uint32_t>(MSG_ReadByte());
    if (has_bit(bits, ue_predinfo))
        read_predinfo(bits, v);
    if (has_bit(bits, ue_model))
        v.model = read_wide(bits);
    if (has_bit(bits, ue_skin))
        v.skin = read_wide(bits);
    if (has_bit(bits, ue_colormap))
        v.colormap = narrow<std::uint8_t>(MSG_ReadByte());
    if (has_bit(bits, ue_solid)) {
        if (!fte_newsize()) {
            const int solid = MSG_ReadUShort();
            v.solid = 0;
            v.solid_size = solid;
        } else {
            const int code = MSG_ReadByte();
            v.solid = narrow<std::uint8_t>(code);
            if (code == solid_short)
                v.solid_size = MSG_ReadUShort();
            else if (code == solid_long)
                v.solid_size = MSG_ReadLong();
            else if (code > solid_plain_last)
                return false;
        }
    }
    if (has_bit(bits, ue_flags))
        v.flags = narrow<std::uint8_t>(MSG_ReadByte());
    return true;
}

template <std::size_t N, typename T> void read_each(std::array<T, N>& out, int (*read)()) {
    for (T& value : out)
        value = narrow<T>(read());
}

bool read_extended_fields(std::uint32_t bits, entity_values& v) {
    if (has_bit(bits, ue_alpha))
        v.alpha = narrow<std::uint8_t>(MSG_ReadByte());
    if (has_bit(bits, ue_scale))
        v.scale = narrow<std::uint8_t>(MSG_ReadByte());
    // Bone data changes no field a plain client draws and no recording engine
    // writes it; it is read over.
    if (has_bit(bits, ue_bonedata)) {
        const int flags = MSG_ReadByte();
        if (flags >= 0 && (flags & 0x3F) != 0)
            return false;
        if (flags >= 0 && (flags & 0x80) != 0) {
            const int bones = MSG_ReadByte();
            for (int k = 0; k < bones * 7; ++k)
                MSG_ReadShort();
        }
        if (flags >= 0 && (flags & 0x40) != 0) {
            MSG_ReadByte();
            MSG_ReadShort();
        }
    }
    if (has_bit(bits, ue_drawflags)) {
        v.drawflags = narrow<std::uint8_t>(MSG_ReadByte());
        if ((v.drawflags & 7) == 7)
            v.abslight = narrow<std::uint8_t>(MSG_ReadByte());
    }
    if (has_bit(bits, ue_taginfo)) {
        v.tag_entity = MSG_ReadEntity();
        v.tag_index = narrow<std::uint8_t>(MSG_ReadByte());
    }
    if (has_bit(bits, ue_light)) {
        read_each(v.light, MSG_ReadShort);
        read_each(v.light_style, MSG_ReadByte);
    }
    if (has_bit(bits, ue_traileffect)) {
        v.trail_effect = narrow<std::uint16_t>(MSG_ReadUShort());
        if ((v.trail_effect & 0x8000) != 0)
            v.emit_effect = narrow<std::uint16_t>(MSG_ReadUShort());
    }
    if (has_bit(bits, ue_colormod))
        read_each(v.colormod, MSG_ReadByte);
    if (has_bit(bits, ue_glow))
        read_each(v.glow, MSG_ReadByte);
    if (has_bit(bits, ue_fatness))
        v.fatness = narrow<std::uint8_t>(MSG_ReadByte());
    if (has_bit(bits, ue_modelindex2))
        v.model2 = read_wide(bits);
    if (has_bit(bits, ue_gravitydir))
        read_each(v.gravity_dir, MSG_ReadByte);
    if (has_bit(bits, ue_thinkinterval))
        v.think_interval = narrow<std::int16_t>(MSG_ReadShort());
    return !has_bit(bits, ue_unused);
}

} // namespace

bool read_entity_delta(entity_delta& delta) {
    msg_badread = 0;
    std::uint32_t bits = MSG_ReadFlagByte(0);
    if (has_bit(bits, ue_extend1))
        bits |= MSG_ReadFlagByte(8);
    if (has_bit(bits, ue_extend2))
        bits |= MSG_ReadFlagByte(16);
    if (has_bit(bits, ue_extend3))
        bits |= MSG_ReadFlagByte(24);
    delta.bits = bits;
    delta.values = entity_values{};
    if (!read_base_fields(bits, delta.values))
        return false;
    if (bits > 0xFFFFU && !read_extended_fields(bits, delta.values))
        return false;
    return msg_badread == 0;
}

entry_read read_entity_entry(entity_entry& entry) {
    msg_badread = 0;
    const int w = MSG_ReadUShort();
    if (w < 0)
        return entry_read::end;
    int number = w & 0x3FFF;
    if ((w & 0x4000) != 0)
        number |= (MSG_ReadByte() & 0xFF) << 14;
    if (msg_badread != 0)
        return entry_read::bad;
    const bool remove = (w & 0x8000) != 0;
    entry.delta.number = number;
    entry.delta.bits = 0;
    if (number == 0 && !remove)
        return entry_read::end;
    if (remove) {
        entry.kind = number == 0 ? entity_entry_kind::reset_all : entity_entry_kind::remove;
        return entry_read::entry;
    }
    entry.kind = entity_entry_kind::delta;
    return read_entity_delta(entry.delta) ? entry_read::entry : entry_read::bad;
}
