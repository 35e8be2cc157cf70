// The entity delta of the replacement-delta stream, which codes 86, 66 and 21 carry:
// its reader and its writer. The delta's bits are those of its fields; its extension
// bytes and the 16-bit bit follow from them.
#include "codec/wire.h"

#include "message/bits.h"

#include <initializer_list>
#include <string_view>

namespace {

// The fields that a 16-bit bit widens.
constexpr std::string_view wide_names[] = {"frame", "modelindex", "skin", "modelindex2"};

// One bit sets the width of all four wide fields at once, so a small value also takes two bytes
// when another field needs them.
void read_wide(wire_in& in, std::uint32_t bits, const char* name) {
    if (has_bit(bits, ue_16bit))
        in.add_ushort(name);
    else
        in.add_byte(name);
}
// Must test the same bit as read_wide. With frame 300 and skin 2, write_delta sets the 16-bit bit
// and both go out as two bytes.
void write_wide(wire_out& out, std::uint32_t bits, const char* name) {
    if (has_bit(bits, ue_16bit))
        out.ushort(name);
    else
        out.byte(name);
}

// Several fields, each of one kind, read in order: `light_0` to `light_3` and so on.
void read_bytes(wire_in& in, std::initializer_list<const char*> names) {
    for (const char* name : names)
        in.add_byte(name);
}
void write_bytes(wire_out& out, std::initializer_list<const char*> names) {
    for (const char* name : names)
        out.byte(name);
}

// Reads the part behind ue_predinfo: a byte of bits of its own, then the fields those bits
// announce, in the order write_predinfo writes them.
void read_predinfo(wire_in& in, std::uint32_t bits) {
    const auto pred = static_cast<std::uint32_t>(in.byte());
    // Records that this part was there. With no bits set in its byte it would otherwise leave no
    // field, and the writer would drop ue_predinfo.
    in.add_flag("predinfo");
    if (has_bit(pred, up_forward))
        in.add_short("forward");
    if (has_bit(pred, up_side))
        in.add_short("side");
    if (has_bit(pred, up_up))
        in.add_short("up");
    if (has_bit(pred, up_movetype))
        in.add_byte("movetype");
    // One bit covers both horizontal values, while the vertical one has its own.
    if (has_bit(pred, up_velocityxy)) {
        in.add_coord16("velocity_x");
        in.add_coord16("velocity_y");
    }
    if (has_bit(pred, up_velocityz))
        in.add_coord16("velocity_z");
    if (has_bit(pred, up_msec))
        in.add_byte("msec");
    if (!has_bit(pred, up_viewangle))
        return;
    // The view angle bit has two meanings: with state_predinfo it announces view angles, otherwise
    // a weapon frame.
    if (state_predinfo(in.state)) {
        if (!has_bit(bits, ue_anglesxz | ue_anglesy))
            in.stop = true; // a bit with nothing behind it: kept as bytes
        // Which view angles follow is told by the entity's own angle bits, not by the bits of this
        // part; x and z come before y.
        if (has_bit(bits, ue_anglesxz)) {
            in.add_short("viewangle_x");
            in.add_short("viewangle_z");
        }
        if (has_bit(bits, ue_anglesy))
            in.add_short("viewangle_y");
        return;
    }
    const int weaponframe = in.byte();
    in.add_int("weaponframe", weaponframe);
    // Bit 0x80 of the weapon frame announces another byte: 130 (0x82) has one behind it, 5 does
    // not. The first test is needed because a negative value such as -1 has that bit set too.
    if (weaponframe >= 0 && (weaponframe & 0x80) != 0)
        in.add_byte("weaponframe_more");
}

// Works out the byte of bits from the fields present, then writes the fields in the order
// read_predinfo takes them. The entity's bits are needed for the view angles.
void write_predinfo(wire_out& out, std::uint32_t bits) {
    // This field has no value to write; taking it counts it as used, so that codec_write does not
    // reject it.
    out.take("predinfo");
    std::uint32_t pred = 0;
    const auto bit = [&out, &pred](const char* name, std::uint32_t b) {
        if (out.has(name))
            pred |= b;
    };
    bit("forward", up_forward);
    bit("side", up_side);
    bit("up", up_up);
    bit("movetype", up_movetype);
    // Either horizontal value sets the shared bit, and both are then written, so a message needs
    // the two together.
    bit("velocity_x", up_velocityxy);
    bit("velocity_y", up_velocityxy);
    bit("velocity_z", up_velocityz);
    bit("msec", up_msec);
    // These names share one bit; the protocol state decides below whether view angles or the
    // weapon frame are written for it.
    for (const char* name : {"viewangle_x", "viewangle_y", "viewangle_z", "weaponframe"})
        bit(name, up_viewangle);
    out.put_byte(pred);
    if (has_bit(pred, up_forward))
        out.shrt("forward");
    if (has_bit(pred, up_side))
        out.shrt("side");
    if (has_bit(pred, up_up))
        out.shrt("up");
    if (has_bit(pred, up_movetype))
        out.byte("movetype");
    if (has_bit(pred, up_velocityxy)) {
        out.coord16("velocity_x");
        out.coord16("velocity_y");
    }
    if (has_bit(pred, up_velocityz))
        out.coord16("velocity_z");
    if (has_bit(pred, up_msec))
        out.byte("msec");
    if (!has_bit(pred, up_viewangle))
        return;
    if (state_predinfo(out.state)) {
        // View angles go out only beside the entity's own angles of the same axes: viewangle_y,
        // for example, needs angles_y in the delta.
        if (has_bit(bits, ue_anglesxz)) {
            out.shrt("viewangle_x");
            out.shrt("viewangle_z");
        }
        if (has_bit(bits, ue_anglesy))
            out.shrt("viewangle_y");
        return;
    }
    // Bit 0x80 is part of the value, so a weapon frame of 128 or more also needs weaponframe_more.
    const std::int64_t weaponframe = out.integer("weaponframe", 0, 255);
    out.put_byte(weaponframe);
    if ((weaponframe & 0x80) != 0)
        out.byte("weaponframe_more");
}

// Angles take the two-byte form when the delta has ue_predinfo but the state lacks state_predinfo;
// otherwise they use the protocol's encoding.
void read_angles(wire_in& in, std::uint32_t bits, const char* name) {
    if (has_bit(bits, ue_predinfo) && !state_predinfo(in.state))
        in.add_angle16(name);
    else
        in.add_angle(name);
}
// Must make the same choice as read_angles, or the fields behind the angles would be read from the
// wrong offset.
void write_angles(wire_out& out, std::uint32_t bits, const char* name) {
    if (has_bit(bits, ue_predinfo) && !state_predinfo(out.state))
        out.angle16(name);
    else
        out.angle(name);
}

// Reads the fields announced by the first two bytes of bits. Nothing in the stream names a field,
// so the order of these tests is the format and must stay the same in write_base.
void read_base(wire_in& in, std::uint32_t bits) {
    if (has_bit(bits, ue_frame))
        read_wide(in, bits, "frame");
    if (has_bit(bits, ue_originxy)) {
        in.add_coord("origin_x");
        in.add_coord("origin_y");
    }
    if (has_bit(bits, ue_originz))
        in.add_coord("origin_z");
    // The angles come as x, z, y, since x and z share a bit and y has its own.
    if (has_bit(bits, ue_anglesxz)) {
        read_angles(in, bits, "angles_x");
        read_angles(in, bits, "angles_z");
    }
    if (has_bit(bits, ue_anglesy))
        read_angles(in, bits, "angles_y");
    // The two effects bits together give a size: the first alone one byte, the second alone two,
    // both four. The case of both has to be tested first.
    if (has_bit(bits, ue_effects) && has_bit(bits, ue_effects2))
        in.add_long("effects");
    else if (has_bit(bits, ue_effects2))
        in.add_ushort("effects");
    else if (has_bit(bits, ue_effects))
        in.add_byte("effects");
    if (has_bit(bits, ue_predinfo))
        read_predinfo(in, bits);
    if (has_bit(bits, ue_model))
        read_wide(in, bits, "modelindex");
    if (has_bit(bits, ue_skin))
        read_wide(in, bits, "skin");
    if (has_bit(bits, ue_colormap))
        in.add_byte("colormap");
    if (has_bit(bits, ue_solid)) {
        // Without state_newsize the solid value is a plain two-byte number; with it, a one-byte
        // code comes first and may announce a size.
        if (!state_newsize(in.state)) {
            in.add_ushort("solid");
        } else {
            const int code = in.byte();
            in.add_int("solid", code);
            if (code == solid_short)
                in.add_ushort("solidsize");
            else if (code == solid_long)
                in.add_long("solidsize");
            else if (code > solid_plain_last)
                in.stop = true;
        }
    }
    if (has_bit(bits, ue_flags))
        in.add_byte("flags");
}

// Writes what read_base reads, in the same order. The bits come ready from write_delta; this
// method only follows them.
void write_base(wire_out& out, std::uint32_t bits) {
    if (has_bit(bits, ue_frame))
        write_wide(out, bits, "frame");
    if (has_bit(bits, ue_originxy)) {
        out.coord("origin_x");
        out.coord("origin_y");
    }
    if (has_bit(bits, ue_originz))
        out.coord("origin_z");
    if (has_bit(bits, ue_anglesxz)) {
        write_angles(out, bits, "angles_x");
        write_angles(out, bits, "angles_z");
    }
    if (has_bit(bits, ue_anglesy))
        write_angles(out, bits, "angles_y");
    // write_delta has already chosen the bits by value, so the width picked here can hold the
    // number.
    if (has_bit(bits, ue_effects) && has_bit(bits, ue_effects2))
        out.lng("effects");
    else if (has_bit(bits, ue_effects2))
        out.ushort("effects");
    else if (has_bit(bits, ue_effects))
        out.byte("effects");
    if (has_bit(bits, ue_predinfo))
        write_predinfo(out, bits);
    if (has_bit(bits, ue_model))
        write_wide(out, bits, "modelindex");
    if (has_bit(bits, ue_skin))
        write_wide(out, bits, "skin");
    if (has_bit(bits, ue_colormap))
        out.byte("colormap");
    if (has_bit(bits, ue_solid)) {
        if (!state_newsize(out.state)) {
            out.ushort("solid");
        } else {
            // The code itself decides whether solidsize is written and how wide, just as in the
            // reader.
            const std::int64_t code = out.integer("solid", 0, 255);
            out.put_byte(code);
            if (code == solid_short)
                out.ushort("solidsize");
            else if (code == solid_long)
                out.lng("solidsize");
            else if (code > solid_plain_last)
                out.fail("solid", "solid codes are 0 to 3, 16 and 32");
        }
    }
    if (has_bit(bits, ue_flags))
        out.byte("flags");
}

// Reads the fields announced by the third and fourth bytes of bits, in the order write_extended
// keeps. On an unknown form it sets stop and leaves the rest to be kept raw.
void read_extended(wire_in& in, std::uint32_t bits) {
    if (has_bit(bits, ue_alpha))
        in.add_byte("alpha");
    if (has_bit(bits, ue_scale))
        in.add_byte("scale");
    if (has_bit(bits, ue_bonedata)) {
        const int flags = in.byte();
        in.add_int("bonedata", flags);
        // Only 0x80 and 0x40 have a known meaning here. With one of the low six bits set, the
        // length of what follows cannot be told.
        if (flags >= 0 && (flags & 0x3F) != 0) {
            in.stop = true;
            return;
        }
        if (flags >= 0 && (flags & 0x80) != 0) {
            const int bones = in.byte();
            in.add_int("bones", bones);
            // Each bone takes 14 bytes, so a count of 3 is followed by 42 bytes, kept as one raw
            // field.
            in.add_raw("bone_data", bones * 14);
        }
        if (flags >= 0 && (flags & 0x40) != 0) {
            in.add_byte("bone_frame");
            in.add_short("bone_time");
        }
    }
    if (has_bit(bits, ue_drawflags)) {
        const int drawflags = in.byte();
        in.add_int("drawflags", drawflags);
        // The low three bits are one number, and only its value 7 brings an abslight byte: 0x0F
        // does, 0x06 does not.
        if (drawflags >= 0 && (drawflags & 7) == 7)
            in.add_byte("abslight");
    }
    if (has_bit(bits, ue_taginfo)) {
        in.add_int("tag_entity", in.entity());
        in.add_byte("tag_index");
    }
    if (has_bit(bits, ue_light)) {
        for (const char* name : {"light_0", "light_1", "light_2", "light_3"})
            in.add_short(name);
        read_bytes(in, {"light_style", "light_flags"});
    }
    if (has_bit(bits, ue_traileffect)) {
        const int trail = in.ushort();
        in.add_int("traileffect", trail);
        // The top bit announces a second number: 0x8005 is followed by emiteffect, 0x0005 is not.
        // The bit stays in the stored value, so the writer can test it again.
        if (trail >= 0 && (trail & 0x8000) != 0)
            in.add_ushort("emiteffect");
    }
    if (has_bit(bits, ue_colormod))
        read_bytes(in, {"colormod_r", "colormod_g", "colormod_b"});
    if (has_bit(bits, ue_glow))
        read_bytes(in, {"glow_0", "glow_1", "glow_2", "glow_3", "glow_4"});
    if (has_bit(bits, ue_fatness))
        in.add_byte("fatness");
    if (has_bit(bits, ue_modelindex2))
        read_wide(in, bits, "modelindex2");
    if (has_bit(bits, ue_gravitydir))
        read_bytes(in, {"gravitydir_0", "gravitydir_1"});
    if (has_bit(bits, ue_thinkinterval))
        in.add_short("thinkinterval");
    // This bit has no known field, and it has no entry in delta_bits, so write_delta does not set
    // it either.
    if (has_bit(bits, ue_unused))
        in.stop = true;
}

// The counterpart of read_extended, field for field. A failed check does not end the method: it
// runs on, and codec_write cuts off the bytes afterwards.
void write_extended(wire_out& out, std::uint32_t bits) {
    if (has_bit(bits, ue_alpha))
        out.byte("alpha");
    if (has_bit(bits, ue_scale))
        out.byte("scale");
    if (has_bit(bits, ue_bonedata)) {
        // The range alone is not enough: 0x81 lies below 0xC0 but has a low bit set, which the
        // next test refuses.
        const std::int64_t flags = out.integer("bonedata", 0, 0xC0);
        if ((flags & 0x3F) != 0)
            out.fail("bonedata", "bonedata holds only the bits 0x80 and 0x40");
        out.put_byte(flags);
        if ((flags & 0x80) != 0) {
            const std::int64_t bones = out.integer("bones", 0, 255);
            // The count and the bytes are separate fields and must agree, or the reader would take
            // too few or too many bytes. An absent bone_data is left to the raw call below.
            const codec_field* data = out.find("bone_data");
            if (data != nullptr && data->text.size() != static_cast<std::size_t>(bones * 14))
                out.fail("bone_data", "bone_data holds 14 bytes a bone");
            out.put_byte(bones);
            out.raw("bone_data");
        }
        if ((flags & 0x40) != 0) {
            out.byte("bone_frame");
            out.shrt("bone_time");
        }
    }
    if (has_bit(bits, ue_drawflags)) {
        const std::int64_t drawflags = out.integer("drawflags", 0, 255);
        out.put_byte(drawflags);
        if ((drawflags & 7) == 7)
            out.byte("abslight");
    }
    if (has_bit(bits, ue_taginfo)) {
        out.entity("tag_entity");
        out.byte("tag_index");
    }
    if (has_bit(bits, ue_light)) {
        for (const char* name : {"light_0", "light_1", "light_2", "light_3"})
            out.shrt(name);
        write_bytes(out, {"light_style", "light_flags"});
    }
    if (has_bit(bits, ue_traileffect)) {
        const std::int64_t trail = out.integer("traileffect", 0, 65535);
        out.put_short(trail);
        if ((trail & 0x8000) != 0)
            out.ushort("emiteffect");
    }
    if (has_bit(bits, ue_colormod))
        write_bytes(out, {"colormod_r", "colormod_g", "colormod_b"});
    if (has_bit(bits, ue_glow))
        write_bytes(out, {"glow_0", "glow_1", "glow_2", "glow_3", "glow_4"});
    if (has_bit(bits, ue_fatness))
        out.byte("fatness");
    if (has_bit(bits, ue_modelindex2))
        write_wide(out, bits, "modelindex2");
    if (has_bit(bits, ue_gravitydir))
        write_bytes(out, {"gravitydir_0", "gravitydir_1"});
    if (has_bit(bits, ue_thinkinterval))
        out.shrt("thinkinterval");
}

} // namespace

// The delta's bit bytes and fields; a read that stops the walk leaves the rest raw.
// True when the bits are those its writer chooses for the fields read.
bool read_delta(wire_in& in) {
    // The message may hold fields from before this delta, such as those of earlier parts; the
    // check at the end must look only at the new ones.
    const std::size_t from = in.out.fields.size();
    // The mask keeps a negative result from setting bits in the upper bytes.
    std::uint32_t bits = static_cast<std::uint32_t>(in.byte()) & 0xFFU;
    // Each further byte of bits is there only if the bits read so far announce it, so the three
    // tests must run in this order.
    if (has_bit(bits, ue_extend1))
        bits |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 8U;
    if (has_bit(bits, ue_extend2))
        bits |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 16U;
    if (has_bit(bits, ue_extend3))
        bits |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 24U;
    // Leaves before a field is added, since bits from a cut delta would announce fields at random.
    if (in.bad)
        return false;
    if (has_bit(bits, ue_reset))
        in.add_flag("reset");
    read_base(in, bits);
    // After a stop in read_base the position is in the middle of something unknown, so no more
    // fields may be read from it.
    if (!in.stop && bits > 0xFFFFU)
        read_extended(in, bits);
    if (in.bad || in.stop || in.inexact)
        return false;
    // The bits that follow from the values: 16BIT, the effects' size, the extensions.
    std::uint32_t chosen =
        bits & ~(ue_16bit | ue_effects | ue_effects2 | ue_extend1 | ue_extend2 | ue_extend3);
    for (std::size_t k = from; k < in.out.fields.size(); ++k) {
        const codec_field& f = in.out.fields[k];
        // Gives the smallest size that holds the value: 200 takes ue_effects, 300 takes
        // ue_effects2 and 70000 takes both. A negative value needs four bytes as well. write_delta
        // has to use the same limits.
        if (same_name(f.name, "effects"))
            chosen |= f.integer < 0 || f.integer > 0xFFFF ? ue_effects | ue_effects2
                      : f.integer > 0xFF                  ? ue_effects2
                                                          : ue_effects;
        for (const std::string_view name : wide_names)
            if (same_name(f.name, name) && f.integer > 255)
                chosen |= ue_16bit;
    }
    // A bit in the fourth byte, such as 0x01000000, exceeds all three limits and so sets all three
    // extension bits.
    if (chosen > 0xFFFFFFU)
        chosen |= ue_extend3;
    if (chosen > 0xFFFFU)
        chosen |= ue_extend2;
    if (chosen > 0xFFU)
        chosen |= ue_extend1;
    // A frame of 5 sent in two bytes, for example, has the 16-bit bit in bits but not in chosen:
    // the fields are right, yet the writer would give other bytes.
    return chosen == bits;
}

namespace {

// The bit of each field that has one of its own.
struct delta_bit {
    std::string_view name; // its length known, so that no search measures it
    std::uint32_t bit;
};
// A field added to the reader and writer needs its bit here, or its presence goes unnoticed. Where
// several fields share a bit, as with light and glow, only the first is listed and the others must
// come with it. The effects are absent because their bits depend on the value.
constexpr delta_bit delta_bits[] = {{"reset", ue_reset},
                                    {"frame", ue_frame},
                                    {"origin_x", ue_originxy},
                                    {"origin_y", ue_originxy},
                                    {"origin_z", ue_originz},
                                    {"angles_x", ue_anglesxz},
                                    {"angles_z", ue_anglesxz},
                                    {"angles_y", ue_anglesy},
                                    {"predinfo", ue_predinfo},
                                    {"forward", ue_predinfo},
                                    {"side", ue_predinfo},
                                    {"up", ue_predinfo},
                                    {"movetype", ue_predinfo},
                                    {"velocity_x", ue_predinfo},
                                    {"velocity_y", ue_predinfo},
                                    {"velocity_z", ue_predinfo},
                                    {"msec", ue_predinfo},
                                    {"weaponframe", ue_predinfo},
                                    {"viewangle_x", ue_predinfo},
                                    {"viewangle_y", ue_predinfo},
                                    {"viewangle_z", ue_predinfo},
                                    {"modelindex", ue_model},
                                    {"skin", ue_skin},
                                    {"colormap", ue_colormap},
                                    {"solid", ue_solid},
                                    {"flags", ue_flags},
                                    {"alpha", ue_alpha},
                                    {"scale", ue_scale},
                                    {"bonedata", ue_bonedata},
                                    {"drawflags", ue_drawflags},
                                    {"tag_entity", ue_taginfo},
                                    {"light_0", ue_light},
                                    {"traileffect", ue_traileffect},
                                    {"colormod_r", ue_colormod},
                                    {"glow_0", ue_glow},
                                    {"fatness", ue_fatness},
                                    {"modelindex2", ue_modelindex2},
                                    {"gravitydir_0", ue_gravitydir},
                                    {"thinkinterval", ue_thinkinterval}};

} // namespace

// Works in two passes, because the bits stand before the fields in the stream: first the bits are
// gathered from the fields present and their values, then the bytes are written.
void write_delta(wire_out& out) {
    std::uint32_t bits = 0;
    for (const delta_bit& b : delta_bits)
        if (out.has(b.name))
            bits |= b.bit;
    if (const codec_field* effects = out.find("effects"); effects != nullptr) {
        if (effects->integer < 0 || effects->integer > 0xFFFF)
            bits |= ue_effects | ue_effects2;
        else if (effects->integer > 0xFF)
            bits |= ue_effects2;
        else
            bits |= ue_effects;
    }
    // One value above 255 is enough to widen the whole group.
    for (const std::string_view name : wide_names)
        if (const codec_field* f = out.find(name); f != nullptr && f->integer > 255)
            bits |= ue_16bit;
    // Extension bits come last, once the other bits are known, since they only tell how many bytes
    // of bits there are.
    if (bits > 0xFFFFFFU)
        bits |= ue_extend3;
    if (bits > 0xFFFFU)
        bits |= ue_extend2;
    if (bits > 0xFFU)
        bits |= ue_extend1;
    // The reset is wholly expressed by its bit, so it is only marked as used.
    out.take("reset");
    // Lowest byte first, as read_delta puts them together; a byte of bits is left out when its
    // extension bit is clear.
    out.put_byte(bits & 0xFF);
    if (has_bit(bits, ue_extend1))
        out.put_byte((bits >> 8U) & 0xFF);
    if (has_bit(bits, ue_extend2))
        out.put_byte((bits >> 16U) & 0xFF);
    if (has_bit(bits, ue_extend3))
        out.put_byte(bits >> 24U);
    write_base(out, bits);
    // The same limit as in read_delta: with nothing above the second byte there are no extended
    // fields.
    if (bits > 0xFFFFU)
        write_extended(out, bits);
}
