// Decoding of fast entity updates.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"

#include <cstdint>

namespace {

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
thread_local constinit update_extension ext{};

// The extension fields, after the last angle, in their order: alpha, scale, the high
// bytes of frame and model, lerp finish.
[[gnu::noinline]] void read_extension(std::uint32_t flags) {
    ext = update_extension{0, 0, 0, 0, 0};
    if (has_bit(flags, u_alpha))
        ext.alpha = MSG_ReadByte();
    if (has_bit(flags, u_scale))
        ext.scale = MSG_ReadByte();
    if (has_bit(flags, u_frame2))
        ext.frame2 = MSG_ReadByte() & 0xFF;
    if (has_bit(flags, u_model2))
        ext.model2 = MSG_ReadByte() & 0xFF;
    if (has_bit(flags, u_lerpfinish))
        ext.lerpfinish = MSG_ReadByte();
}

[[gnu::noinline]] void show_extension(std::uint32_t flags) {
    if (has_bit(flags, u_alpha))
        show("  alpha = %i;\n", ext.alpha);
    if (has_bit(flags, u_scale))
        show("  scale = %5.4f;\n", ext.scale / 16.0);
    if (has_bit(flags, u_lerpfinish))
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
    if (has_bit(flags, u_morebits))
        flags |= MSG_ReadFlagByte(8);
    if constexpr (!netquake) {
        if (has_bit(flags, u_extend1)) {
            flags |= MSG_ReadFlagByte(16);
            if (has_bit(flags, u_extend2))
                flags |= MSG_ReadFlagByte(24);
        }
    }

    const int entity = has_bit(flags, u_longentity) ? MSG_ReadShort() : MSG_ReadByte();
    int modelindex = has_bit(flags, u_model) ? MSG_ReadByte() : 0;
    int frame = has_bit(flags, u_frame) ? MSG_ReadByte() : 0;
    const int colormap = has_bit(flags, u_colormap) ? MSG_ReadByte() : 0;
    const int skin = has_bit(flags, u_skin) ? MSG_ReadByte() : 0;
    const int effects = has_bit(flags, u_effects) ? MSG_ReadByte() : 0;

    float origin[3] = {0.0F, 0.0F, 0.0F};
    float angles[3] = {0.0F, 0.0F, 0.0F};
    if (has_bit(flags, u_origin1))
        origin[0] = read_update_coord<netquake>();
    if (has_bit(flags, u_angle1))
        angles[0] = read_update_angle<netquake>();
    if (has_bit(flags, u_origin2))
        origin[1] = read_update_coord<netquake>();
    if (has_bit(flags, u_angle2))
        angles[1] = read_update_angle<netquake>();
    if (has_bit(flags, u_origin3))
        origin[2] = read_update_coord<netquake>();
    if (has_bit(flags, u_angle3))
        angles[2] = read_update_angle<netquake>();

    if (!netquake && flags > u_protocol15_bits) {
        read_extension(flags);
        modelindex |= ext.model2 << 8;
        frame |= ext.frame2 << 8;
    }

    show("  entity = %i;\n", entity);
    if (has_bit(flags, u_model | u_model2))
        show("  modelindex = %i;\n", modelindex);
    if (has_bit(flags, u_frame | u_frame2))
        show("  frame = %i;\n", frame);
    if (has_bit(flags, u_colormap))
        show("  colormap = %i;\n", colormap);
    if (has_bit(flags, u_skin))
        show("  skin = %i;\n", skin);
    if (has_bit(flags, u_effects))
        show("  effects = %i;\n", effects);
    if (has_bit(flags, u_origin1))
        show("  origin_x = %5.4f;\n", static_cast<double>(origin[0]));
    if (has_bit(flags, u_origin2))
        show("  origin_y = %5.4f;\n", static_cast<double>(origin[1]));
    if (has_bit(flags, u_origin3))
        show("  origin_z = %5.4f;\n", static_cast<double>(origin[2]));
    if (has_bit(flags, u_angle1))
        show("  angles_x = %5.4f;\n", static_cast<double>(angles[0]));
    if (has_bit(flags, u_angle2))
        show("  angles_y = %5.4f;\n", static_cast<double>(angles[1]));
    if (has_bit(flags, u_angle3))
        show("  angles_z = %5.4f;\n", static_cast<double>(angles[2]));
    if (!netquake && flags > u_protocol15_bits)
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
    if (!extended_protocol()) [[likely]]
        parse_update<true>(bits);
    else
        parse_wide_update(bits);
}
