// The entity delta of the replacement-delta stream as values.
#include "message/entity_delta.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"

#include <bit>
#include <cmath>

namespace {

// Solid codes after which a size follows: two bytes for 16, four for 32. Codes 0 to 3 stand alone,
// and other codes make the read fail because the length of what follows them is unknown.
constexpr int solid_short = 16;
constexpr int solid_long = 32;
constexpr int solid_plain_last = 3;

// Keeps the low bits that fit T. A negative result from a reader turns into an ordinary value, so
// -1 becomes 255 in a uint8; the field can't show the failure, and read_entity_delta relies on
// msg_badread for it.
template <typename T> T narrow(int value) {
    return static_cast<T>(value);
}

// One 16BIT flag sets the width of frame, model, skin and model2 together, so within a delta these
// are all one byte or all two. put_wide is the writing side.
std::uint32_t read_wide(std::uint32_t bits) {
    return static_cast<std::uint32_t>(has_bit(bits, ue_16bit) ? MSG_ReadUShort() : MSG_ReadByte());
}

// The angle of a delta: under PREDINFO without the PI switch a short (or a float
// under the float-angle flag), else the protocol's angle.
float read_delta_angle(bool short_angles) {
    if (!short_angles)
        return MSG_ReadAngle();
    // The float case is tested here as well, so a float angle layout stays float even where the
    // prediction fields would otherwise ask for shorts.
    return angle_format == angle_encoding::float32 ? MSG_ReadFloat() : MSG_ReadShortAngle();
}

// Reads the predinfo byte and the fields it names, in wire order. The delta's own bits are passed
// in because in the FTE layout they, not the predinfo byte, decide which view angles are present.
void read_predinfo(std::uint32_t bits, entity_values& v) {
    const auto pred = static_cast<std::uint32_t>(MSG_ReadByte()) & 0xFFU;
    // Kept in the values because write_predinfo uses this byte, not the field values, to decide
    // what to write.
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
    // The two layouts part here. FTE's carries view angles for the axes whose angle bits are set,
    // in the order x, z, y, and has no weapon frame; the other always ends with the weapon frame,
    // even when up_viewangle is clear is not a case that reaches this point.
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
    // The 0x80 bit stays in the low byte and announces a high byte: 0x85 then 0x01 gives 0x0185.
    // The sign test matters because a negative result also has 0x80 set and would cause one more
    // read.
    if (frame >= 0 && (frame & 0x80) != 0)
        v.weaponframe = narrow<std::uint16_t>(v.weaponframe | (MSG_ReadByte() & 0xFF) << 8);
}

// Fields have no tags or lengths, so the order of these tests is the wire format. Moving one would
// shift every later field; write_base_fields must keep the same order. False means a solid code of
// unknown length.
bool read_base_fields(std::uint32_t bits, entity_values& v) {
    if (has_bit(bits, ue_frame))
        v.frame = read_wide(bits);
    // Prediction fields outside the FTE layout also change how the entity's ordinary angles are
    // encoded, so this must be known before the angles are read.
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
    // The two effects bits together form a width code: both give four bytes, effects2 alone two,
    // effects alone one. Both must be tested first, or a four-byte value would be read as two and
    // the rest taken for the next field.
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
            // In this layout there is no code byte: solid stays 0 and the whole 16-bit word goes
            // to solid_size, from where the writer takes it.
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

// Calls the reader once per element, in index order, and narrows each result to the element type,
// so the array's size fixes how many values are taken from the payload.
template <std::size_t N, typename T> void read_each(std::array<T, N>& out, int (*read)()) {
    for (T& value : out)
        value = narrow<T>(read());
}

// Reads the fields that follow the base ones, again in wire order. Some fields bring a further one
// depending on their own value, so those values must be read before the next field can be found.
bool read_extended_fields(std::uint32_t bits, entity_values& v) {
    if (has_bit(bits, ue_alpha))
        v.alpha = narrow<std::uint8_t>(MSG_ReadByte());
    if (has_bit(bits, ue_scale))
        v.scale = narrow<std::uint8_t>(MSG_ReadByte());
    // Bone data changes no field a plain client draws and no recording engine
    // writes it; it is read over.
    if (has_bit(bits, ue_bonedata)) {
        const int flags = MSG_ReadByte();
        // The low six bits would announce data of unknown length, so the rest of the delta could
        // not be located and the read stops.
        if (flags >= 0 && (flags & 0x3F) != 0)
            return false;
        if (flags >= 0 && (flags & 0x80) != 0) {
            const int bones = MSG_ReadByte();
            // Seven shorts per bone: a count of 2 skips 14 shorts, or 28 bytes. A negative count
            // from a failed read skips nothing.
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
        // The extra byte is present only when all three low bits are set: drawflags 0x07 or 0x0F
        // brings it, 0x03 does not.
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
        // The top bit of the first effect announces the second. It is left in trail_effect, so the
        // writer can make the same choice from the value alone.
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
    // The unused bit is checked last, so the cursor has already passed the known fields when this
    // fails.
    return !has_bit(bits, ue_unused);
}

} // namespace

bool read_entity_delta(entity_delta& delta) {
    // The flag is cleared once and tested once at the end, so a failed read anywhere in the delta
    // is caught without a check after each field. Any failure the caller has not yet looked at is
    // lost here.
    msg_badread = 0;
    std::uint32_t bits = MSG_ReadFlagByte(0);
    // Each further flag byte is read only if the bits gathered so far announce it, so a small
    // delta needs a single byte.
    if (has_bit(bits, ue_extend1))
        bits |= MSG_ReadFlagByte(8);
    if (has_bit(bits, ue_extend2))
        bits |= MSG_ReadFlagByte(16);
    if (has_bit(bits, ue_extend3))
        bits |= MSG_ReadFlagByte(24);
    delta.bits = bits;
    // Starting from the defaults keeps fields of an earlier read out of this one. A field whose
    // bit is clear therefore holds its default, not the entity's previous value; bits tells the
    // two apart.
    delta.values = entity_values{};
    if (!read_base_fields(bits, delta.values))
        return false;
    // write_entity_delta uses the same bound to decide whether extended fields follow, so the two
    // tests must change together.
    if (bits > 0xFFFFU && !read_extended_fields(bits, delta.values))
        return false;
    return msg_badread == 0;
}

entry_read read_entity_entry(entity_entry& entry) {
    msg_badread = 0;
    const int w = MSG_ReadUShort();
    // No word could be read, which ends the list just as an end word does, rather than counting as
    // a bad entry.
    if (w < 0)
        return entry_read::end;
    // The low 14 bits come from the word; with 0x4000 set, a third byte adds bits 14 to 21. Word
    // 0x4E20 and byte 1 give 0x0E20 | 0x4000 = 20000.
    int number = w & 0x3FFF;
    if ((w & 0x4000) != 0)
        number |= (MSG_ReadByte() & 0xFF) << 14;
    // This must be checked before going on: a removal returns without another check, and
    // read_entity_delta clears the flag.
    if (msg_badread != 0)
        return entry_read::bad;
    const bool remove = (w & 0x8000) != 0;
    entry.delta.number = number;
    // A removal has no fields, so its bits are 0; values may still hold those of an earlier entry.
    entry.delta.bits = 0;
    if (number == 0 && !remove)
        return entry_read::end;
    if (remove) {
        // Number 0 names no entity: with the removal bit it resets everything, without it the word
        // ends the list.
        entry.kind = number == 0 ? entity_entry_kind::reset_all : entity_entry_kind::remove;
        return entry_read::entry;
    }
    entry.kind = entity_entry_kind::delta;
    return read_entity_delta(entry.delta) ? entry_read::entry : entry_read::bad;
}

namespace {

using byte_vector = std::vector<std::uint8_t>;

// Only the low eight bits are kept, which lets the wider writers pass shifted values without
// masking.
void put_byte(byte_vector& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
}

// Low byte first: 0x1234 gives 34 12. Signed values arrive sign-extended and keep their two's
// complement form, so -2 gives FE FF.
void put_short(byte_vector& out, std::uint32_t value) {
    put_byte(out, value);
    put_byte(out, value >> 8);
}

void put_long(byte_vector& out, std::uint32_t value) {
    put_short(out, value);
    put_short(out, value >> 16);
}

// Writes the float's bit pattern unchanged, low byte first.
void put_float(byte_vector& out, float value) {
    put_long(out, std::bit_cast<std::uint32_t>(value));
}

// Rounds to nearest with halves away from zero (2.5 to 3, -2.5 to -3). Going through int32 keeps a
// negative value's two's complement bits for the byte writers; the rounded value has to fit an
// int32.
std::uint32_t rounded(double value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value)));
}

// Writes a coord in the layout in effect. In short8 it is a count of eighths: 10.5 gives 84.
void put_coord(byte_vector& out, float value) {
    switch (coord_format) {
    case coord_encoding::short8:
        put_short(out, rounded(value * 8.0));
        break;
    case coord_encoding::int32:
        put_long(out, rounded(value * 16.0));
        break;
    case coord_encoding::int24: {
        // Floor, not truncation, keeps the fraction positive for negative coords: -1.5 becomes
        // whole -2 and fraction 0.5, written as the short -2 and the byte 128.
        const double whole = std::floor(static_cast<double>(value));
        put_short(out, rounded(whole));
        put_byte(out, rounded((value - whole) * 255.0));
        break;
    }
    case coord_encoding::float32:
        put_float(out, value);
        break;
    }
}

// A full turn is 65536 steps: 90 degrees gives 16384. Taking the low 16 bits wraps the angle, so
// 360 is written as 0 and -90 as 49152.
void put_short_angle(byte_vector& out, float degrees) {
    put_short(out, rounded(degrees * (65536.0 / 360.0)));
}

// The float layout comes first because it overrides short_angles, as in read_delta_angle. In the
// byte form a turn is 256 steps, so 90 degrees gives 64.
void put_angle(byte_vector& out, float degrees, bool short_angles) {
    if (angle_format == angle_encoding::float32)
        put_float(out, degrees);
    else if (short_angles || angle_format == angle_encoding::short16)
        put_short_angle(out, degrees);
    else
        put_byte(out, rounded(degrees * (256.0 / 360.0)));
}

// Without 16BIT a value above 0xFF loses its high byte; entity_differences sets the bit when a
// field it sends needs it.
void put_wide(byte_vector& out, std::uint32_t bits, std::uint32_t value) {
    if (has_bit(bits, ue_16bit))
        put_short(out, value);
    else
        put_byte(out, value);
}

// The caller picks the width, which must match the reader that read_each is given for the same
// array.
template <std::size_t N, typename T>
void put_each(byte_vector& out, const std::array<T, N>& values, bool wide) {
    for (const T value : values) {
        if (wide)
            put_short(out, static_cast<std::uint32_t>(value));
        else
            put_byte(out, static_cast<std::uint32_t>(value));
    }
}

// Mirror of read_predinfo. pred_bits alone selects the fields, so a nonzero field whose bit is
// clear is not written.
void write_predinfo(byte_vector& out, std::uint32_t bits, const entity_values& v) {
    const std::uint32_t pred = v.pred_bits;
    put_byte(out, pred);
    if (has_bit(pred, up_forward))
        put_short(out, static_cast<std::uint32_t>(v.movement[0]));
    if (has_bit(pred, up_side))
        put_short(out, static_cast<std::uint32_t>(v.movement[1]));
    if (has_bit(pred, up_up))
        put_short(out, static_cast<std::uint32_t>(v.movement[2]));
    if (has_bit(pred, up_movetype))
        put_byte(out, v.movetype);
    if (has_bit(pred, up_velocityxy)) {
        put_short(out, static_cast<std::uint32_t>(v.velocity[0]));
        put_short(out, static_cast<std::uint32_t>(v.velocity[1]));
    }
    if (has_bit(pred, up_velocityz))
        put_short(out, static_cast<std::uint32_t>(v.velocity[2]));
    if (has_bit(pred, up_msec))
        put_byte(out, v.msec);
    if (!has_bit(pred, up_viewangle))
        return;
    if (fte_predinfo()) {
        if (has_bit(bits, ue_anglesxz)) {
            put_short(out, static_cast<std::uint32_t>(v.view_angles[0]));
            put_short(out, static_cast<std::uint32_t>(v.view_angles[2]));
        }
        if (has_bit(bits, ue_anglesy))
            put_short(out, static_cast<std::uint32_t>(v.view_angles[1]));
        return;
    }
    put_byte(out, v.weaponframe);
    // The high byte goes out only when the low byte has 0x80, as the reader expects: 0x0185 gives
    // 85 01.
    if ((v.weaponframe & 0x80U) != 0)
        put_byte(out, static_cast<std::uint32_t>(v.weaponframe) >> 8);
}

// Writes in the order read_base_fields reads, choosing layouts by the same conditions. A change to
// either function needs the same change in the other.
void write_base_fields(byte_vector& out, std::uint32_t bits, const entity_values& v) {
    if (has_bit(bits, ue_frame))
        put_wide(out, bits, v.frame);
    const bool short_angles = has_bit(bits, ue_predinfo) && !fte_predinfo();
    if (has_bit(bits, ue_originxy)) {
        put_coord(out, v.origin[0]);
        put_coord(out, v.origin[1]);
    }
    if (has_bit(bits, ue_originz))
        put_coord(out, v.origin[2]);
    if (has_bit(bits, ue_anglesxz)) {
        put_angle(out, v.angles[0], short_angles);
        put_angle(out, v.angles[2], short_angles);
    }
    if (has_bit(bits, ue_anglesy))
        put_angle(out, v.angles[1], short_angles);
    if (has_bit(bits, ue_effects) && has_bit(bits, ue_effects2))
        put_long(out, v.effects);
    else if (has_bit(bits, ue_effects2))
        put_short(out, v.effects);
    else if (has_bit(bits, ue_effects))
        put_byte(out, v.effects);
    if (has_bit(bits, ue_predinfo))
        write_predinfo(out, bits, v);
    if (has_bit(bits, ue_model))
        put_wide(out, bits, v.model);
    if (has_bit(bits, ue_skin))
        put_wide(out, bits, v.skin);
    if (has_bit(bits, ue_colormap))
        put_byte(out, v.colormap);
    if (has_bit(bits, ue_solid)) {
        if (!fte_newsize()) {
            put_short(out, static_cast<std::uint32_t>(v.solid_size));
        } else {
            put_byte(out, v.solid);
            // The size is written only for the two codes that the reader expects one after; with
            // any other code solid_size is dropped.
            if (v.solid == solid_short)
                put_short(out, static_cast<std::uint32_t>(v.solid_size));
            else if (v.solid == solid_long)
                put_long(out, static_cast<std::uint32_t>(v.solid_size));
        }
    }
    if (has_bit(bits, ue_flags))
        put_byte(out, v.flags);
}

// Follows the order of read_extended_fields, including the fields whose presence depends on the
// value just written.
void write_extended_fields(byte_vector& out, std::uint32_t bits, const entity_values& v) {
    if (has_bit(bits, ue_alpha))
        put_byte(out, v.alpha);
    if (has_bit(bits, ue_scale))
        put_byte(out, v.scale);
    if (has_bit(bits, ue_drawflags)) {
        put_byte(out, v.drawflags);
        if ((v.drawflags & 7) == 7)
            put_byte(out, v.abslight);
    }
    if (has_bit(bits, ue_taginfo)) {
        put_short(out, static_cast<std::uint32_t>(v.tag_entity) & 0x7FFFU);
        put_byte(out, v.tag_index);
    }
    if (has_bit(bits, ue_light)) {
        put_each(out, v.light, true);
        put_each(out, v.light_style, false);
    }
    if (has_bit(bits, ue_traileffect)) {
        put_short(out, v.trail_effect);
        if ((v.trail_effect & 0x8000U) != 0)
            put_short(out, v.emit_effect);
    }
    if (has_bit(bits, ue_colormod))
        put_each(out, v.colormod, false);
    if (has_bit(bits, ue_glow))
        put_each(out, v.glow, false);
    if (has_bit(bits, ue_fatness))
        put_byte(out, v.fatness);
    if (has_bit(bits, ue_modelindex2))
        put_wide(out, bits, v.model2);
    if (has_bit(bits, ue_gravitydir))
        put_each(out, v.gravity_dir, false);
    if (has_bit(bits, ue_thinkinterval))
        put_short(out, static_cast<std::uint32_t>(v.think_interval));
}

} // namespace

// The inverse of the word in read_entity_entry: 20000 gives the word 0x4E20 and then the byte 1.
// The number must lie in 0 to 0x3FFFFF, as the third byte carries only bits 14 to 21. Number 0
// without removal writes the end word.
void write_entity_word(std::vector<std::uint8_t>& out, std::int32_t number, bool remove) {
    const auto n = static_cast<std::uint32_t>(number);
    std::uint32_t word = n & 0x3FFFU;
    if (n > 0x3FFFU)
        word |= 0x4000U;
    if (remove)
        word |= 0x8000U;
    put_short(out, word);
    if (n > 0x3FFFU)
        put_byte(out, n >> 14);
}

void write_entity_delta(std::vector<std::uint8_t>& out, const entity_delta& delta) {
    const std::uint32_t bits = delta.bits;
    // The bits go out as given: a higher byte is written only if its extension bit is set, so the
    // caller must have set those bits, as entity_differences does.
    put_byte(out, bits);
    if (has_bit(bits, ue_extend1))
        put_byte(out, bits >> 8);
    if (has_bit(bits, ue_extend2))
        put_byte(out, bits >> 16);
    if (has_bit(bits, ue_extend3))
        put_byte(out, bits >> 24);
    write_base_fields(out, bits, delta.values);
    if (bits > 0xFFFFU)
        write_extended_fields(out, bits, delta.values);
}

std::uint32_t entity_differences(const entity_values& from, const entity_values& v,
                                 std::uint32_t extra) {
    // The extra bits go in first, so they count when the extension bits are worked out below.
    std::uint32_t bits = extra;
    const auto differ = [&bits](bool changed, std::uint32_t bit) {
        if (changed)
            bits |= bit;
    };
    differ(v.frame != from.frame, ue_frame);
    // Fields that share a bit travel together: a change in x alone also sends y. Floats are
    // compared exactly, so the smallest change counts.
    differ(v.origin[0] != from.origin[0] || v.origin[1] != from.origin[1], ue_originxy);
    differ(v.origin[2] != from.origin[2], ue_originz);
    differ(v.angles[0] != from.angles[0] || v.angles[2] != from.angles[2], ue_anglesxz);
    differ(v.angles[1] != from.angles[1], ue_anglesy);
    // Picks the narrowest width that holds the new value: 0x34 sets effects, 0x1234 effects2,
    // 0x12345 both. A change to 0 still sends one byte.
    if (v.effects != from.effects)
        bits |= v.effects > 0xFFFFU ? ue_effects | ue_effects2
                : v.effects > 0xFFU ? ue_effects2
                                    : ue_effects;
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
    // Only fields being sent count, so an unchanged model of 300 does not force the wide form.
    // Once one needs it, the others widen too: with frame 300, a changed skin of 2 also takes two
    // bytes.
    const bool wide = (has_bit(bits, ue_frame) && v.frame > 0xFFU) ||
                      (has_bit(bits, ue_model) && v.model > 0xFFU) ||
                      (has_bit(bits, ue_skin) && v.skin > 0xFFU) ||
                      (has_bit(bits, ue_modelindex2) && v.model2 > 0xFFU);
    if (wide)
        bits |= ue_16bit;
    // These tests come last because they depend on every bit set above, 16BIT included. A bit in
    // the fourth byte sets all three extension bits, so the reader can reach that byte through the
    // ones before it.
    if (bits > 0xFFFFFFU)
        bits |= ue_extend3;
    if (bits > 0xFFFFU)
        bits |= ue_extend2;
    if (bits > 0xFFU)
        bits |= ue_extend1;
    return bits;
}
