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

} // namespace

/*
 * CL_ParseUpdate: reads every field that the flags announce, then shows them. The
 * payload holds coord and angle interleaved per axis; the trace shows the three
 * coords first and the three angles after them.
 */
void CL_ParseUpdate(int bits) {
    std::uint32_t flags = static_cast<std::uint32_t>(bits) & 0x7FU;
    if (has_bit(flags, more_bits)) {
        // An end-of-data -1 is or-ed in like a real byte: it raises every high bit.
        const int high = MSG_ReadByte();
        flags |= (static_cast<std::uint32_t>(high) << 8U) & 0xFF00U;
    }

    const int entity = has_bit(flags, longentity_bit) ? MSG_ReadShort() : MSG_ReadByte();
    const int modelindex = has_bit(flags, model_bit) ? MSG_ReadByte() : 0;
    const int frame = has_bit(flags, frame_bit) ? MSG_ReadByte() : 0;
    const int colormap = has_bit(flags, colormap_bit) ? MSG_ReadByte() : 0;
    const int skin = has_bit(flags, skin_bit) ? MSG_ReadByte() : 0;
    const int effects = has_bit(flags, effects_bit) ? MSG_ReadByte() : 0;

    float origin[3] = {0.0F, 0.0F, 0.0F};
    float angles[3] = {0.0F, 0.0F, 0.0F};
    if (has_bit(flags, origin1_bit))
        origin[0] = MSG_ReadCoord();
    if (has_bit(flags, angle1_bit))
        angles[0] = MSG_ReadAngle();
    if (has_bit(flags, origin2_bit))
        origin[1] = MSG_ReadCoord();
    if (has_bit(flags, angle2_bit))
        angles[1] = MSG_ReadAngle();
    if (has_bit(flags, origin3_bit))
        origin[2] = MSG_ReadCoord();
    if (has_bit(flags, angle3_bit))
        angles[2] = MSG_ReadAngle();

    show("  entity = %i;\n", entity);
    if (has_bit(flags, model_bit))
        show("  modelindex = %i;\n", modelindex);
    if (has_bit(flags, frame_bit))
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
}
