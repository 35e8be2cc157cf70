// Decoding of the player state and view messages.
#include "message/decoders.h"

#include "message/reader.h"

#include <cstdint>

namespace {

// Bits of the client-data mask: which optional fields follow it. Bits 0x0100,
// 0x0400, 0x0800 and 0x8000 announce nothing.
constexpr std::uint32_t su_viewheight = 0x0001;
constexpr std::uint32_t su_idealpitch = 0x0002;
constexpr std::uint32_t su_punch1 = 0x0004;    // y and z use the next two bits
constexpr std::uint32_t su_velocity1 = 0x0020; // y and z use the next two bits
constexpr std::uint32_t su_items = 0x0200;
constexpr std::uint32_t su_weaponframe = 0x1000;
constexpr std::uint32_t su_armor = 0x2000;
constexpr std::uint32_t su_weapon = 0x4000;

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
 * Punch angle and velocity are read interleaved per axis but shown grouped.
 */
void do_svc_clientdata() {
    const std::uint32_t mask = static_cast<std::uint16_t>(MSG_ReadShort());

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
    const int weaponframe = has_bit(mask, su_weaponframe) ? MSG_ReadByte() : 0;
    const int armorvalue = has_bit(mask, su_armor) ? MSG_ReadByte() : 0;
    const int weaponmodel = has_bit(mask, su_weapon) ? MSG_ReadByte() : 0;
    const int health = MSG_ReadShort();
    const int currentammo = MSG_ReadByte();
    const int ammo_shells = MSG_ReadByte();
    const int ammo_nails = MSG_ReadByte();
    const int ammo_rockets = MSG_ReadByte();
    const int ammo_cells = MSG_ReadByte();
    const int weapon = MSG_ReadByte();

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
    if (has_bit(mask, su_weaponframe))
        show("  weaponframe= %i;\n", weaponframe);
    if (has_bit(mask, su_armor))
        show("  armorvalue= %i;\n", armorvalue);
    if (has_bit(mask, su_weapon))
        show("  weaponmodel= %i;\n", weaponmodel);
    show("  health = %i;\n", health);
    show("  currentammo = %i;\n", currentammo);
    show("  ammo_shells = %i;\n", ammo_shells);
    show("  ammo_nails = %i;\n", ammo_nails);
    show("  ammo_rockets = %i;\n", ammo_rockets);
    show("  ammo_cells = %i;\n", ammo_cells);
    show("  weapon = %i;\n", weapon);
}

/*
 * do_svc_damage: armor and blood, shown before the place of the hit is read. The
 * place is shown in whole units, truncated toward zero; coords lie within +-4096,
 * so the conversion to int is always defined.
 */
void do_svc_damage() {
    const int armor = MSG_ReadByte();
    const int blood = MSG_ReadByte();
    show("  **HIT**  New Armor: %i, Amount of Blood: %i.\n", armor, blood);
    const float x = MSG_ReadCoord();
    const float y = MSG_ReadCoord();
    const float z = MSG_ReadCoord();
    show("  svc_damage occured at %i %i %i;\n", static_cast<int>(x), static_cast<int>(y),
         static_cast<int>(z));
}
