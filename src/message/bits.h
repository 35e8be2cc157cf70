// Flag bits of the messages whose fields a bit mask announces: fast entity updates,
// client data and sounds. The decoders and the quiet walk both read them from here.
#pragma once

#include <cstdint>

// Fast entity update. The low byte comes from the command byte, the high byte from
// the second flag byte that follows it when u_morebits is set.
inline constexpr std::uint32_t u_morebits = 0x0001;
inline constexpr std::uint32_t u_origin1 = 0x0002;
inline constexpr std::uint32_t u_origin2 = 0x0004;
inline constexpr std::uint32_t u_origin3 = 0x0008;
inline constexpr std::uint32_t u_angle2 = 0x0010;
inline constexpr std::uint32_t u_frame = 0x0040;
inline constexpr std::uint32_t u_angle1 = 0x0100;
inline constexpr std::uint32_t u_angle3 = 0x0200;
inline constexpr std::uint32_t u_model = 0x0400;
inline constexpr std::uint32_t u_colormap = 0x0800;
inline constexpr std::uint32_t u_skin = 0x1000;
inline constexpr std::uint32_t u_effects = 0x2000;
inline constexpr std::uint32_t u_longentity = 0x4000;
// Protocols 666 and 999 only: two more flag bytes and the fields they announce.
inline constexpr std::uint32_t u_extend1 = 0x00008000;
inline constexpr std::uint32_t u_alpha = 0x00010000;
inline constexpr std::uint32_t u_frame2 = 0x00020000;
inline constexpr std::uint32_t u_model2 = 0x00040000;
inline constexpr std::uint32_t u_lerpfinish = 0x00080000;
inline constexpr std::uint32_t u_scale = 0x00100000;
inline constexpr std::uint32_t u_extend2 = 0x00800000;
// Only the extension bytes raise bits above these.
inline constexpr std::uint32_t u_protocol15_bits = 0xFFFF;

// Client data mask: which optional fields follow it. Bits 0x0100, 0x0400, 0x0800
// and 0x8000 announce nothing under protocol 15.
inline constexpr std::uint32_t su_viewheight = 0x0001;
inline constexpr std::uint32_t su_idealpitch = 0x0002;
inline constexpr std::uint32_t su_punch1 = 0x0004;    // y and z use the next two bits
inline constexpr std::uint32_t su_velocity1 = 0x0020; // y and z use the next two bits
inline constexpr std::uint32_t su_items = 0x0200;
inline constexpr std::uint32_t su_weaponframe = 0x1000;
inline constexpr std::uint32_t su_armor = 0x2000;
inline constexpr std::uint32_t su_weapon = 0x4000;
// Protocols 666 and 999 only: two more mask bytes, and the high bytes they announce,
// read after the fixed tail in this order. 0x00800000 is the second mask byte.
inline constexpr std::uint32_t su_extend1 = 0x00008000;
inline constexpr std::uint32_t su_weapon2 = 0x00010000;
inline constexpr std::uint32_t su_armor2 = 0x00020000;
inline constexpr std::uint32_t su_ammo2 = 0x00040000;
inline constexpr std::uint32_t su_shells2 = 0x00080000;
inline constexpr std::uint32_t su_nails2 = 0x00100000;
inline constexpr std::uint32_t su_rockets2 = 0x00200000;
inline constexpr std::uint32_t su_cells2 = 0x00400000;
inline constexpr std::uint32_t su_extend2 = 0x00800000;
inline constexpr std::uint32_t su_weaponframe2 = 0x01000000;
inline constexpr std::uint32_t su_weaponalpha = 0x02000000;

// Sound mask: which optional bytes follow it. The other bits are ignored.
inline constexpr std::uint32_t snd_volume = 0x01;
inline constexpr std::uint32_t snd_attenuation = 0x02;
// Protocols 666 and 999 only: entity and channel apart, and a two-byte sound number.
inline constexpr std::uint32_t snd_largeentity = 0x08;
inline constexpr std::uint32_t snd_largesound = 0x10;
