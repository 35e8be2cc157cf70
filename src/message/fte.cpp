// Decoding of the messages behind an extension prefix: the replacement-delta entity
// stream (codes 86, 66 and 21), the stats, precaches, particles, pictures, voice and
// the two messages whose bytes no length announces.
//
// An entity delta is shown as one line: its number, its bits and every field it
// carries, each as "name = value;". The stream needs no remembered entity state to
// be walked, so nothing is kept between messages.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <cstdint>

namespace {

// The entity word of code 86 and 58: 0x8000 removes, 0x4000 brings a third byte.

// A field that is a uint16 under the delta's 16BIT bit and a byte otherwise.
int read_wide(std::uint32_t bits) {
    return has_bit(bits, ue_16bit) ? MSG_ReadUShort() : MSG_ReadByte();
}

// A short counting 360/65536 degrees, or a float under the 999 float-angle flag.
float read_angle16() {
    return angle_format == angle_encoding::float32 ? MSG_ReadFloat() : MSG_ReadShortAngle();
}

void show_int(const char* name, int value) {
    show(" %s = %i;", name, value);
}

void show_real(const char* name, float value) {
    show(" %s = %5.4f;", name, static_cast<double>(value));
}

// The prediction fields after the predinfo byte, shown on the entity's line.
void read_predinfo(std::uint32_t bits) {
    const auto pred = static_cast<std::uint32_t>(MSG_ReadByte());
    show(" predinfo = 0x%02x;", static_cast<int>(pred & 0xFFU));
    if (has_bit(pred, up_forward))
        show_int("forward", MSG_ReadShort());
    if (has_bit(pred, up_side))
        show_int("side", MSG_ReadShort());
    if (has_bit(pred, up_up))
        show_int("up", MSG_ReadShort());
    if (has_bit(pred, up_movetype))
        show_int("movetype", MSG_ReadByte());
    if (has_bit(pred, up_velocityxy)) {
        show_real("velocity_x", MSG_ReadShortCoord());
        show_real("velocity_y", MSG_ReadShortCoord());
    }
    if (has_bit(pred, up_velocityz))
        show_real("velocity_z", MSG_ReadShortCoord());
    if (has_bit(pred, up_msec))
        show_int("msec", MSG_ReadByte());
    if (!has_bit(pred, up_viewangle))
        return;
    if (fte_predinfo()) {
        if (has_bit(bits, ue_anglesxz)) {
            show_real("viewangle_x", MSG_ReadShortAngle());
            show_real("viewangle_z", MSG_ReadShortAngle());
        }
        if (has_bit(bits, ue_anglesy))
            show_real("viewangle_y", MSG_ReadShortAngle());
        return;
    }
    const int weaponframe = MSG_ReadByte();
    show_int("weaponframe", weaponframe);
    if (weaponframe >= 0 && (weaponframe & 0x80) != 0)
        show_int("weaponframe_more", MSG_ReadByte());
}

// A field whose value no engine reads: false, after the entity's line is ended.
bool delta_error(const char* what) {
    show(" %s;\n", what);
    rest_illegible();
    return false;
}

/*
 * The fields of the bits from FRAME to SOLID and FLAGS. Returns false when the
 * solid code is one that no engine reads.
 */
bool read_base_fields(std::uint32_t bits) {
    if (has_bit(bits, ue_frame))
        show_int("frame", read_wide(bits));
    const bool short_angles = has_bit(bits, ue_predinfo) && !fte_predinfo();
    const auto angle = [short_angles] { return short_angles ? read_angle16() : MSG_ReadAngle(); };
    if (has_bit(bits, ue_originxy)) {
        show_real("origin_x", MSG_ReadCoord());
        show_real("origin_y", MSG_ReadCoord());
    }
    if (has_bit(bits, ue_originz))
        show_real("origin_z", MSG_ReadCoord());
    if (has_bit(bits, ue_anglesxz)) {
        show_real("angles_x", angle());
        show_real("angles_z", angle());
    }
    if (has_bit(bits, ue_anglesy))
        show_real("angles_y", angle());
    if (has_bit(bits, ue_effects) && has_bit(bits, ue_effects2))
        show_int("effects", MSG_ReadLong());
    else if (has_bit(bits, ue_effects2))
        show_int("effects", MSG_ReadUShort());
    else if (has_bit(bits, ue_effects))
        show_int("effects", MSG_ReadByte());
    if (has_bit(bits, ue_predinfo))
        read_predinfo(bits);
    if (has_bit(bits, ue_model))
        show_int("modelindex", read_wide(bits));
    if (has_bit(bits, ue_skin))
        show_int("skin", read_wide(bits));
    if (has_bit(bits, ue_colormap))
        show_int("colormap", MSG_ReadByte());
    if (has_bit(bits, ue_solid)) {
        if (!fte_newsize()) {
            show_int("solid", MSG_ReadUShort());
        } else {
            const int code = MSG_ReadByte();
            show_int("solid", code);
            if (code == solid_short)
                show_int("solidsize", MSG_ReadUShort());
            else if (code == solid_long)
                show_int("solidsize", MSG_ReadLong());
            else if (code > solid_plain_last)
                return delta_error("bad solid code");
        }
    }
    if (has_bit(bits, ue_flags))
        show_int("flags", MSG_ReadByte());
    return true;
}

// Several values of one field on the entity's line, read by `read` one by one.
void show_ints(const char* name, int count, int (*read)()) {
    show(" %s =", name);
    for (int k = 0; k < count; ++k)
        show(" %i", read());
    show(";");
}

/*
 * The fields of the bits from ALPHA up, in their order. Returns false when a field
 * holds what no engine reads (bone data flags, the highest bit).
 */
bool read_extended_fields(std::uint32_t bits) {
    if (has_bit(bits, ue_alpha))
        show_int("alpha", MSG_ReadByte());
    if (has_bit(bits, ue_scale))
        show_real("scale", static_cast<float>(MSG_ReadByte() / 16.0));
    if (has_bit(bits, ue_bonedata)) {
        const int flags = MSG_ReadByte();
        if (flags >= 0 && (flags & 0x3F) != 0)
            return delta_error("bad bone data");
        if (flags >= 0 && (flags & 0x80) != 0) {
            const int bones = MSG_ReadByte();
            show_int("bones", bones);
            for (int k = 0; k < bones * 7; ++k)
                MSG_ReadShort();
        }
        if (flags >= 0 && (flags & 0x40) != 0) {
            show_int("bone_frame", MSG_ReadByte());
            show_int("bone_time", MSG_ReadShort());
        }
    }
    if (has_bit(bits, ue_drawflags)) {
        const int drawflags = MSG_ReadByte();
        show_int("drawflags", drawflags);
        if (drawflags >= 0 && (drawflags & 7) == 7)
            show_int("abslight", MSG_ReadByte());
    }
    if (has_bit(bits, ue_taginfo)) {
        show_int("tag_entity", MSG_ReadEntity());
        show_int("tag_index", MSG_ReadByte());
    }
    if (has_bit(bits, ue_light)) {
        show_ints("light", 4, MSG_ReadShort);
        show_ints("light_style", 2, MSG_ReadByte);
    }
    if (has_bit(bits, ue_traileffect)) {
        const int trail = MSG_ReadUShort();
        show_int("traileffect", trail);
        if (trail >= 0 && (trail & 0x8000) != 0)
            show_int("emiteffect", MSG_ReadUShort());
    }
    if (has_bit(bits, ue_colormod))
        show_ints("colormod", 3, MSG_ReadByte);
    if (has_bit(bits, ue_glow))
        show_ints("glow", 5, MSG_ReadByte);
    if (has_bit(bits, ue_fatness))
        show_int("fatness", MSG_ReadByte());
    if (has_bit(bits, ue_modelindex2))
        show_int("modelindex2", read_wide(bits));
    if (has_bit(bits, ue_gravitydir))
        show_ints("gravitydir", 2, MSG_ReadByte);
    if (has_bit(bits, ue_thinkinterval))
        show_int("thinkinterval", MSG_ReadShort());
    if (has_bit(bits, ue_unused))
        return delta_error("bad bit 0x80000000");
    return true;
}

/*
 * One entity delta: its bit bytes, then its fields, all shown on the line that
 * `show_head` has begun. Returns false when the rest of the block cannot be decoded.
 * A delta whose bit bytes run into the payload's end shows what was read.
 */
bool read_delta() {
    std::uint32_t bits = MSG_ReadFlagByte(0);
    if (has_bit(bits, ue_extend1))
        bits |= MSG_ReadFlagByte(8);
    if (has_bit(bits, ue_extend2))
        bits |= MSG_ReadFlagByte(16);
    if (has_bit(bits, ue_extend3))
        bits |= MSG_ReadFlagByte(24);
    show(" bits = 0x%08x;", static_cast<int>(bits));
    if (msg_badread != 0) {
        show("\n");
        return true;
    }
    if (!read_base_fields(bits))
        return false;
    if (bits > 0xFFFFU && !read_extended_fields(bits))
        return false;
    show("\n");
    return true;
}

// The word of an entry of codes 86 and 58, and what it says.
struct entity_word {
    int number;
    bool remove;
    bool end; // the end of the message, or the payload's end
};

entity_word read_entity_word() {
    const int w = MSG_ReadUShort();
    if (w < 0)
        return {0, false, true};
    int number = w & word_number;
    if ((w & word_more) != 0)
        number |= (MSG_ReadByte() & 0xFF) << 14;
    const bool remove = (w & word_remove) != 0;
    return {number, remove, (number == 0 && !remove) || msg_badread != 0};
}

// Skips `count` bytes that only the game knows, at most up to the payload's end.
void skip_bytes(int count) {
    const std::int32_t left = net_message[msg_blockcount].cursize - msg_readcount;
    if (count > left) {
        msg_readcount += left;
        msg_badread = 1;
    } else if (count > 0) {
        msg_readcount += count;
    }
}

// The three coords of a place, shown on one line after `label`.
void show_place(const char* label) {
    const float x = MSG_ReadCoord();
    const float y = MSG_ReadCoord();
    const float z = MSG_ReadCoord();
    show("  %s = %5.2f %5.2f %5.2f;\n", label, static_cast<double>(x), static_cast<double>(y),
         static_cast<double>(z));
}

// The kinds of a precache by the top two bits of its code.
constexpr const char* precache_kinds[4] = {"model", "particle effect", "sound", "kind 3"};

} // namespace

/*
 * do_svcfte_updateentities: the input acknowledgement under PREDINFO, the time of
 * the block (bound as the time message's is), then one line per entity up to the
 * word 0: a reset of all entities, a removal, or a delta.
 */
void do_svcfte_updateentities() {
    if (fte_predinfo()) {
        const int ack = MSG_ReadUShort();
        show("  input_ack = %i;\n", ack);
    }
    bind_block_time();
    const float value = MSG_ReadFloat();
    show("  Time =  %8.8f;\n", static_cast<double>(value));
    for (;;) {
        const entity_word word = read_entity_word();
        if (word.end)
            return;
        if (word.remove && word.number == 0) {
            show("  reset all entities;\n");
        } else if (word.remove) {
            show("  entity = %i; removed;\n", word.number);
        } else {
            show("  entity = %i;", word.number);
            if (!read_delta())
                return;
        }
    }
}

// do_svcfte_spawnbaseline2: the entity number, then its delta from the empty state.
void do_svcfte_spawnbaseline2() {
    show("  entity = %i;", MSG_ReadEntity());
    read_delta();
}

// do_svcfte_spawnstatic2: a static entity's delta from the empty state.
void do_svcfte_spawnstatic2() {
    show(" ");
    read_delta();
}

/*
 * do_svcdp_csqcentities: entries up to the word 0. A removal is shown; an update is
 * followed by bytes that only the game's own code reads, so the block ends there.
 */
void do_svcdp_csqcentities() {
    for (;;) {
        const entity_word word = read_entity_word();
        if (word.end)
            return;
        if (word.remove) {
            show("  entity = %i; removed;\n", word.number);
            continue;
        }
        show("  entity = %i;\n", word.number);
        rest_illegible();
        return;
    }
}

// do_svcfte_cgamepacket: bytes that only the game's own code reads.
void do_svcfte_cgamepacket() {
    rest_illegible();
}

// do_svcdp_updatestatbyte: a stat and its value as one byte.
void do_svcdp_updatestatbyte() {
    const int index = MSG_ReadByte();
    const int value = MSG_ReadByte();
    show("  index = %i;\n", index);
    show("  value = %i;\n", value);
}

// do_svcfte_updatestatstring: a stat and its text.
void do_svcfte_updatestatstring() {
    const int index = MSG_ReadByte();
    show("  index = %i;\n", index);
    show("  value = %s;\n", MSG_ReadString());
}

// do_svcfte_updatestatfloat: a stat and its value as a float.
void do_svcfte_updatestatfloat() {
    const int index = MSG_ReadByte();
    const float value = MSG_ReadFloat();
    show("  index = %i;\n", index);
    show("  value = %f;\n", static_cast<double>(value));
}

// do_svcdp_showpic: a picture placed in a named slot of the screen.
void do_svcdp_showpic() {
    show("  slot = %s;\n", MSG_ReadString());
    show("  picture = %s;\n", MSG_ReadString());
    const int x = MSG_ReadByte();
    const int y = MSG_ReadByte();
    show("  position = %i %i;\n", x, y);
}

// do_svcdp_hidepic: the slot whose picture goes.
void do_svcdp_hidepic() {
    show("  slot = %s;\n", MSG_ReadString());
}

// do_svcdp_downloaddata: a piece of a file being downloaded; its bytes are skipped.
void do_svcdp_downloaddata() {
    const int offset = MSG_ReadLong();
    const int size = MSG_ReadUShort();
    show("  download offset = %i;\n", offset);
    show("  download size = %i;\n", size);
    skip_bytes(size);
}

// do_svcdp_precache: the kind and index in one code, then the name.
void do_svcdp_precache() {
    const int code = MSG_ReadUShort();
    const char* kind = precache_kinds[(code >> 14) & 3];
    show("  precache %s %i = %s;\n", kind, code & 0x3FFF, MSG_ReadString());
}

// do_svcdp_trailparticles: an effect drawn from an entity's start to its end.
void do_svcdp_trailparticles() {
    const int entity = MSG_ReadShort();
    const int effect = MSG_ReadShort();
    show("  entity = %i;\n", entity);
    show("  effect = %i;\n", effect);
    show_place("start");
    show_place("end");
}

// do_svcdp_pointparticles: an effect at a place, with velocity and count.
void do_svcdp_pointparticles() {
    show("  effect = %i;\n", MSG_ReadShort());
    show_place("origin");
    show_place("velocity");
    show("  count = %i;\n", MSG_ReadUShort());
}

// do_svcdp_pointparticles1: an effect at a place.
void do_svcdp_pointparticles1() {
    show("  effect = %i;\n", MSG_ReadShort());
    show_place("origin");
}

// do_svcfte_voicechat: the speaker, the codec and its generation, the sequence, and
// the voice bytes, skipped.
void do_svcfte_voicechat() {
    const int sender = MSG_ReadByte();
    const int codec = MSG_ReadByte();
    const int sequence = MSG_ReadByte();
    const int size = MSG_ReadUShort();
    show("  voice sender = %i;\n", sender);
    show("  voice codec = %i;\n", codec < 0 ? codec : codec >> 4);
    show("  voice generation = %i;\n", codec < 0 ? codec : codec & 0x0F);
    show("  voice sequence = %i;\n", sequence);
    show("  voice size = %i;\n", size);
    skip_bytes(size);
}

// do_svcfte_setangledelta: three angles added to the view angles.
void do_svcfte_setangledelta() {
    const float x = read_angle16();
    const float y = read_angle16();
    const float z = read_angle16();
    show("  setangledelta = %5.2f %5.2f %5.2f;\n", static_cast<double>(x), static_cast<double>(y),
         static_cast<double>(z));
}
