// Decoding of the player state and view messages.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"

#include <cstdint>

namespace {

// Adds a high byte to `value` when `bit` is set in the mask.
void read_high_byte(std::uint32_t mask, std::uint32_t bit, int& value) {
    if (has_bit(mask, bit))
        value |= (MSG_ReadByte() & 0xFF) << 8;
}

// A client-data char taken as a real, unscaled.
float read_char_real() {
    return static_cast<float>(MSG_ReadChar());
}

} // namespace

// do_svc_updatestat: a stat index and its new value.
void do_svc_updatestat() {
    const int index = MSG_ReadByte();
    const int value = MSG_ReadLong();
    show("  index = %i;\n", index);
    show("  value = %i;\n", value);
}

// do_svc_setview: the entity the camera looks from.
void do_svc_setview() {
    const int entity = MSG_ReadShort();
    show("  SetView = %i;\n", entity);
}

// do_svc_setangle: the new view angle, three angles.
void do_svc_setangle() {
    const float x = MSG_ReadAngle();
    const float y = MSG_ReadAngle();
    const float z = MSG_ReadAngle();
    show("  setangle = %5.2f %5.2f %5.2f;\n", static_cast<double>(x), static_cast<double>(y),
         static_cast<double>(z));
}

/*
 * do_svc_clientdata: the mask, the optional fields it announces and the fixed tail.
 * Punch angle and velocity are read interleaved per axis but shown grouped. Under
 * 666 and 999 the high bytes after the tail are shown in the lines of their values.
 */
void do_svc_clientdata() {
    std::uint32_t mask = static_cast<std::uint16_t>(MSG_ReadShort());
    if (extended_protocol()) {
        if (has_bit(mask, su_extend1))
            mask |= MSG_ReadFlagByte(16);
        if (has_bit(mask, su_extend2))
            mask |= MSG_ReadFlagByte(24);
    }

    const float viewheight = has_bit(mask, su_viewheight) ? read_char_real() : 0.0F;
    const float idealpitch = has_bit(mask, su_idealpitch) ? read_char_real() : 0.0F;
    float punch[3] = {0.0F, 0.0F, 0.0F};
    float velocity[3] = {0.0F, 0.0F, 0.0F};
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        if (has_bit(mask, su_punch1 << axis))
            punch[axis] = read_char_real();
        if (has_bit(mask, su_velocity1 << axis))
            velocity[axis] = read_char_real();
    }
    const int items = has_bit(mask, su_items) ? MSG_ReadLong() : 0;
    int weaponframe = has_bit(mask, su_weaponframe) ? MSG_ReadByte() : 0;
    int armorvalue = has_bit(mask, su_armor) ? MSG_ReadByte() : 0;
    int weaponmodel = has_bit(mask, su_weapon) ? MSG_ReadByte() : 0;
    const int health = MSG_ReadShort();
    int currentammo = MSG_ReadByte();
    int ammo_shells = MSG_ReadByte();
    int ammo_nails = MSG_ReadByte();
    int ammo_rockets = MSG_ReadByte();
    int ammo_cells = MSG_ReadByte();
    const int weapon = MSG_ReadByte();
    // Only the extension bytes raise bits above the low 16.
    int weaponalpha = 0;
    if (mask > 0xFFFFU) {
        read_high_byte(mask, su_weapon2, weaponmodel);
        read_high_byte(mask, su_armor2, armorvalue);
        read_high_byte(mask, su_ammo2, currentammo);
        read_high_byte(mask, su_shells2, ammo_shells);
        read_high_byte(mask, su_nails2, ammo_nails);
        read_high_byte(mask, su_rockets2, ammo_rockets);
        read_high_byte(mask, su_cells2, ammo_cells);
        read_high_byte(mask, su_weaponframe2, weaponframe);
        if (has_bit(mask, su_weaponalpha))
            weaponalpha = MSG_ReadByte();
    }

    if (has_bit(mask, su_viewheight))
        show("  viewheight= %f;\n", static_cast<double>(viewheight));
    if (has_bit(mask, su_idealpitch))
        show("  idealpitch= %f;\n", static_cast<double>(idealpitch));
    if (has_bit(mask, su_punch1))
        show("  punchangle_x = %8.5f;\n", static_cast<double>(punch[0]));
    if (has_bit(mask, su_punch1 << 1U))
        show("  punchangle_y = %8.5f;\n", static_cast<double>(punch[1]));
    if (has_bit(mask, su_punch1 << 2U))
        show("  punchangle_z = %8.5f;\n", static_cast<double>(punch[2]));
    if (has_bit(mask, su_velocity1))
        show("  velocity_x = %8.5f;\n", static_cast<double>(velocity[0]));
    if (has_bit(mask, su_velocity1 << 1U))
        show("  velocity_y = %8.5f;\n", static_cast<double>(velocity[1]));
    if (has_bit(mask, su_velocity1 << 2U))
        show("  velocity_z = %8.5f;\n", static_cast<double>(velocity[2]));
    if (has_bit(mask, su_items))
        show("  items= %i;\n", items);
    if (has_bit(mask, su_weaponframe | su_weaponframe2))
        show("  weaponframe= %i;\n", weaponframe);
    if (has_bit(mask, su_armor | su_armor2))
        show("  armorvalue= %i;\n", armorvalue);
    if (has_bit(mask, su_weapon | su_weapon2))
        show("  weaponmodel= %i;\n", weaponmodel);
    show("  health = %i;\n", health);
    show("  currentammo = %i;\n", currentammo);
    show("  ammo_shells = %i;\n", ammo_shells);
    show("  ammo_nails = %i;\n", ammo_nails);
    show("  ammo_rockets = %i;\n", ammo_rockets);
    show("  ammo_cells = %i;\n", ammo_cells);
    show("  weapon = %i;\n", weapon);
    if (has_bit(mask, su_weaponalpha))
        show("  weaponalpha = %i;\n", weaponalpha);
}

/*
 * do_svc_damage: armor and blood, shown before the place of the hit is read. The
 * place is shown in whole units, truncated toward zero.
 */
void do_svc_damage() {
    const int armor = MSG_ReadByte();
    const int blood = MSG_ReadByte();
    show("  **HIT**  New Armor: %i, Amount of Blood: %i.\n", armor, blood);
    const float x = MSG_ReadCoord();
    const float y = MSG_ReadCoord();
    const float z = MSG_ReadCoord();
    show("  svc_damage occured at %i %i %i;\n", coord_int(x), coord_int(y), coord_int(z));
}
