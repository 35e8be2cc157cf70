// The prediction fields of an entity delta (its PREDINFO bit): the predbits byte and
// the fields it announces, reader and writer side by side.
#include "codec/wire.h"

#include "message/bits.h"

#include <initializer_list>

// Here bits are those of the enclosing entity delta. They are needed because the delta, not the
// predbits byte, tells which view angles follow.
void read_predinfo(wire_in& in, std::uint32_t bits) {
    const auto pred = static_cast<std::uint32_t>(in.byte());
    // Added even when the predbits byte is 0, so an empty block still leaves a field behind.
    in.add_flag("predinfo");
    if (has_bit(pred, up_forward))
        in.add_short("forward");
    if (has_bit(pred, up_side))
        in.add_short("side");
    if (has_bit(pred, up_up))
        in.add_short("up");
    if (has_bit(pred, up_movetype))
        in.add_byte("movetype");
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
    // The up_viewangle bit has two meanings: with this state it announces view angles, without it
    // a weaponframe byte.
    if (state_predinfo(in.state)) {
        if (!has_bit(bits, ue_anglesxz | ue_anglesy))
            in.stop = true; // a bit with nothing behind it: kept as bytes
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
    // A negative result would pass the second test too, since -1 & 0x80 is 0x80, so it is ruled
    // out first.
    if (weaponframe >= 0 && (weaponframe & 0x80) != 0)
        in.add_byte("weaponframe_more");
}

// Must be given the same delta bits that the reader will see, as they select the angles written.
void write_predinfo(wire_out& out, std::uint32_t bits) {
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
    // One bit covers both axes, so either field sets it and both are then written.
    bit("velocity_x", up_velocityxy);
    bit("velocity_y", up_velocityxy);
    bit("velocity_z", up_velocityz);
    bit("msec", up_msec);
    // Any of the four names sets the bit; the protocol state alone decides which layout is written
    // behind it.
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
        if (has_bit(bits, ue_anglesxz)) {
            out.shrt("viewangle_x");
            out.shrt("viewangle_z");
        }
        if (has_bit(bits, ue_anglesy))
            out.shrt("viewangle_y");
        return;
    }
    const std::int64_t weaponframe = out.integer("weaponframe", 0, 255);
    out.put_byte(weaponframe);
    // A weaponframe of 0x85 is followed by a second byte, one of 0x05 is not.
    if ((weaponframe & 0x80) != 0)
        out.byte("weaponframe_more");
}
