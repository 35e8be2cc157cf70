// Layouts of the fast entity update and the client data: for each, the reader and the
// writer side by side. The update's and the client data's bits are
// those of their fields; a value above a byte sets the bit of its high byte.
#include "codec/wire.h"

#include "message/bits.h"
#include "message/decoders.h"
#include "message/protocol.h"

#include <string_view>

namespace {

// A value of a byte and, under 666 and 999, a high byte: the bit of the high byte is
// set when the value needs it.
std::int64_t wide_value(wire_out& out, const char* name, bool required) {
    // Under 15 the range handed to integer stops at 0xFF, so the tests for a value above 255 in
    // the callers matter only under 666 and 999.
    const std::int64_t high = state_extended(out.state) ? 0xFFFF : 0xFF;
    return out.integer(name, 0, high, required);
}

// --- fast update ---

constexpr std::uint32_t u_nolerp = 0x0020;
// Bit 0x8000 is left out here, so under 15 it is kept as an extra bit. The extended mask names it,
// because there it announces a third flag byte.
constexpr std::uint32_t update_named15 = 0x7FFFU;
constexpr std::uint32_t update_named_extended =
    0xFFFFU | u_alpha | u_frame2 | u_model2 | u_lerpfinish | u_scale | u_extend2;

// Reader and writer both take their mask from here, so they agree on which bits belong to fields
// and which are passed on as extra bits.
std::uint32_t update_named(const codec_protocol& s) {
    return state_extended(s) ? update_named_extended : update_named15;
}

constexpr const char* origin_names[3] = {"origin_x", "origin_y", "origin_z"};
constexpr const char* angle_names[3] = {"angles_x", "angles_y", "angles_z"};
constexpr std::uint32_t origin_bits[3] = {u_origin1, u_origin2, u_origin3};
constexpr std::uint32_t angle_bits[3] = {u_angle1, u_angle2, u_angle3};

} // namespace

// Rebuilds the flags from the command and up to three more bytes, adds a field for each announced
// value, then works out which flags write_fast_update would pick for those fields. The update is
// canonical only if the two sets are equal.
void read_fast_update(wire_in& in, int command) {
    std::uint32_t flags = static_cast<std::uint32_t>(command) & 0x7FU;
    const bool extended = state_extended(in.state);
    if (has_bit(flags, u_morebits))
        flags |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 8U;
    // The nesting matters: u_extend2 arrives in the byte that u_extend1 announces, so it can't be
    // tested earlier. Under 15 neither byte exists, even when 0x8000 is set.
    if (extended && has_bit(flags, u_extend1)) {
        flags |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 16U;
        if (has_bit(flags, u_extend2))
            flags |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 24U;
    }
    add_extra(in, flags, update_named(in.state));
    if (has_bit(flags, u_nolerp))
        in.add_flag("nolerp");
    // The number of fields added before this point varies with the flags, so the position is
    // remembered. An index also stays valid while later fields are appended, which a reference
    // might not.
    const std::size_t entity_at = in.out.fields.size();
    in.add_int("entity", has_bit(flags, u_longentity) ? in.shrt() : in.byte());
    // With u_model2 alone there is no low byte and the value starts at 0. The field is still
    // added, so that the high byte read further down has a place to go.
    const int model = has_bit(flags, u_model) ? in.byte() : 0;
    const std::size_t model_at = in.out.fields.size();
    if (has_bit(flags, u_model | u_model2))
        in.add_int("modelindex", model);
    const int frame = has_bit(flags, u_frame) ? in.byte() : 0;
    const std::size_t frame_at = in.out.fields.size();
    if (has_bit(flags, u_frame | u_frame2))
        in.add_int("frame", frame);
    if (has_bit(flags, u_colormap))
        in.add_byte("colormap");
    if (has_bit(flags, u_skin))
        in.add_byte("skin");
    if (has_bit(flags, u_effects))
        in.add_byte("effects");
    for (int axis = 0; axis < 3; ++axis) {
        if (has_bit(flags, origin_bits[axis]))
            in.add_coord(origin_names[axis]);
        if (has_bit(flags, angle_bits[axis]))
            in.add_angle(angle_names[axis]);
    }
    if (extended && flags > u_protocol15_bits) {
        if (has_bit(flags, u_alpha))
            in.add_byte("alpha");
        if (has_bit(flags, u_scale))
            in.add_byte("scale");
        // High bytes come long after the low ones and in the other order, frame before model. A
        // frame of 300 arrives as 44 first, then as 1 here: 44 | 1 << 8 = 300.
        if (has_bit(flags, u_frame2))
            in.out.fields[frame_at].integer |= (in.byte() & 0xFF) << 8;
        if (has_bit(flags, u_model2))
            in.out.fields[model_at].integer |= (in.byte() & 0xFF) << 8;
        if (has_bit(flags, u_lerpfinish))
            in.add_byte("lerpfinish");
    }
    // The bits the writer would choose for these fields; coords of eighths and floats
    // encode back exactly (the other forms are checked by writing).
    constexpr std::uint32_t chosen =
        u_morebits | u_longentity | u_model | u_model2 | u_frame | u_frame2 | u_extend1 | u_extend2;
    // Keeps the bits that stand for a field or an extra bit as they came, and drops those the
    // writer derives from values. The steps below derive them again by the writer's rules.
    std::uint32_t bits = flags & ~chosen;
    if (!extended)
        bits |= flags & u_extend1; // carries nothing under 15: an extra bit
    // A long entity of 200 would be written as a byte, so u_longentity stays clear here and the
    // update is not canonical.
    const std::int64_t entity = in.out.fields[entity_at].integer;
    if (entity < 0 || entity > 255)
        bits |= u_longentity;
    // A high byte of 0 makes the sets differ: model 5 sent with both bits yields u_model alone. So
    // does u_model2 sent without u_model, since the writer sets u_model for any model field.
    if (has_bit(flags, u_model | u_model2))
        bits |= in.out.fields[model_at].integer > 255 ? u_model | u_model2 : u_model;
    if (has_bit(flags, u_frame | u_frame2))
        bits |= in.out.fields[frame_at].integer > 255 ? u_frame | u_frame2 : u_frame;
    // A bit in the fourth byte also exceeds the two limits below, so 0x01000000 brings in
    // u_extend2, u_extend1 and u_morebits together.
    if (extended && bits > 0xFFFFFFU)
        bits |= u_extend2;
    if (extended && bits > 0xFFFFU)
        bits |= u_extend1;
    if (bits > 0x7FU)
        bits |= u_morebits;
    // The coord form counts even when the update carries no coords, so under the other forms
    // canonical is false for every fast update.
    const coord_form form = coord_form_of(in.state);
    in.canonical = bits == flags && (form == coord_form::short8 || form == coord_form::float32);
}

// Settles all flags first, from extra bits, present fields and value sizes, because the flag bytes
// precede the payload. The payload then has to follow the exact order of read_fast_update.
void write_fast_update(wire_out& out) {
    const bool extended = state_extended(out.state);
    std::uint32_t flags = take_extra(out, update_named(out.state), extended ? 0xFFFFFFFF : 0xFFFF);
    // The presence of a field is what sets its bit. The bits for high bytes, the long entity and
    // further flag bytes are not set this way but follow from values below.
    const auto bit = [&out, &flags](const char* name, std::uint32_t b) {
        if (out.has(name))
            flags |= b;
    };
    bit("nolerp", u_nolerp);
    bit("modelindex", u_model);
    bit("frame", u_frame);
    bit("colormap", u_colormap);
    bit("skin", u_skin);
    bit("effects", u_effects);
    for (int axis = 0; axis < 3; ++axis) {
        bit(origin_names[axis], origin_bits[axis]);
        bit(angle_names[axis], angle_bits[axis]);
    }
    bit("alpha", u_alpha);
    bit("scale", u_scale);
    bit("lerpfinish", u_lerpfinish);
    // The range is that of a signed short. Whatever doesn't fit an unsigned byte takes the long
    // form: 255 goes out as one byte, 256 and -1 as two.
    const std::int64_t entity = out.integer("entity", -32768, 32767);
    if (entity < 0 || entity > 255)
        flags |= u_longentity;
    // Both values are fetched before any byte is put, since they decide u_model2 and u_frame2. An
    // absent field counts as 0 and so never asks for a high byte.
    const std::int64_t model = out.has("modelindex") ? wide_value(out, "modelindex", true) : 0;
    const std::int64_t frame = out.has("frame") ? wide_value(out, "frame", true) : 0;
    if (model > 255)
        flags |= u_model2;
    if (frame > 255)
        flags |= u_frame2;
    if (extended && flags > 0xFFFFFFU)
        flags |= u_extend2;
    if (extended && flags > 0xFFFFU)
        flags |= u_extend1;
    if (flags > 0x7FU)
        flags |= u_morebits;
    // Fields such as alpha or scale may have set bits up here. Under 15 no flag byte could carry
    // them, so the message is refused.
    if (!extended && flags > 0xFFFFU)
        out.fail("", "protocol 15 has no update bits above 0xFFFF");
    // Bit 0x80 marks a fast update, which leaves seven bits for flags; the reader masks it off
    // again. Flags of 0x0421 give 0xA1 here and 0x04 as the next byte.
    out.put_byte(0x80 | (flags & 0x7F));
    if (has_bit(flags, u_morebits))
        out.put_byte((flags >> 8U) & 0xFF);
    // Under 15 the bit 0x8000 is an extra bit that announces nothing.
    if (extended && has_bit(flags, u_extend1))
        out.put_byte((flags >> 16U) & 0xFF);
    if (extended && has_bit(flags, u_extend2))
        out.put_byte(flags >> 24U);
    // This field is nothing but its flag bit, so it is taken without putting any bytes.
    out.take("nolerp");
    if (has_bit(flags, u_longentity))
        out.put_short(entity);
    else
        out.put_byte(entity);
    if (has_bit(flags, u_model))
        out.put_byte(model & 0xFF);
    if (has_bit(flags, u_frame))
        out.put_byte(frame & 0xFF);
    if (has_bit(flags, u_colormap))
        out.byte("colormap");
    if (has_bit(flags, u_skin))
        out.byte("skin");
    if (has_bit(flags, u_effects))
        out.byte("effects");
    for (int axis = 0; axis < 3; ++axis) {
        if (has_bit(flags, origin_bits[axis]))
            out.coord(origin_names[axis]);
        if (has_bit(flags, angle_bits[axis]))
            out.angle(angle_names[axis]);
    }
    if (has_bit(flags, u_alpha))
        out.byte("alpha");
    if (has_bit(flags, u_scale))
        out.byte("scale");
    // Frame before model, as the reader expects, although their low bytes went out model first.
    if (has_bit(flags, u_frame2))
        out.put_byte(frame >> 8);
    if (has_bit(flags, u_model2))
        out.put_byte(model >> 8);
    if (has_bit(flags, u_lerpfinish))
        out.byte("lerpfinish");
}

namespace {

// --- client data ---

constexpr std::uint32_t su_inwater = 0x0800;
constexpr std::uint32_t su_onground = 0x0400;
// Both masks leave out 0x0100, which therefore travels as an extra bit. The mask for 15 also
// leaves out 0x8000, and the extended one adds bits 16 to 25.
constexpr std::uint32_t client_named15 = 0x7EFFU;
constexpr std::uint32_t client_named_extended = 0xFEFFU | 0x03FF0000U;

// The values with a high byte under 666 and 999, in the order of the high bytes.
struct client_value {
    // Also the key by which write_clientdata looks up a value, so it must match the field name in
    // tail_names.
    const char* name;
    std::uint32_t low;  // the bit of the low byte, 0 for a value always present
    std::uint32_t high; // the bit of the high byte
};
// The row order is the wire order of the high bytes. The index tables high_order and high_of in
// read_clientdata depend on it and must change along with it.
constexpr client_value client_values[] = {
    {"weaponmodel", su_weapon, su_weapon2}, {"armorvalue", su_armor, su_armor2},
    {"currentammo", 0, su_ammo2},           {"ammo_shells", 0, su_shells2},
    {"ammo_nails", 0, su_nails2},           {"ammo_rockets", 0, su_rockets2},
    {"ammo_cells", 0, su_cells2},           {"weaponframe", su_weaponframe, su_weaponframe2},
};

// The order of the fields in the payload after the items.
constexpr const char* tail_names[] = {"weaponframe", "armorvalue",  "weaponmodel", "health",
                                      "currentammo", "ammo_shells", "ammo_nails",  "ammo_rockets",
                                      "ammo_cells",  "weapon"};

constexpr const char* punch_names[3] = {"punchangle_x", "punchangle_y", "punchangle_z"};
constexpr const char* velocity_names[3] = {"velocity_x", "velocity_y", "velocity_z"};

// Reads the mask, the optional fields and the tail, then compares the mask with the one
// write_clientdata would choose for the same values.
void read_clientdata(wire_in& in) {
    // The cast keeps a short with its top bit set from being sign-extended: 0x8001 would otherwise
    // become 0xFFFF8001 and switch on every high bit.
    std::uint32_t mask = static_cast<std::uint16_t>(in.shrt());
    const bool extended = state_extended(in.state);
    if (extended) {
        if (has_bit(mask, su_extend1))
            mask |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 16U;
        // Tested only after the previous byte is merged, because su_extend2 lies in that byte.
        if (has_bit(mask, su_extend2))
            mask |= (static_cast<std::uint32_t>(in.byte()) & 0xFFU) << 24U;
    }
    add_extra(in, mask, extended ? client_named_extended : client_named15);
    if (has_bit(mask, su_onground))
        in.add_flag("onground");
    if (has_bit(mask, su_inwater))
        in.add_flag("inwater");
    if (has_bit(mask, su_viewheight))
        in.add_char("viewheight");
    if (has_bit(mask, su_idealpitch))
        in.add_char("idealpitch");
    // Punch and velocity alternate by axis: punch x, velocity x, punch y and so on. The shifts
    // rely on each group having its three bits side by side.
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        if (has_bit(mask, su_punch1 << axis))
            in.add_char(punch_names[axis]);
        if (has_bit(mask, su_velocity1 << axis))
            in.add_char(velocity_names[axis]);
    }
    if (has_bit(mask, su_items))
        in.add_long("items");
    // The tail's values, then their high bytes, are read before their fields are added.
    constexpr std::uint32_t low_bits[3] = {su_weaponframe, su_armor, su_weapon};
    constexpr std::uint32_t high_bits[3] = {su_weaponframe2, su_armor2, su_weapon2};
    std::int64_t values[std::size(tail_names)] = {};
    bool present[std::size(tail_names)] = {};
    // The first three tail values depend on a bit; the rest are always sent. Index 3, health, is a
    // short and the others are bytes. A value with only its high bit set counts as present and
    // starts at 0.
    for (std::size_t k = 0; k < std::size(tail_names); ++k) {
        if (k < 3) {
            present[k] = has_bit(mask, low_bits[k] | high_bits[k]);
            values[k] = has_bit(mask, low_bits[k]) ? in.byte() : 0;
        } else {
            present[k] = true;
            values[k] = k == 3 ? in.shrt() : in.byte();
        }
    }
    bool alpha = false;
    int weaponalpha = 0;
    if (mask > 0xFFFFU) {
        // The order of the high bytes, as indices of tail_names.
        constexpr std::size_t high_order[] = {2, 1, 4, 5, 6, 7, 8, 0};
        // n walks client_values in wire order and high_order turns it into a tail index. For
        // currentammo, n is 2 and the index 4: a low byte of 44 and a high byte of 1 give 300.
        for (std::size_t n = 0; n < std::size(client_values); ++n)
            if (has_bit(mask, client_values[n].high))
                values[high_order[n]] |= (in.byte() & 0xFF) << 8;
        alpha = has_bit(mask, su_weaponalpha);
        if (alpha)
            weaponalpha = in.byte();
    }
    // Fields are added only now, in tail order, with their values complete. The optional
    // weaponalpha comes last, as it does on the wire.
    for (std::size_t k = 0; k < std::size(tail_names); ++k)
        if (present[k])
            in.add_int(tail_names[k], values[k]);
    if (alpha)
        in.add_int("weaponalpha", weaponalpha);
    // The mask its writer chooses: the bits of the fields, a high byte's bit for each
    // value above a byte, the extension bytes those need; the values are exact.
    constexpr std::uint32_t chosen_bits =
        su_extend1 | su_extend2 | su_weaponframe | su_armor | su_weapon | su_weapon2 | su_armor2 |
        su_ammo2 | su_shells2 | su_nails2 | su_rockets2 | su_cells2 | su_weaponframe2;
    std::uint32_t chosen = mask & ~chosen_bits;
    if (!extended)
        chosen |= mask & su_extend1; // carries nothing under 15: an extra bit
    // The inverse of high_order: it turns a tail index into a row, for example 4 into 2 for
    // currentammo. The zeros at 3 and 9 are fillers for health and weapon, which have no row and
    // are skipped below.
    constexpr std::size_t high_of[] = {7, 1, 0, 0, 2, 3, 4, 5, 6, 0}; // client_values
    for (std::size_t k = 0; k < std::size(tail_names); ++k) {
        if (!present[k] || k == 3 || k == 9)
            continue;
        // Set for any present value, even one that came with its high bit alone. Such a mask then
        // differs from the chosen one and the message is not canonical.
        if (k < 3)
            chosen |= low_bits[k];
        if (values[k] > 255)
            chosen |= client_values[high_of[k]].high;
    }
    if (extended && chosen > 0xFFFFFFU)
        chosen |= su_extend2;
    if (extended && chosen > 0xFFFFU)
        chosen |= su_extend1;
    in.canonical = chosen == mask;
}

// Completes the mask from extra bits, present fields and value sizes before putting it, then
// writes the payload in the order read_clientdata reads it.
void write_clientdata(wire_out& out) {
    const bool extended = state_extended(out.state);
    const std::uint32_t named = extended ? client_named_extended : client_named15;
    std::uint32_t mask = take_extra(out, named, extended ? 0xFFFFFFFF : 0xFFFF);
    const auto bit = [&out, &mask](const char* name, std::uint32_t b) {
        if (out.has(name))
            mask |= b;
    };
    bit("onground", su_onground);
    bit("inwater", su_inwater);
    bit("viewheight", su_viewheight);
    bit("idealpitch", su_idealpitch);
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        bit(punch_names[axis], su_punch1 << axis);
        bit(velocity_names[axis], su_velocity1 << axis);
    }
    bit("items", su_items);
    bit("weaponalpha", su_weaponalpha);
    std::int64_t values[std::size(client_values)] = {};
    for (std::size_t k = 0; k < std::size(client_values); ++k) {
        const client_value& v = client_values[k];
        // An optional value that is absent keeps 0 and sets no bit. Rows without a low bit go on
        // regardless, because their byte is always part of the payload.
        if (v.low != 0 && !out.has(v.name))
            continue;
        values[k] = wide_value(out, v.name, true);
        if (v.low != 0)
            mask |= v.low;
        if (values[k] > 255)
            mask |= v.high;
    }
    if (mask > 0xFFFFFFU)
        mask |= su_extend2;
    if (mask > 0xFFFFU)
        mask |= su_extend1;
    out.put_short(mask & 0xFFFF);
    if (has_bit(mask, su_extend1) && extended)
        out.put_byte((mask >> 16U) & 0xFF);
    if (has_bit(mask, su_extend2) && extended)
        out.put_byte(mask >> 24U);
    out.take("onground");
    out.take("inwater");
    if (has_bit(mask, su_viewheight))
        out.chr("viewheight");
    if (has_bit(mask, su_idealpitch))
        out.chr("idealpitch");
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        if (has_bit(mask, su_punch1 << axis))
            out.chr(punch_names[axis]);
        if (has_bit(mask, su_velocity1 << axis))
            out.chr(velocity_names[axis]);
    }
    if (has_bit(mask, su_items))
        out.lng("items");
    // Looks values up by name because the low bytes follow the tail's order, not the table's:
    // weaponframe is the last row but goes out first.
    const auto value_of = [&values](std::string_view name) {
        for (std::size_t k = 0; k < std::size(client_values); ++k)
            if (name == client_values[k].name)
                return values[k];
        return std::int64_t{0};
    };
    if (has_bit(mask, su_weaponframe))
        out.put_byte(value_of("weaponframe") & 0xFF);
    if (has_bit(mask, su_armor))
        out.put_byte(value_of("armorvalue") & 0xFF);
    if (has_bit(mask, su_weapon))
        out.put_byte(value_of("weaponmodel") & 0xFF);
    // Health has no row in the table: it is a whole short and never has a separate high byte.
    out.shrt("health");
    for (const char* name :
         {"currentammo", "ammo_shells", "ammo_nails", "ammo_rockets", "ammo_cells"})
        out.put_byte(value_of(name) & 0xFF);
    out.byte("weapon");
    if (mask <= 0xFFFFU)
        return;
    // Here the table's own order is the right one. An ammo value of 300 put 44 in the tail and
    // puts 1 now.
    for (std::size_t k = 0; k < std::size(client_values); ++k)
        if (has_bit(mask, client_values[k].high))
            out.put_byte(values[k] >> 8);
    if (has_bit(mask, su_weaponalpha))
        out.byte("weaponalpha");
}

} // namespace

// The fast update has no entry here; its reader also needs the command, whose low bits are flags.
const codec_layout player_layouts[] = {
    {do_svc_clientdata, read_clientdata, write_clientdata},
};
const std::size_t player_layout_count = std::size(player_layouts);
