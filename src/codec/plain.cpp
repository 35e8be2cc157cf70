// Layouts of the messages without presence bits: server, text, game events, stats, the
// player's view and the extension's simple messages. A message that is a list of values
// is that list, read and written by one pair of functions; any other has its reader and
// writer side by side.
#include "codec/wire.h"

#include "message/decoders.h"

#include <cstdint>
#include <string_view>

namespace {

// For messages that consist of their code alone. The pair fills both function slots of a table
// row, so such a message needs no special case there.
void read_none(wire_in&) {}
void write_none(wire_out&) {}

// A layout that is a list of values, each read and written by its width.
enum class value_width : std::uint8_t {
    // Each width needs a case in both read_value and write_value. Neither switch has a default, so
    // a width without a case would pass silently, taking or giving no bytes.
    byte,
    shrt,
    ushort,
    lng,
    flt,
    coord,
    angle,
    angle16,
    string
};
struct plain_value {
    value_width width;
    std::string_view name; // a literal, so that its data ends with a 0
};

void read_value(wire_in& in, const plain_value& value) {
    // The reader's calls take a C string, and a string_view does not promise a closing 0. Names
    // must therefore be whole literals and not parts of a longer string.
    const char* name = value.name.data();
    switch (value.width) {
    case value_width::byte:
        in.add_byte(name);
        return;
    case value_width::shrt:
        in.add_short(name);
        return;
    case value_width::ushort:
        in.add_ushort(name);
        return;
    case value_width::lng:
        in.add_long(name);
        return;
    case value_width::flt:
        in.add_float(name);
        return;
    case value_width::coord:
        in.add_coord(name);
        return;
    case value_width::angle:
        in.add_angle(name);
        return;
    case value_width::angle16:
        in.add_angle16(name);
        return;
    case value_width::string:
        in.add_string(name);
        return;
    }
}

// The mirror of read_value: each width must map to the call that writes what its reader takes, or
// every later value of the message is shifted.
void write_value(wire_out& out, const plain_value& value) {
    switch (value.width) {
    case value_width::byte:
        out.byte(value.name);
        return;
    case value_width::shrt:
        out.shrt(value.name);
        return;
    case value_width::ushort:
        out.ushort(value.name);
        return;
    case value_width::lng:
        out.lng(value.name);
        return;
    case value_width::flt:
        out.flt(value.name);
        return;
    case value_width::coord:
        out.coord(value.name);
        return;
    case value_width::angle:
        out.angle(value.name);
        return;
    case value_width::angle16:
        out.angle16(value.name);
        return;
    case value_width::string:
        out.string(value.name);
        return;
    }
}

// The list is a template argument, not a parameter, so each list yields a plain function that fits
// the function slots of codec_layout. This needs arrays with static storage, as the ones below
// are.
template <const auto& values> void read_values(wire_in& in) {
    for (const plain_value& value : values)
        read_value(in, value);
}
template <const auto& values> void write_values(wire_out& out) {
    for (const plain_value& value : values)
        write_value(out, value);
}
// Reader and writer are made from the same list, so a field added to it appears on both sides at
// the same position. The decode function is only stored here as the key of the row, not called.
template <const auto& values> constexpr codec_layout values_layout(void (*decode)()) {
    return {decode, read_values<values>, write_values<values>};
}

// Shared by the print, stufftext, centerprint and finale rows, so a change here changes all four
// messages.
constexpr plain_value text_values[] = {{value_width::string, "text"}};
// Four messages pair an index byte with a value and differ in the value's width: a long here, and
// a byte, a string or a float in the updatestat lists further down.
constexpr plain_value updatestat_values[] = {{value_width::byte, "index"},
                                             {value_width::lng, "value"}};
constexpr plain_value version_values[] = {{value_width::lng, "Server_Version"}};
constexpr plain_value setview_values[] = {{value_width::shrt, "SetView"}};

// The acknowledgement exists only in some states, which a fixed list cannot express, hence a pair
// of its own. It follows the time here, while the entity stream in fte.cpp puts it before the
// time.
void read_time(wire_in& in) {
    in.add_float("Time");
    if (state_predinfo(in.state))
        in.add_ushort("input_ack");
    // Set without a check, unlike in the entity stream, because this message holds no coords or
    // deltas whose encoding could come out differently when written.
    in.canonical = true;
}
void write_time(wire_out& out) {
    out.flt("Time");
    if (state_predinfo(out.state))
        out.ushort("input_ack");
}

// Three angles in the state's plain angle form. setangledelta_values uses the same names with
// width angle16, so the two lists cannot be swapped.
constexpr plain_value setangle_values[] = {{value_width::angle, "angles_x"},
                                           {value_width::angle, "angles_y"},
                                           {value_width::angle, "angles_z"}};
constexpr plain_value lightstyle_values[] = {{value_width::byte, "style"},
                                             {value_width::string, "text"}};
constexpr plain_value updatename_values[] = {{value_width::byte, "client"},
                                             {value_width::string, "name"}};
constexpr plain_value updatefrags_values[] = {{value_width::byte, "client"},
                                              {value_width::shrt, "frags"}};
constexpr plain_value updatecolors_values[] = {{value_width::byte, "client"},
                                               {value_width::byte, "colors"}};
constexpr plain_value stopsound_values[] = {{value_width::shrt, "stopsound"}};
// The two byte amounts come before the origin, whose size varies with the coord form of the state.
constexpr plain_value damage_values[] = {{value_width::byte, "armor"},
                                         {value_width::byte, "blood"},
                                         {value_width::coord, "origin_x"},
                                         {value_width::coord, "origin_y"},
                                         {value_width::coord, "origin_z"}};
constexpr plain_value setpause_values[] = {{value_width::byte, "pause"}};
constexpr plain_value signonnum_values[] = {{value_width::byte, "signon"}};
constexpr plain_value cdtrack_values[] = {{value_width::byte, "CD_Track"},
                                          {value_width::byte, "looptrack"}};
constexpr plain_value skybox_values[] = {{value_width::string, "skybox"}};
// Four single bytes and then a short for the time, six bytes in all whatever the state.
constexpr plain_value fog_values[] = {{value_width::byte, "density"},
                                      {value_width::byte, "red"},
                                      {value_width::byte, "green"},
                                      {value_width::byte, "blue"},
                                      {value_width::shrt, "time"}};
constexpr plain_value achievement_values[] = {{value_width::string, "achievement"}};
constexpr plain_value showpic_values[] = {{value_width::string, "slot"},
                                          {value_width::string, "picture"},
                                          {value_width::byte, "x"},
                                          {value_width::byte, "y"}};
constexpr plain_value hidepic_values[] = {{value_width::string, "slot"}};

// Bytes behind their size in two bytes; the size written is that of the bytes.
void read_sized_data(wire_in& in) {
    // The size is not added as a field. The writer takes it from the data itself, so data of a new
    // length needs no second change.
    const int size = in.ushort();
    in.add_raw("data", size);
}
void write_sized_data(wire_out& out) {
    const codec_field* data = out.find("data");
    // Two bytes hold at most 65535, and a size of 65536 would leave 0 in them. The failure comes
    // before the size is put, so no size goes out without its data.
    if (data != nullptr && data->text.size() > 0xFFFF) {
        out.fail("data", "data is longer than 65535 bytes");
        return;
    }
    // A message without the field is given size 0, which is also what empty data gives.
    out.put_short(data == nullptr ? 0 : static_cast<std::int64_t>(data->text.size()));
    out.raw("data");
}

// The download's bytes follow their size.
void read_downloaddata(wire_in& in) {
    // The offset is a long ahead of the size, and the size counts the data alone, not these four
    // bytes.
    in.add_long("offset");
    read_sized_data(in);
}
void write_downloaddata(wire_out& out) {
    out.lng("offset");
    write_sized_data(out);
}

constexpr plain_value updatestatbyte_values[] = {{value_width::byte, "index"},
                                                 {value_width::byte, "value"}};

// The kind of a precache in the top two bits of its code, the index below them.
void read_precache(wire_in& in) {
    const int code = in.ushort();
    // A failed read is passed on as it is, since splitting it would make it look real: -1 & 0x3FFF
    // is 16383, a possible index. A good code such as 0x4005 gives kind 1 and index 5.
    in.add_int("kind", code < 0 ? code : code >> 14);
    in.add_int("index", code < 0 ? code : code & 0x3FFF);
    in.add_string("name");
}
void write_precache(wire_out& out) {
    // The ranges keep each part within its own bits: 2 for the kind, 14 for the index. The largest
    // pair, 3 and 0x3FFF, fills the short as 0xFFFF.
    const std::int64_t kind = out.integer("kind", 0, 3);
    const std::int64_t index = out.integer("index", 0, 0x3FFF);
    out.put_short(kind << 14 | index);
    out.string("name");
}

constexpr plain_value trailparticles_values[] = {
    {value_width::shrt, "entity"},   {value_width::shrt, "effect"},
    {value_width::coord, "start_x"}, {value_width::coord, "start_y"},
    {value_width::coord, "start_z"}, {value_width::coord, "end_x"},
    {value_width::coord, "end_y"},   {value_width::coord, "end_z"}};
// The full form, with a velocity and a count after the origin. pointparticles1_values is the short
// one, which stops at the origin.
constexpr plain_value pointparticles_values[] = {
    {value_width::shrt, "effect"},      {value_width::coord, "origin_x"},
    {value_width::coord, "origin_y"},   {value_width::coord, "origin_z"},
    {value_width::coord, "velocity_x"}, {value_width::coord, "velocity_y"},
    {value_width::coord, "velocity_z"}, {value_width::ushort, "count"}};
constexpr plain_value pointparticles1_values[] = {{value_width::shrt, "effect"},
                                                  {value_width::coord, "origin_x"},
                                                  {value_width::coord, "origin_y"},
                                                  {value_width::coord, "origin_z"}};
constexpr plain_value updatestatstring_values[] = {{value_width::byte, "index"},
                                                   {value_width::string, "value"}};
constexpr plain_value updatestatfloat_values[] = {{value_width::byte, "index"},
                                                  {value_width::flt, "value"}};

// Codec and generation share a byte; the voice bytes follow their size.
void read_voicechat(wire_in& in) {
    in.add_byte("sender");
    // The codec is the high half of the byte and the generation the low half: 0x23 is codec 2,
    // generation 3. A negative result is kept whole, because -1 & 0x0F would read as generation
    // 15.
    const int codec = in.byte();
    in.add_int("codec", codec < 0 ? codec : codec >> 4);
    in.add_int("generation", codec < 0 ? codec : codec & 0x0F);
    in.add_byte("sequence");
    read_sized_data(in);
}
void write_voicechat(wire_out& out) {
    out.byte("sender");
    // Both parts are limited to 15, so neither can spill into the other's half of the byte. The
    // sequence byte follows this one, and the size and data come last.
    const std::int64_t codec = out.integer("codec", 0, 15);
    const std::int64_t generation = out.integer("generation", 0, 15);
    out.put_byte(codec << 4 | generation);
    out.byte("sequence");
    write_sized_data(out);
}

constexpr plain_value setangledelta_values[] = {{value_width::angle16, "angles_x"},
                                                {value_width::angle16, "angles_y"},
                                                {value_width::angle16, "angles_z"}};

} // namespace

// Each row ties a decode function to the reader and writer of its message. Rows with braces name a
// pair written by hand, and values_layout rows build theirs from a list; both give the same kind
// of entry.
const codec_layout plain_layouts[] = {
    {do_svc_nop, read_none, write_none},
    {do_svc_disconnect, read_none, write_none},
    values_layout<updatestat_values>(do_svc_updatestat),
    values_layout<version_values>(do_svc_version),
    values_layout<setview_values>(do_svc_setview),
    {do_svc_time, read_time, write_time},
    values_layout<text_values>(do_svc_print),
    values_layout<text_values>(do_svc_stufftext),
    values_layout<setangle_values>(do_svc_setangle),
    values_layout<lightstyle_values>(do_svc_lightstyle),
    values_layout<updatename_values>(do_svc_updatename),
    values_layout<updatefrags_values>(do_svc_updatefrags),
    values_layout<stopsound_values>(do_svc_stopsound),
    values_layout<updatecolors_values>(do_svc_updatecolors),
    values_layout<damage_values>(do_svc_damage),
    values_layout<setpause_values>(do_svc_setpause),
    values_layout<signonnum_values>(do_svc_signonnum),
    values_layout<text_values>(do_svc_centerprint),
    {do_svc_killedmonster, read_none, write_none},
    {do_svc_foundsecret, read_none, write_none},
    {do_svc_intermission, read_none, write_none},
    values_layout<text_values>(do_svc_finale),
    values_layout<cdtrack_values>(do_svc_cdtrack),
    {do_svc_sellscreen, read_none, write_none},
    values_layout<skybox_values>(do_svc_skybox),
    {do_svc_bf, read_none, write_none},
    values_layout<fog_values>(do_svc_fog),
    values_layout<achievement_values>(do_svc_achievement),
    values_layout<showpic_values>(do_svcdp_showpic),
    values_layout<hidepic_values>(do_svcdp_hidepic),
    {do_svcdp_downloaddata, read_downloaddata, write_downloaddata},
    values_layout<updatestatbyte_values>(do_svcdp_updatestatbyte),
    {do_svcdp_precache, read_precache, write_precache},
    values_layout<trailparticles_values>(do_svcdp_trailparticles),
    values_layout<pointparticles_values>(do_svcdp_pointparticles),
    values_layout<pointparticles1_values>(do_svcdp_pointparticles1),
    values_layout<updatestatstring_values>(do_svcfte_updatestatstring),
    values_layout<updatestatfloat_values>(do_svcfte_updatestatfloat),
    {do_svcfte_voicechat, read_voicechat, write_voicechat},
    values_layout<setangledelta_values>(do_svcfte_setangledelta),
};
// Taken from the array itself, so it follows when rows are added or removed.
const std::size_t plain_layout_count = std::size(plain_layouts);
