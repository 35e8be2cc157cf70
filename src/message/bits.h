// Flag bits of the messages whose fields a bit mask announces: fast entity updates,
// client data and sounds. The decoders and the quiet walk both read them from here.
#pragma once

#include <cstdint>

// True when `bit` is set in a message's flag or mask bits.
inline bool has_bit(std::uint32_t mask, std::uint32_t bit) {
    return (mask & bit) != 0;
}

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

// Sound mask under replacement deltas: MOREFLAGS brings a number of further flag
// bits (shifted up by 8), and these bits bring fields of their own.
inline constexpr std::uint32_t snd_moreflags = 0x04;
inline constexpr std::uint32_t snd_dppitch = 0x20;
inline constexpr std::uint32_t snd_timeofs = 0x40;
inline constexpr std::uint32_t snd_pitchadj = 0x80;
inline constexpr std::uint32_t snd_velocity = 0x100;

// The two extension masks of a server info's prefix: the bits that change layouts.
inline constexpr std::uint32_t pext1_csqc = 0x40000000;
inline constexpr std::uint32_t pext2_voicechat = 0x02;
inline constexpr std::uint32_t pext2_replacementdeltas = 0x08;
inline constexpr std::uint32_t pext2_predinfo = 0x20;
inline constexpr std::uint32_t pext2_newsizeencoding = 0x40;
// The bits that the engines recording such demos accept; any other stops them.
inline constexpr std::uint32_t pext1_accepted = 0x40060200;
inline constexpr std::uint32_t pext2_accepted = 0xFF;

// Entity delta of the replacement-delta stream (codes 86, 66 and 21). The bits come
// in up to four bytes; each of the extension bits announces the next byte.
inline constexpr std::uint32_t ue_frame = 0x00000001;
inline constexpr std::uint32_t ue_originxy = 0x00000002;
inline constexpr std::uint32_t ue_originz = 0x00000004;
inline constexpr std::uint32_t ue_anglesxz = 0x00000008;
inline constexpr std::uint32_t ue_anglesy = 0x00000010;
inline constexpr std::uint32_t ue_effects = 0x00000020;
inline constexpr std::uint32_t ue_predinfo = 0x00000040;
inline constexpr std::uint32_t ue_extend1 = 0x00000080;
inline constexpr std::uint32_t ue_reset = 0x00000100; // start from the baseline; no field
inline constexpr std::uint32_t ue_16bit = 0x00000200;
inline constexpr std::uint32_t ue_model = 0x00000400;
inline constexpr std::uint32_t ue_skin = 0x00000800;
inline constexpr std::uint32_t ue_colormap = 0x00001000;
inline constexpr std::uint32_t ue_solid = 0x00002000;
inline constexpr std::uint32_t ue_flags = 0x00004000;
inline constexpr std::uint32_t ue_extend2 = 0x00008000;
inline constexpr std::uint32_t ue_alpha = 0x00010000;
inline constexpr std::uint32_t ue_scale = 0x00020000;
inline constexpr std::uint32_t ue_bonedata = 0x00040000;
inline constexpr std::uint32_t ue_drawflags = 0x00080000;
inline constexpr std::uint32_t ue_taginfo = 0x00100000;
inline constexpr std::uint32_t ue_light = 0x00200000;
inline constexpr std::uint32_t ue_traileffect = 0x00400000;
inline constexpr std::uint32_t ue_extend3 = 0x00800000;
inline constexpr std::uint32_t ue_colormod = 0x01000000;
inline constexpr std::uint32_t ue_glow = 0x02000000;
inline constexpr std::uint32_t ue_fatness = 0x04000000;
inline constexpr std::uint32_t ue_modelindex2 = 0x08000000;
inline constexpr std::uint32_t ue_gravitydir = 0x10000000;
inline constexpr std::uint32_t ue_effects2 = 0x20000000;
inline constexpr std::uint32_t ue_thinkinterval = 0x40000000;
inline constexpr std::uint32_t ue_unused = 0x80000000;

// The prediction fields that the delta's predinfo byte announces.
inline constexpr std::uint32_t up_forward = 0x01;
inline constexpr std::uint32_t up_side = 0x02;
inline constexpr std::uint32_t up_up = 0x04;
inline constexpr std::uint32_t up_movetype = 0x08;
inline constexpr std::uint32_t up_velocityxy = 0x10;
inline constexpr std::uint32_t up_velocityz = 0x20;
inline constexpr std::uint32_t up_msec = 0x40;
inline constexpr std::uint32_t up_viewangle = 0x80; // the weapon frame without PREDINFO

// The two magic numbers of an extension prefix, each followed by its mask: "FTEX"
// for pext1, "FTE2" for pext2.
inline constexpr std::int32_t prefix_ftex = 0x58455446;
inline constexpr std::int32_t prefix_fte2 = 0x32455446;

// Solid-size codes of an entity delta under NEWSIZEENCODING: 0 to 3 carry nothing,
// these two a value; any other no engine reads.
inline constexpr int solid_short = 16;
inline constexpr int solid_long = 32;
inline constexpr int solid_plain_last = 3;

// The entity word of codes 86 and 58: 0x8000 removes, 0x4000 brings a third byte.
inline constexpr int word_remove = 0x8000;
inline constexpr int word_more = 0x4000;
inline constexpr int word_number = 0x3FFF;
