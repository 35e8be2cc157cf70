// Layouts of the messages without presence bits: server, text, game events, stats, the
// player's view and the extension's simple messages. Each message's reader and writer
// stand side by side.
#include "codec/wire.h"

#include "message/decoders.h"

namespace {

void read_none(wire_in&) {}
void write_none(wire_out&) {}

void read_text(wire_in& in) {
    in.add_string("text");
}
void write_text(wire_out& out) {
    out.string("text");
}

void read_updatestat(wire_in& in) {
    in.add_byte("index");
    in.add_long("value");
}
void write_updatestat(wire_out& out) {
    out.byte("index");
    out.lng("value");
}

void read_version(wire_in& in) {
    in.add_long("Server_Version");
}
void write_version(wire_out& out) {
    out.lng("Server_Version");
}

void read_setview(wire_in& in) {
    in.add_short("SetView");
}
void write_setview(wire_out& out) {
    out.shrt("SetView");
}

void read_time(wire_in& in) {
    in.add_float("Time");
    if (state_predinfo(in.state))
        in.add_ushort("input_ack");
    in.canonical = true;
}
void write_time(wire_out& out) {
    out.flt("Time");
    if (state_predinfo(out.state))
        out.ushort("input_ack");
}

void read_setangle(wire_in& in) {
    in.add_angle("angles_x");
    in.add_angle("angles_y");
    in.add_angle("angles_z");
}
void write_setangle(wire_out& out) {
    out.angle("angles_x");
    out.angle("angles_y");
    out.angle("angles_z");
}

void read_lightstyle(wire_in& in) {
    in.add_byte("style");
    in.add_string("text");
}
void write_lightstyle(wire_out& out) {
    out.byte("style");
    out.string("text");
}

void read_updatename(wire_in& in) {
    in.add_byte("client");
    in.add_string("name");
}
void write_updatename(wire_out& out) {
    out.byte("client");
    out.string("name");
}

void read_updatefrags(wire_in& in) {
    in.add_byte("client");
    in.add_short("frags");
}
void write_updatefrags(wire_out& out) {
    out.byte("client");
    out.shrt("frags");
}

void read_updatecolors(wire_in& in) {
    in.add_byte("client");
    in.add_byte("colors");
}
void write_updatecolors(wire_out& out) {
    out.byte("client");
    out.byte("colors");
}

void read_stopsound(wire_in& in) {
    in.add_short("stopsound");
}
void write_stopsound(wire_out& out) {
    out.shrt("stopsound");
}

void read_damage(wire_in& in) {
    in.add_byte("armor");
    in.add_byte("blood");
    in.add_coord("origin_x");
    in.add_coord("origin_y");
    in.add_coord("origin_z");
}
void write_damage(wire_out& out) {
    out.byte("armor");
    out.byte("blood");
    out.coord("origin_x");
    out.coord("origin_y");
    out.coord("origin_z");
}

void read_setpause(wire_in& in) {
    in.add_byte("pause");
}
void write_setpause(wire_out& out) {
    out.byte("pause");
}

void read_signonnum(wire_in& in) {
    in.add_byte("signon");
}
void write_signonnum(wire_out& out) {
    out.byte("signon");
}

void read_cdtrack(wire_in& in) {
    in.add_byte("CD_Track");
    in.add_byte("looptrack");
}
void write_cdtrack(wire_out& out) {
    out.byte("CD_Track");
    out.byte("looptrack");
}

void read_skybox(wire_in& in) {
    in.add_string("skybox");
}
void write_skybox(wire_out& out) {
    out.string("skybox");
}

void read_fog(wire_in& in) {
    in.add_byte("density");
    in.add_byte("red");
    in.add_byte("green");
    in.add_byte("blue");
    in.add_short("time");
}
void write_fog(wire_out& out) {
    out.byte("density");
    out.byte("red");
    out.byte("green");
    out.byte("blue");
    out.shrt("time");
}

void read_achievement(wire_in& in) {
    in.add_string("achievement");
}
void write_achievement(wire_out& out) {
    out.string("achievement");
}

void read_showpic(wire_in& in) {
    in.add_string("slot");
    in.add_string("picture");
    in.add_byte("x");
    in.add_byte("y");
}
void write_showpic(wire_out& out) {
    out.string("slot");
    out.string("picture");
    out.byte("x");
    out.byte("y");
}

void read_hidepic(wire_in& in) {
    in.add_string("slot");
}
void write_hidepic(wire_out& out) {
    out.string("slot");
}

// The download's bytes follow their size; the size is that of the bytes written.
void read_downloaddata(wire_in& in) {
    in.add_long("offset");
    const int size = in.ushort();
    in.add_raw("data", size);
}
void write_downloaddata(wire_out& out) {
    out.lng("offset");
    const codec_field* data = out.find("data");
    if (data != nullptr && data->text.size() > 0xFFFF) {
        out.fail("data", "data is longer than 65535 bytes");
        return;
    }
    out.put_short(data == nullptr ? 0 : static_cast<std::int64_t>(data->text.size()));
    out.raw("data");
}

void read_updatestatbyte(wire_in& in) {
    in.add_byte("index");
    in.add_byte("value");
}
void write_updatestatbyte(wire_out& out) {
    out.byte("index");
    out.byte("value");
}

// The kind of a precache in the top two bits of its code, the index below them.
void read_precache(wire_in& in) {
    const int code = in.ushort();
    in.add_int("kind", code < 0 ? code : code >> 14);
    in.add_int("index", code < 0 ? code : code & 0x3FFF);
    in.add_string("name");
}
void write_precache(wire_out& out) {
    const std::int64_t kind = out.integer("kind", 0, 3);
    const std::int64_t index = out.integer("index", 0, 0x3FFF);
    out.put_short(kind << 14 | index);
    out.string("name");
}

void read_trailparticles(wire_in& in) {
    in.add_short("entity");
    in.add_short("effect");
    in.add_coord("start_x");
    in.add_coord("start_y");
    in.add_coord("start_z");
    in.add_coord("end_x");
    in.add_coord("end_y");
    in.add_coord("end_z");
}
void write_trailparticles(wire_out& out) {
    out.shrt("entity");
    out.shrt("effect");
    out.coord("start_x");
    out.coord("start_y");
    out.coord("start_z");
    out.coord("end_x");
    out.coord("end_y");
    out.coord("end_z");
}

void read_pointparticles(wire_in& in) {
    in.add_short("effect");
    in.add_coord("origin_x");
    in.add_coord("origin_y");
    in.add_coord("origin_z");
    in.add_coord("velocity_x");
    in.add_coord("velocity_y");
    in.add_coord("velocity_z");
    in.add_ushort("count");
}
void write_pointparticles(wire_out& out) {
    out.shrt("effect");
    out.coord("origin_x");
    out.coord("origin_y");
    out.coord("origin_z");
    out.coord("velocity_x");
    out.coord("velocity_y");
    out.coord("velocity_z");
    out.ushort("count");
}

void read_pointparticles1(wire_in& in) {
    in.add_short("effect");
    in.add_coord("origin_x");
    in.add_coord("origin_y");
    in.add_coord("origin_z");
}
void write_pointparticles1(wire_out& out) {
    out.shrt("effect");
    out.coord("origin_x");
    out.coord("origin_y");
    out.coord("origin_z");
}

void read_updatestatstring(wire_in& in) {
    in.add_byte("index");
    in.add_string("value");
}
void write_updatestatstring(wire_out& out) {
    out.byte("index");
    out.string("value");
}

void read_updatestatfloat(wire_in& in) {
    in.add_byte("index");
    in.add_float("value");
}
void write_updatestatfloat(wire_out& out) {
    out.byte("index");
    out.flt("value");
}

// Codec and generation share a byte; the voice bytes follow their size.
void read_voicechat(wire_in& in) {
    in.add_byte("sender");
    const int codec = in.byte();
    in.add_int("codec", codec < 0 ? codec : codec >> 4);
    in.add_int("generation", codec < 0 ? codec : codec & 0x0F);
    in.add_byte("sequence");
    const int size = in.ushort();
    in.add_raw("data", size);
}
void write_voicechat(wire_out& out) {
    out.byte("sender");
    const std::int64_t codec = out.integer("codec", 0, 15);
    const std::int64_t generation = out.integer("generation", 0, 15);
    out.put_byte(codec << 4 | generation);
    out.byte("sequence");
    const codec_field* data = out.find("data");
    if (data != nullptr && data->text.size() > 0xFFFF) {
        out.fail("data", "data is longer than 65535 bytes");
        return;
    }
    out.put_short(data == nullptr ? 0 : static_cast<std::int64_t>(data->text.size()));
    out.raw("data");
}

void read_setangledelta(wire_in& in) {
    in.add_angle16("angles_x");
    in.add_angle16("angles_y");
    in.add_angle16("angles_z");
}
void write_setangledelta(wire_out& out) {
    out.angle16("angles_x");
    out.angle16("angles_y");
    out.angle16("angles_z");
}

} // namespace

const codec_layout plain_layouts[] = {
    {do_svc_nop, read_none, write_none},
    {do_svc_disconnect, read_none, write_none},
    {do_svc_updatestat, read_updatestat, write_updatestat},
    {do_svc_version, read_version, write_version},
    {do_svc_setview, read_setview, write_setview},
    {do_svc_time, read_time, write_time},
    {do_svc_print, read_text, write_text},
    {do_svc_stufftext, read_text, write_text},
    {do_svc_setangle, read_setangle, write_setangle},
    {do_svc_lightstyle, read_lightstyle, write_lightstyle},
    {do_svc_updatename, read_updatename, write_updatename},
    {do_svc_updatefrags, read_updatefrags, write_updatefrags},
    {do_svc_stopsound, read_stopsound, write_stopsound},
    {do_svc_updatecolors, read_updatecolors, write_updatecolors},
    {do_svc_damage, read_damage, write_damage},
    {do_svc_setpause, read_setpause, write_setpause},
    {do_svc_signonnum, read_signonnum, write_signonnum},
    {do_svc_centerprint, read_text, write_text},
    {do_svc_killedmonster, read_none, write_none},
    {do_svc_foundsecret, read_none, write_none},
    {do_svc_intermission, read_none, write_none},
    {do_svc_finale, read_text, write_text},
    {do_svc_cdtrack, read_cdtrack, write_cdtrack},
    {do_svc_sellscreen, read_none, write_none},
    {do_svc_skybox, read_skybox, write_skybox},
    {do_svc_bf, read_none, write_none},
    {do_svc_fog, read_fog, write_fog},
    {do_svc_achievement, read_achievement, write_achievement},
    {do_svcdp_showpic, read_showpic, write_showpic},
    {do_svcdp_hidepic, read_hidepic, write_hidepic},
    {do_svcdp_downloaddata, read_downloaddata, write_downloaddata},
    {do_svcdp_updatestatbyte, read_updatestatbyte, write_updatestatbyte},
    {do_svcdp_precache, read_precache, write_precache},
    {do_svcdp_trailparticles, read_trailparticles, write_trailparticles},
    {do_svcdp_pointparticles, read_pointparticles, write_pointparticles},
    {do_svcdp_pointparticles1, read_pointparticles1, write_pointparticles1},
    {do_svcfte_updatestatstring, read_updatestatstring, write_updatestatstring},
    {do_svcfte_updatestatfloat, read_updatestatfloat, write_updatestatfloat},
    {do_svcfte_voicechat, read_voicechat, write_voicechat},
    {do_svcfte_setangledelta, read_setangledelta, write_setangledelta},
};
const std::size_t plain_layout_count = std::size(plain_layouts);
