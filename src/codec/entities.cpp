// Layouts of the entity, sound, effect and player-state messages, the ones with
// presence bits among them: for each, the reader and the writer side by side. A writer
// sets the bit of every field present and the extension bytes those bits need.
#include "codec/wire.h"

#include "message/bits.h"
#include "message/decoders.h"
#include "message/tempentity.h"
#include "message/varuint.h"

#include <cstring>

namespace {

// A field present sets its bit.
std::uint32_t bit_if(const wire_out& out, const char* name, std::uint32_t bit) {
    // Presence alone decides, not the value: a field that is present with value 0 still sets its
    // bit.
    return out.has(name) ? bit : 0;
}

// --- sound ---

// The fewest bytes: n leading 1 bits for n bytes that follow.
void write_varuint(wire_out& out, std::uint32_t value) {
    // Each byte that follows takes one mark bit from the first byte, leaving 7 value bits there
    // for none and 6 for one. The loop stops when the top part fits: 300 needs one more byte, its
    // top part is 1, and the bytes are 0x80 | 1 = 0x81 and 0x2C.
    int follow = 0;
    while (follow < 4 && (value >> (8 * follow)) >= (0x80U >> follow))
        ++follow;
    const std::uint32_t marks = (0xFF00U >> follow) & 0xFFU;
    // With four bytes following, the first holds marks only, 0xF0. The special case also avoids
    // shifting a 32-bit value by 32, which is undefined; the loop's follow < 4 test does the same.
    out.put_byte(marks | (follow == 4 ? 0 : value >> (8 * follow)));
    for (int k = follow - 1; k >= 0; --k)
        out.put_byte((value >> (8 * k)) & 0xFF);
}

// The mask bits this layout accounts for in the given state. The reader passes the set to
// add_extra and the writer passes it to take_extra, so both must get it from here to agree on
// which bits are extra.
std::uint32_t sound_named(const codec_protocol& s) {
    std::uint32_t named = snd_volume | snd_attenuation;
    if (state_deltas(s))
        named |= snd_moreflags | snd_pitchadj | snd_timeofs | snd_velocity | snd_dppitch;
    if (state_extended(s) || state_deltas(s))
        named |= snd_largeentity | snd_largesound;
    return named;
}

void read_sound(wire_in& in) {
    auto mask = static_cast<std::uint32_t>(in.byte());
    const bool deltas = state_deltas(in.state);
    // The varuint continues the mask from bit 8 upward. It must be read before any field, since
    // its bits decide which fields follow.
    if (deltas && has_bit(mask, snd_moreflags))
        mask |= read_varuint([&in] { return in.byte(); }) << 8U;
    add_extra(in, mask, sound_named(in.state));
    if (has_bit(mask, snd_volume))
        in.add_byte("soundvol");
    if (has_bit(mask, snd_attenuation))
        in.add_byte("attenuation");
    // These bits have a meaning only in a state with deltas. Elsewhere a set bit takes no bytes
    // from the message, and it is left to add_extra, because sound_named omits it.
    const auto wanted = [deltas, mask](std::uint32_t bit) { return deltas && has_bit(mask, bit); };
    if (wanted(snd_pitchadj))
        in.add_byte("pitchadj");
    if (wanted(snd_timeofs))
        in.add_short("timeofs");
    if (wanted(snd_velocity)) {
        in.add_coord16("velocity_x");
        in.add_coord16("velocity_y");
        in.add_coord16("velocity_z");
    }
    if (wanted(snd_dppitch))
        in.add_short("pitch");
    const bool extended = state_extended(in.state) || deltas;
    if (extended && has_bit(mask, snd_largeentity)) {
        in.add_ushort("entity");
        in.add_byte("channel");
    } else {
        // Entity and channel share one short, the channel in the low three bits: 42 is entity 5,
        // channel 2. Entities from 4096 up set the sign bit, so a negative value is a failed read
        // only if in.bad is set too. The 0xFFFF mask removes the sign: -1 becomes 65535, which is
        // entity 8191, channel 7.
        const int w = in.shrt();
        in.add_int("entity", w < 0 && in.bad ? -1 : (w & 0xFFFF) >> 3);
        in.add_int("channel", w < 0 && in.bad ? -1 : w & 7);
    }
    if (extended && has_bit(mask, snd_largesound))
        in.add_ushort("soundnum");
    else
        in.add_byte("soundnum");
    // The origin comes last, after the fields of variable width, so one wrong mask bit above
    // shifts all three coords.
    in.add_coord("origin_x");
    in.add_coord("origin_y");
    in.add_coord("origin_z");
}

void write_sound(wire_out& out) {
    const codec_protocol& s = out.state;
    const bool deltas = state_deltas(s);
    const bool extended = state_extended(s) || deltas;
    const std::uint32_t named = sound_named(s);
    // The last argument is the range of mask bits the state can carry: all 32 with deltas, where a
    // varuint extends the first byte, and the low 8 without.
    std::uint32_t mask = take_extra(out, named, deltas ? 0xFFFFFF00U | 0xFFU : 0xFFU);
    mask |= bit_if(out, "soundvol", snd_volume) | bit_if(out, "attenuation", snd_attenuation);
    // velocity_x stands for the whole velocity: if it is present, all three parts are written
    // below, and velocity_y or velocity_z alone does not set the bit.
    if (deltas)
        mask |= bit_if(out, "pitchadj", snd_pitchadj) | bit_if(out, "timeofs", snd_timeofs) |
                bit_if(out, "velocity_x", snd_velocity) | bit_if(out, "pitch", snd_dppitch);
    const codec_field* entity = out.find("entity");
    const codec_field* channel = out.find("channel");
    // The limits are those of the packed short: 13 bits for the entity and 3 for the channel. If
    // either is exceeded, both move to the wide form, a ushort and a byte. Without the extension
    // the bit is not set here, and the packed form below asks for the values within 8191 and 7.
    const bool large_entity = (entity != nullptr && entity->integer > 8191) ||
                              (channel != nullptr && channel->integer > 7);
    const codec_field* sound = out.find("soundnum");
    const bool large_sound = sound != nullptr && sound->integer > 255;
    if (extended && large_entity)
        mask |= snd_largeentity;
    if (extended && large_sound)
        mask |= snd_largesound;
    // This must come after every other bit is settled, as it tells the reader whether a varuint
    // follows the first byte. A mask within 0xFF is sent as that byte alone.
    if (mask > 0xFFU)
        mask |= snd_moreflags;
    out.put_byte(mask & 0xFF);
    // The same test as the one that set snd_moreflags, so the mark and the extra bytes go
    // together. The low 8 bits are already out, hence the shift.
    if (mask > 0xFFU)
        write_varuint(out, mask >> 8U);
    // From here on the final mask picks the fields, in the order read_sound takes them. Changing
    // the order on one side only would misread all that follows.
    if (has_bit(mask, snd_volume))
        out.byte("soundvol");
    if (has_bit(mask, snd_attenuation))
        out.byte("attenuation");
    if (has_bit(mask, snd_pitchadj))
        out.byte("pitchadj");
    if (has_bit(mask, snd_timeofs))
        out.shrt("timeofs");
    if (has_bit(mask, snd_velocity)) {
        out.coord16("velocity_x");
        out.coord16("velocity_y");
        out.coord16("velocity_z");
    }
    if (has_bit(mask, snd_dppitch))
        out.shrt("pitch");
    if (has_bit(mask, snd_largeentity)) {
        out.ushort("entity");
        out.byte("channel");
    } else {
        // The ranges keep the two values from overlapping in the short: the largest pair, 8191 and
        // 7, gives 65535 and fills all 16 bits.
        const std::int64_t e = out.integer("entity", 0, 8191);
        const std::int64_t c = out.integer("channel", 0, 7);
        out.put_short(e << 3 | c);
    }
    if (has_bit(mask, snd_largesound))
        out.ushort("soundnum");
    else
        out.byte("soundnum");
    out.coord("origin_x");
    out.coord("origin_y");
    out.coord("origin_z");
}

// --- particles, statics, baselines, static sounds ---

void read_particle(wire_in& in) {
    // Origin and velocity alternate axis by axis: a coord, then a signed char, three times. The
    // coord's size depends on the state's form, so the velocities have no fixed offsets.
    in.add_coord("origin_x");
    in.add_char("velocity_x");
    in.add_coord("origin_y");
    in.add_char("velocity_y");
    in.add_coord("origin_z");
    in.add_char("velocity_z");
    in.add_byte("color");
    in.add_byte("count");
}
void write_particle(wire_out& out) {
    out.coord("origin_x");
    out.chr("velocity_x");
    out.coord("origin_y");
    out.chr("velocity_y");
    out.coord("origin_z");
    out.chr("velocity_z");
    out.byte("color");
    out.byte("count");
}

// Indexed by the same axis as angle_names, so the two arrays must keep the same order.
constexpr const char* origin_names[3] = {"origin_x", "origin_y", "origin_z"};
constexpr const char* angle_names[3] = {"angles_x", "angles_y", "angles_z"};

// Each axis gives its coord and then its angle, so the stream runs origin_x, angles_x, origin_y
// and so on, not three coords followed by three angles.
void read_place(wire_in& in) {
    for (int axis = 0; axis < 3; ++axis) {
        in.add_coord(origin_names[axis]);
        in.add_angle(angle_names[axis]);
    }
}
void write_place(wire_out& out) {
    for (int axis = 0; axis < 3; ++axis) {
        out.coord(origin_names[axis]);
        out.angle(angle_names[axis]);
    }
}

constexpr std::uint32_t b2_largemodel = 0x01;
constexpr std::uint32_t b2_largeframe = 0x02;
constexpr std::uint32_t b2_alpha = 0x04;
constexpr std::uint32_t b2_scale = 0x08;
// The four bits above together. read_static2_body and write_static2_body treat the other bits of
// the byte as extra, so a new bit with a field of its own must be added here too.
constexpr std::uint32_t b2_named = 0x0F;

// The body of statics and baselines; the second forms pass their bits.
void read_entity_body(wire_in& in, std::uint32_t bits) {
    // A wide bit changes the size of a field that is there anyway, while the alpha and scale bits
    // add a field. With bits 0 the model and frame take one byte each and nothing follows the
    // place.
    if (has_bit(bits, b2_largemodel))
        in.add_ushort("modelindex");
    else
        in.add_byte("modelindex");
    if (has_bit(bits, b2_largeframe))
        in.add_ushort("frame");
    else
        in.add_byte("frame");
    in.add_byte("colormap");
    in.add_byte("skin");
    read_place(in);
    if (has_bit(bits, b2_alpha))
        in.add_byte("alpha");
    if (has_bit(bits, b2_scale))
        in.add_byte("scale");
}
// The bits must be those the reader will use: 0 for the first forms, and the byte already written
// for the second ones. The widths follow the bits and not the values, so choosing wide fields is
// up to the caller.
void write_entity_body(wire_out& out, std::uint32_t bits) {
    if (has_bit(bits, b2_largemodel))
        out.ushort("modelindex");
    else
        out.byte("modelindex");
    if (has_bit(bits, b2_largeframe))
        out.ushort("frame");
    else
        out.byte("frame");
    out.byte("colormap");
    out.byte("skin");
    write_place(out);
    if (has_bit(bits, b2_alpha))
        out.byte("alpha");
    if (has_bit(bits, b2_scale))
        out.byte("scale");
}

// No bits are sent in this form, so the 0 is fixed by the message and the narrow layout is the
// only one.
void read_spawnstatic(wire_in& in) {
    read_entity_body(in, 0);
}
void write_spawnstatic(wire_out& out) {
    write_entity_body(out, 0);
}

void read_spawnbaseline(wire_in& in) {
    // The entity number comes ahead of the body, and that is the only difference from a static.
    in.add_short("entity");
    read_entity_body(in, 0);
}
void write_spawnbaseline(wire_out& out) {
    out.shrt("entity");
    write_entity_body(out, 0);
}

void read_static2_body(wire_in& in) {
    // The bits byte precedes the body and stays in force for all of it. Bits outside b2_named go
    // to add_extra and do not affect the layout.
    const auto bits = static_cast<std::uint32_t>(in.byte());
    add_extra(in, bits, b2_named);
    read_entity_body(in, bits);
}
void write_static2_body(wire_out& out) {
    std::uint32_t bits = take_extra(out, b2_named, 0xFF);
    const codec_field* model = out.find("modelindex");
    const codec_field* frame = out.find("frame");
    // The wide bits come from the values, as no field of the message names them. For example,
    // modelindex 300, frame 4 and an alpha give 0x01 | 0x04 = 0x05, while a modelindex of 255
    // still fits one byte.
    if (model != nullptr && model->integer > 255)
        bits |= b2_largemodel;
    if (frame != nullptr && frame->integer > 255)
        bits |= b2_largeframe;
    bits |= bit_if(out, "alpha", b2_alpha) | bit_if(out, "scale", b2_scale);
    // All bits must be collected before this byte goes out, and the same variable then drives the
    // body, so the two cannot differ.
    out.put_byte(bits);
    write_entity_body(out, bits);
}

void read_spawnstatic2(wire_in& in) {
    read_static2_body(in);
}
void write_spawnstatic2(wire_out& out) {
    write_static2_body(out);
}

void read_spawnbaseline2(wire_in& in) {
    // As in the first form, the entity number leads; the bits byte comes after it, not at the
    // start of the message.
    in.add_short("entity");
    read_static2_body(in);
}
void write_spawnbaseline2(wire_out& out) {
    out.shrt("entity");
    write_static2_body(out);
}

// The two messages differ only in the width of soundnum. The caller fixes it by message code, so
// no bit in the data announces it.
void read_static_sound(wire_in& in, bool large) {
    in.add_coord("origin_x");
    in.add_coord("origin_y");
    in.add_coord("origin_z");
    if (large)
        in.add_ushort("soundnum");
    else
        in.add_byte("soundnum");
    in.add_byte("soundvol");
    in.add_byte("soundatt");
}
void write_static_sound(wire_out& out, bool large) {
    out.coord("origin_x");
    out.coord("origin_y");
    out.coord("origin_z");
    if (large)
        out.ushort("soundnum");
    else
        out.byte("soundnum");
    out.byte("soundvol");
    out.byte("soundatt");
}

void read_spawnstaticsound(wire_in& in) {
    read_static_sound(in, false);
}
void write_spawnstaticsound(wire_out& out) {
    write_static_sound(out, false);
}
void read_spawnstaticsound2(wire_in& in) {
    read_static_sound(in, true);
}
void write_spawnstaticsound2(wire_out& out) {
    write_static_sound(out, true);
}

void read_localsound(wire_in& in) {
    const auto mask = static_cast<std::uint32_t>(in.byte());
    // Only the wide-sound bit has a meaning in this mask. The others are handed on as extra and
    // take no bytes here.
    add_extra(in, mask, snd_largesound);
    if (has_bit(mask, snd_largesound))
        in.add_ushort("soundnum");
    else
        in.add_byte("soundnum");
}
void write_localsound(wire_out& out) {
    std::uint32_t mask = take_extra(out, snd_largesound, 0xFF);
    const codec_field* sound = out.find("soundnum");
    // A sound number of 256 or more sets the bit and takes two bytes; up to 255, one byte is
    // enough unless take_extra already gave the bit.
    if (sound != nullptr && sound->integer > 255)
        mask |= snd_largesound;
    out.put_byte(mask);
    if (has_bit(mask, snd_largesound))
        out.ushort("soundnum");
    else
        out.byte("soundnum");
}

// --- temporary entities ---

constexpr const char* place_names[3] = {"origin_x", "origin_y", "origin_z"};
// This is the stream order of a beam: all of the start, then all of the end.
constexpr const char* beam_names[6] = {"start_x", "start_y", "start_z", "end_x", "end_y", "end_z"};
// Names of the further types' fields after their place, by letter and count.
constexpr const char* coord_names[9] = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
constexpr const char* byte_names[5] = {"b1", "b2", "b3", "b4", "b5"};

// Reader and writer both walk the type's letters through here, so their names and order cannot
// drift apart. The letters "pbc", for example, give origin_x, origin_y, origin_z, b1 and c1.
template <typename Step> void walk_te_extra(const te_extra& extra, Step&& step) {
    int coords = 0;
    int bytes = 0;
    for (const char* field = extra.fields; *field != '\0'; ++field) {
        const char letter = *field;
        if (letter == 'p') {
            // A place is passed on as three plain coords, so the callers need no case for 'p', and
            // it does not advance the count behind c1 to c9.
            for (const char* name : place_names)
                step('c', name);
        } else if (letter == 'c') {
            // Names are given out in order of appearance. The arrays set the limits: a type may
            // hold at most nine 'c' and five 'b' letters.
            step('c', coord_names[coords++]);
        } else if (letter == 'b') {
            step('b', byte_names[bytes++]);
        } else if (letter == 's') {
            step('s', "s1");
        } else if (letter == 'm') {
            step('m', "model");
        } else {
            // Any letter not matched above is taken as an entity, so a new letter needs its own
            // branch before this one.
            step('e', "entity");
        }
    }
}

void read_tent(wire_in& in) {
    const int type = in.byte();
    // The type is added before it is looked up, so a type without a layout still leaves this
    // field.
    in.add_int("type", type);
    const bool prefix = state_prefix(in.state);
    // With the prefix state the further types are tried first, so an entry found there wins over
    // te_kinds for the same number. A negative type, from a failed read, skips the lookup.
    if (const te_extra* extra =
            prefix && type >= 0 ? find_te_extra(static_cast<std::uint32_t>(type)) : nullptr;
        extra != nullptr) {
        walk_te_extra(*extra, [&in](char letter, const char* name) {
            if (letter == 'c')
                in.add_coord(name);
            else if (letter == 'b')
                in.add_byte(name);
            else if (letter == 's')
                in.add_short(name);
            else if (letter == 'm')
                in.add_string(name);
            else
                in.add_int(name, in.entity());
        });
        return;
    }
    // This check guards the index into te_kinds. A type outside the table adds no field but its
    // number.
    if (type < 0 || type >= static_cast<int>(te_count))
        return;
    const te_shape shape = te_kinds[type].shape;
    if (shape == te_shape::lightning) {
        // The entity's encoding depends on the state: the form in.entity() reads with the prefix,
        // a plain short without. write_tent makes the same choice.
        in.add_int("entity", prefix ? in.entity() : in.shrt());
        for (const char* name : beam_names)
            in.add_coord(name);
        return;
    }
    for (const char* name : place_names)
        in.add_coord(name);
    if (shape == te_shape::explosion2) {
        in.add_byte("color");
        in.add_byte("colors");
    }
}

void write_tent(wire_out& out) {
    // The type picks the layout, so it is fetched and written before all else. The branches below
    // must follow those of read_tent in the same order.
    const std::int64_t type = out.integer("type", 0, 255);
    out.put_byte(type);
    const bool prefix = state_prefix(out.state);
    if (const te_extra* extra = prefix ? find_te_extra(static_cast<std::uint32_t>(type)) : nullptr;
        extra != nullptr) {
        walk_te_extra(*extra, [&out](char letter, const char* name) {
            if (letter == 'c')
                out.coord(name);
            else if (letter == 'b')
                out.byte(name);
            else if (letter == 's')
                out.shrt(name);
            else if (letter == 'm')
                out.string(name);
            else
                out.entity(name);
        });
        return;
    }
    // Only the upper bound is tested, as the type was asked for in the range 0 to 255. Beyond the
    // table the message is the type byte alone.
    if (type >= static_cast<std::int64_t>(te_count))
        return;
    const te_shape shape = te_kinds[type].shape;
    if (shape == te_shape::lightning) {
        if (prefix)
            out.entity("entity");
        else
            out.shrt("entity");
        for (const char* name : beam_names)
            out.coord(name);
        return;
    }
    for (const char* name : place_names)
        out.coord(name);
    if (shape == te_shape::explosion2) {
        out.byte("color");
        out.byte("colors");
    }
}

} // namespace

// The layouts without bits first: their writers give back every byte of an exact read.
const codec_layout entity_layouts[] = {
    {do_svc_particle, read_particle, write_particle},
    {do_svc_spawnstatic, read_spawnstatic, write_spawnstatic},
    {do_svc_spawnbaseline, read_spawnbaseline, write_spawnbaseline},
    {do_svc_spawnstaticsound, read_spawnstaticsound, write_spawnstaticsound},
    {do_svc_spawnstaticsound2, read_spawnstaticsound2, write_spawnstaticsound2},
    {do_svc_sound, read_sound, write_sound},
    {CL_ParseTent, read_tent, write_tent},
    {do_svc_spawnbaseline2, read_spawnbaseline2, write_spawnbaseline2},
    {do_svc_spawnstatic2, read_spawnstatic2, write_spawnstatic2},
    {do_svc_localsound, read_localsound, write_localsound},
};
const std::size_t entity_layout_count = std::size(entity_layouts);
// Counts the leading rows, do_svc_particle to do_svc_spawnstaticsound2. A new layout without bits
// belongs before do_svc_sound and raises this number; a row moved across that border must change
// it too.
const std::size_t entity_plain_count = 5;
