// Decoding of the entity, sound and effect messages.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/tempentity.h"
#include "message/trace.h"
#include "message/varuint.h"

#include <cstdint>
#include <cstring>

namespace {

// Shown for a sound whose mask leaves out volume or attenuation: the values a missing
// field stands for in the game's protocol (full volume, attenuation 1.0 in 64ths).
constexpr int default_sound_volume = 255;
constexpr int default_sound_attenuation = 64;

// A particle velocity component is a char counting sixteenths.
constexpr float particle_velocity_scale = 0.0625F;

// Static sounds carry volume in 255ths and attenuation in 64ths; the trace shows the
// scaled values truncated toward zero.
constexpr double static_volume_scale = 255.0;
constexpr double static_attenuation_scale = 64.0;

// Reads the fields of a further type and shows its line.
void read_te_extra(const te_extra& extra) {
    int place[3] = {0, 0, 0};
    for (const char* field = extra.fields; *field != '\0'; ++field) {
        switch (*field) {
        case 'p':
            for (int& axis : place)
                axis = coord_int(MSG_ReadCoord());
            break;
        case 'c':
            MSG_ReadCoord();
            break;
        case 'b':
            MSG_ReadByte();
            break;
        case 's':
            MSG_ReadShort();
            break;
        case 'm':
            MSG_ReadString();
            break;
        default:
            MSG_ReadEntity();
            break;
        }
    }
    if (std::strchr(extra.fields, 'p') != nullptr)
        show("%s at %i, %i, %i.\n", extra.name, place[0], place[1], place[2]);
    else
        show("%s event.\n", extra.name);
}

// Bits of the second form of baseline and static entity: wider model and frame, and
// alpha and scale bytes after the angles.
constexpr std::uint32_t b2_largemodel = 0x01;
constexpr std::uint32_t b2_largeframe = 0x02;
constexpr std::uint32_t b2_alpha = 0x04;
constexpr std::uint32_t b2_scale = 0x08;

// A coord truncated toward zero.
int read_coord_int() {
    return coord_int(MSG_ReadCoord());
}

/*
 * The fields of a static entity, shared with the baseline: model, frame, colormap and
 * skin, each shown as soon as read, then origin and angles read interleaved per axis
 * and shown grouped. Only the frame's label differs between the two messages. The
 * second forms of both messages pass their bits: model and frame may be shorts, and
 * alpha and scale bytes may follow the angles.
 */
void read_entity_fields(bool baseline, std::uint32_t bits = 0) {
    const int modelindex = has_bit(bits, b2_largemodel) ? MSG_ReadUShort() : MSG_ReadByte();
    show("  modelindex = %i;\n", modelindex);
    const int frame = has_bit(bits, b2_largeframe) ? MSG_ReadUShort() : MSG_ReadByte();
    if (baseline)
        show("  frame = %i;\n", frame);
    else
        show("  defaultframe = %i;\n", frame);
    const int colormap = MSG_ReadByte();
    show("  colormap = %i;\n", colormap);
    const int skin = MSG_ReadByte();
    show("  skin = %i;\n", skin);
    float origin[3];
    float angles[3];
    for (int axis = 0; axis < 3; ++axis) {
        origin[axis] = MSG_ReadCoord();
        angles[axis] = MSG_ReadAngle();
    }
    show("  Coord = %5.2f %5.2f %5.2f;\n", static_cast<double>(origin[0]),
         static_cast<double>(origin[1]), static_cast<double>(origin[2]));
    show("  Angles = %5.2f %5.2f %5.2f;\n", static_cast<double>(angles[0]),
         static_cast<double>(angles[1]), static_cast<double>(angles[2]));
    if (has_bit(bits, b2_alpha)) {
        const int alpha = MSG_ReadByte();
        show("  alpha = %i;\n", alpha);
    }
    if (has_bit(bits, b2_scale)) {
        const int scale = MSG_ReadByte();
        show("  scale = %5.4f;\n", scale / 16.0);
    }
}

/*
 * The static sound's fields: origin, then sound number (a byte, or under the second
 * form a short), volume and attenuation, each shown as soon as read; volume and
 * attenuation scaled and truncated toward zero.
 */
void read_static_sound(bool large_sound) {
    const float x = MSG_ReadCoord();
    const float y = MSG_ReadCoord();
    const float z = MSG_ReadCoord();
    show("  Coord = %5.2f %5.2f %5.2f;\n", static_cast<double>(x), static_cast<double>(y),
         static_cast<double>(z));
    const int soundnum = large_sound ? MSG_ReadUShort() : MSG_ReadByte();
    last_soundnum = soundnum;
    show("  soundnum = %i;\n", soundnum);
    const int volume = MSG_ReadByte();
    show("  soundvol = %i;\n", static_cast<int>(volume / static_volume_scale));
    const int attenuation = MSG_ReadByte();
    show("  soundatt = %i;\n", static_cast<int>(attenuation / static_attenuation_scale));
}

} // namespace

/*
 * do_svc_sound: mask, optional volume and attenuation, channel, sound number and
 * origin, all read before the first line. A mask read past the end is -1, so both
 * optional bytes are then read too (and under 666 and 999 both large forms). The
 * large-entity form shows entity and channel apart. Under replacement deltas more
 * flag bits may follow the mask, and the pitch, time offset and velocity fields
 * follow the attenuation; they are shown after the origin.
 */
void do_svc_sound() {
    auto mask = static_cast<std::uint32_t>(MSG_ReadByte());
    const bool deltas = fte_deltas();
    if (deltas && has_bit(mask, snd_moreflags))
        mask |= read_varuint(MSG_ReadByte) << 8U;
    const int volume = has_bit(mask, snd_volume) ? MSG_ReadByte() : default_sound_volume;
    const int attenuation =
        has_bit(mask, snd_attenuation) ? MSG_ReadByte() : default_sound_attenuation;
    const auto wanted = [deltas, mask](std::uint32_t bit) { return deltas && has_bit(mask, bit); };
    const int pitchadj = wanted(snd_pitchadj) ? MSG_ReadByte() : 0;
    const int timeofs = wanted(snd_timeofs) ? MSG_ReadShort() : 0;
    float velocity[3] = {0.0F, 0.0F, 0.0F};
    if (wanted(snd_velocity))
        for (float& v : velocity)
            v = MSG_ReadShortCoord();
    const int pitch = wanted(snd_dppitch) ? MSG_ReadShort() : 0;
    const bool extended = extended_protocol() || deltas;
    const bool large_entity = extended && has_bit(mask, snd_largeentity);
    const int entity = large_entity ? MSG_ReadUShort() : 0;
    const int channel = large_entity ? MSG_ReadByte() : MSG_ReadShort();
    const bool large_sound = extended && has_bit(mask, snd_largesound);
    const int soundnum = large_sound ? MSG_ReadUShort() : MSG_ReadByte();
    last_soundnum = soundnum;
    const float x = MSG_ReadCoord();
    const float y = MSG_ReadCoord();
    const float z = MSG_ReadCoord();
    show("  soundvol = %5.2d;\n", volume);
    show("  attenuation = %5.2d;\n", attenuation);
    if (large_entity)
        show("  entity = %i;\n", entity);
    show("  channel = %i;\n", channel);
    show("  soundnum = %i;\n", soundnum);
    show("  sound origin = %5.3f %5.3f %5.3f;\n", static_cast<double>(x), static_cast<double>(y),
         static_cast<double>(z));
    if (wanted(snd_moreflags))
        show("  sound flags = 0x%08x;\n", static_cast<int>(mask));
    if (wanted(snd_pitchadj))
        show("  pitchadj = %i;\n", pitchadj);
    if (wanted(snd_timeofs))
        show("  timeofs = %i;\n", timeofs);
    if (wanted(snd_velocity))
        show("  sound velocity = %5.3f %5.3f %5.3f;\n", static_cast<double>(velocity[0]),
             static_cast<double>(velocity[1]), static_cast<double>(velocity[2]));
    if (wanted(snd_dppitch))
        show("  pitch = %5.4f;\n", pitch / 4000.0);
}

// do_svc_stopsound: the sound to stop, one short shown whole.
void do_svc_stopsound() {
    const int sound = MSG_ReadShort();
    show("  stopsound = %i;\n", sound);
}

/*
 * do_svc_particle: the header before any read, then origin and velocity read
 * interleaved per axis; colour and count are each read after the line before them.
 */
void do_svc_particle() {
    show("* * * ** * * * *  PARTICLES * * * * * * ** *\n");
    float origin[3];
    float velocity[3];
    for (int axis = 0; axis < 3; ++axis) {
        origin[axis] = MSG_ReadCoord();
        velocity[axis] = static_cast<float>(MSG_ReadChar()) * particle_velocity_scale;
    }
    show("  Particle_coord = %5.2f %5.2f %5.2f;\n", static_cast<double>(origin[0]),
         static_cast<double>(origin[1]), static_cast<double>(origin[2]));
    show("  Particle_velocity = %5.2f %5.2f %5.2f;\n", static_cast<double>(velocity[0]),
         static_cast<double>(velocity[1]), static_cast<double>(velocity[2]));
    const int color = MSG_ReadByte();
    show("  Particle_color = %i;\n", color);
    const int count = MSG_ReadByte();
    show("  Particle_count = %i;\n", count);
}

// do_svc_spawnstatic: an entity placed in the world for good.
void do_svc_spawnstatic() {
    read_entity_fields(false);
}

// do_svc_spawnbaseline: the entity number, then the fields of a static entity.
void do_svc_spawnbaseline() {
    const int entity = MSG_ReadShort();
    show("  entity = %i;\n", entity);
    read_entity_fields(true);
}

// do_svc_spawnstatic2: the bits byte, then the fields of a static entity by the bits.
void do_svc_spawnstatic2() {
    const auto bits = static_cast<std::uint32_t>(MSG_ReadByte());
    read_entity_fields(false, bits);
}

// do_svc_spawnbaseline2: the entity number, then the body of do_svc_spawnstatic2.
void do_svc_spawnbaseline2() {
    const int entity = MSG_ReadShort();
    show("  entity = %i;\n", entity);
    const auto bits = static_cast<std::uint32_t>(MSG_ReadByte());
    read_entity_fields(true, bits);
}

/*
 * CL_ParseTent: the type byte, then a position (point types), an entity and two end
 * points (lightning types) or a position and two colour bytes (the coloured
 * explosion). Behind an extension prefix the further types are read too, and the
 * entity of a lightning type takes its third byte when its top bit is set. Any other type, the -1
 * of the payload's end included, is reported without a line end and nothing more is read.
 */
void CL_ParseTent() {
    const auto type = static_cast<std::uint32_t>(MSG_ReadByte());
    if (const te_extra* extra = fte_prefix() ? find_te_extra(type) : nullptr; extra != nullptr) {
        read_te_extra(*extra);
        return;
    }
    if (type >= te_count) {
        show("CL_ParseTEnt: bad type");
        return;
    }
    const te_kind& kind = te_kinds[type];
    if (kind.shape == te_shape::lightning) {
        if (fte_prefix())
            MSG_ReadEntity();
        else
            MSG_ReadShort(); // entity
        for (int i = 0; i < 6; ++i)
            MSG_ReadCoord(); // start and end points
        show("%s event.\n", kind.name);
        return;
    }
    const int x = read_coord_int();
    const int y = read_coord_int();
    const int z = read_coord_int();
    if (kind.shape == te_shape::point) {
        show("%s at %i, %i, %i.\n", kind.name, x, y, z);
        return;
    }
    const int first_colour = MSG_ReadByte();
    const int colours = MSG_ReadByte();
    show("%s at %i, %i, %i, colours %i + %i.\n", kind.name, x, y, z, first_colour, colours);
}

// do_svc_spawnstaticsound: a sound placed in the world for good.
void do_svc_spawnstaticsound() {
    read_static_sound(false);
}

// do_svc_spawnstaticsound2: the same with a two-byte sound number.
void do_svc_spawnstaticsound2() {
    read_static_sound(true);
}

// do_svc_localsound: a field mask, then a sound number (two bytes under its large-sound
// bit) played for the local client only.
void do_svc_localsound() {
    const auto mask = static_cast<std::uint32_t>(MSG_ReadByte());
    const int soundnum = has_bit(mask, snd_largesound) ? MSG_ReadUShort() : MSG_ReadByte();
    show("  localsound = %i;\n", soundnum);
}
