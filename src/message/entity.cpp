// Decoding of fast entity updates.
#include "message/decoders.h"

#include "message/reader.h"

#include <cstdint>

namespace {

// Flag bits of a fast update. The low byte comes from the command byte, the high
// byte from the second flag byte that follows it when more_bits is set.
constexpr std::uint32_t more_bits = 0x0001;
constexpr std::uint32_t origin1_bit = 0x0002;
constexpr std::uint32_t origin2_bit = 0x0004;
constexpr std::uint32_t origin3_bit = 0x0008;
constexpr std::uint32_t angle2_bit = 0x0010;
constexpr std::uint32_t frame_bit = 0x0040;
constexpr std::uint32_t angle1_bit = 0x0100;
constexpr std::uint32_t angle3_bit = 0x0200;
constexpr std::uint32_t model_bit = 0x0400;
constexpr std::uint32_t colormap_bit = 0x0800;
constexpr std::uint32_t skin_bit = 0x1000;
constexpr std::uint32_t effects_bit = 0x2000;
constexpr std::uint32_t longentity_bit = 0x4000;
// Protocols 666 and 999 only: two more flag bytes and the fields they announce.
constexpr std::uint32_t extend1_bit = 0x00008000;
constexpr std::uint32_t alpha_bit = 0x00010000;
constexpr std::uint32_t frame2_bit = 0x00020000;
constexpr std::uint32_t model2_bit = 0x00040000;
constexpr std::uint32_t lerpfinish_bit = 0x00080000;
constexpr std::uint32_t scale_bit = 0x00100000;
constexpr std::uint32_t extend2_bit = 0x00800000;
// Only the extension bytes raise bits above these.
constexpr std::uint32_t protocol15_bits = 0xFFFF;

// The fields of the extension bits; frame2 and model2 are high bytes, 0 when absent.
struct update_extension {
    int alpha;
    int scale;
    int frame2;
    int model2;
    int lerpfinish;
};

// The extension fields of the update being decoded, kept out of the update's locals
// like the two functions below: they are rare, and the update is the hottest path.
update_extension ext;

// The extension fields, after the last angle, in their order: alpha, scale, the high
// bytes of frame and model, lerp finish.
[[gnu::noinline]] void read_extension(std::uint32_t flags) {
    ext = update_extension{0, 0, 0, 0, 0};
    if (has_bit(flags, alpha_bit))
        ext.alpha = MSG_ReadByte();
    if (has_bit(flags, scale_bit))
        ext.scale = MSG_ReadByte();
    if (has_bit(flags, frame2_bit))
        ext.frame2 = MSG_ReadByte() & 0xFF;
    if (has_bit(flags, model2_bit))
        ext.model2 = MSG_ReadByte() & 0xFF;
    if (has_bit(flags, lerpfinish_bit))
        ext.lerpfinish = MSG_ReadByte();
}

[[gnu::noinline]] void show_extension(std::uint32_t flags) {
    if (has_bit(flags, alpha_bit))
        show("  alpha = %i;\n", ext.alpha);
    if (has_bit(flags, scale_bit))
        show("  scale = %5.4f;\n", ext.scale / 16.0);
    if (has_bit(flags, lerpfinish_bit))
        show("  lerpfinish = %5.4f;\n", ext.lerpfinish / 255.0);
}

// The update's body, made twice: for protocol 15, which the quiet pass runs for
// nearly every message, with its coord and angle readers and no extension, and for
// the protocol in effect.
template <bool netquake> float read_update_coord() {
    if constexpr (netquake)
        return MSG_ReadShortCoord();
    else
        return MSG_ReadCoord();
}

template <bool netquake> float read_update_angle() {
    if constexpr (netquake)
        return MSG_ReadCharAngle();
    else
        return MSG_ReadAngle();
}

template <bool netquake> void parse_update(int bits) {
    std::uint32_t flags = static_cast<std::uint32_t>(bits) & 0x7FU;
    if (has_bit(flags, more_bits))
        flags |= MSG_ReadFlagByte(8);
    if constexpr (!netquake) {
        if (has_bit(flags, extend1_bit)) {
            flags |= MSG_ReadFlagByte(16);
            if (has_bit(flags, extend2_bit))
                flags |= MSG_ReadFlagByte(24);
        }
    }

    const int entity = has_bit(flags, longentity_bit) ? MSG_ReadShort() : MSG_ReadByte();
    int modelindex = has_bit(flags, model_bit) ? MSG_ReadByte() : 0;
    int frame = has_bit(flags, frame_bit) ? MSG_ReadByte() : 0;
    const int colormap = has_bit(flags, colormap_bit) ? MSG_ReadByte() : 0;
    const int skin = has_bit(flags, skin_bit) ? MSG_ReadByte() : 0;
    const int effects = has_bit(flags, effects_bit) ? MSG_ReadByte() : 0;

    float origin[3] = {0.0F, 0.0F, 0.0F};
    float angles[3] = {0.0F, 0.0F, 0.0F};
    if (has_bit(flags, origin1_bit))
        origin[0] = read_update_coord<netquake>();
    if (has_bit(flags, angle1_bit))
        angles[0] = read_update_angle<netquake>();
    if (has_bit(flags, origin2_bit))
        origin[1] = read_update_coord<netquake>();
    if (has_bit(flags, angle2_bit))
        angles[1] = read_update_angle<netquake>();
    if (has_bit(flags, origin3_bit))
        origin[2] = read_update_coord<netquake>();
    if (has_bit(flags, angle3_bit))
        angles[2] = read_update_angle<netquake>();

    if (!netquake && flags > protocol15_bits) {
        read_extension(flags);
        modelindex |= ext.model2 << 8;
        frame |= ext.frame2 << 8;
    }

    show("  entity = %i;\n", entity);
    if (has_bit(flags, model_bit | model2_bit))
        show("  modelindex = %i;\n", modelindex);
    if (has_bit(flags, frame_bit | frame2_bit))
        show("  frame = %i;\n", frame);
    if (has_bit(flags, colormap_bit))
        show("  colormap = %i;\n", colormap);
    if (has_bit(flags, skin_bit))
        show("  skin = %i;\n", skin);
    if (has_bit(flags, effects_bit))
        show("  effects = %i;\n", effects);
    if (has_bit(flags, origin1_bit))
        show("  origin_x = %5.4f;\n", static_cast<double>(origin[0]));
    if (has_bit(flags, origin2_bit))
        show("  origin_y = %5.4f;\n", static_cast<double>(origin[1]));
    if (has_bit(flags, origin3_bit))
        show("  origin_z = %5.4f;\n", static_cast<double>(origin[2]));
    if (has_bit(flags, angle1_bit))
        show("  angles_x = %5.4f;\n", static_cast<double>(angles[0]));
    if (has_bit(flags, angle2_bit))
        show("  angles_y = %5.4f;\n", static_cast<double>(angles[1]));
    if (has_bit(flags, angle3_bit))
        show("  angles_z = %5.4f;\n", static_cast<double>(angles[2]));
    if (!netquake && flags > protocol15_bits)
        show_extension(flags);
}

// The second form is kept out of line, so that the first is made as it would be alone.
[[gnu::noinline]] void parse_wide_update(int bits) {
    parse_update<false>(bits);
}

} // namespace

/*
 * CL_ParseUpdate: reads every field that the flags announce, then shows them. The
 * payload holds coord and angle interleaved per axis; the trace shows the three
 * coords first and the three angles after them. Under 666 and 999 the extension
 * flag bytes come before the entity and their fields after the last angle; the
 * high bytes of model and frame are shown in the model and frame lines.
 */
void CL_ParseUpdate(int bits) {
    if (protocol == PROTOCOL_NETQUAKE) [[likely]]
        parse_update<true>(bits);
    else
        parse_wide_update(bits);
}
