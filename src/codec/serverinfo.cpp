// Layout of the server info: the extension prefix, the protocol and its flags, the
// game folder, the level and the two lists; and the protocol state it puts in effect.
#include "codec/wire.h"

#include "message/bits.h"
#include "message/decoders.h"
#include "message/protocol.h"

#include <string_view>

namespace {

// Adds one text field per name until an empty string ends the list. Only the first field of a list
// has part set.
void read_name_list(wire_in& in, const char* name) {
    bool first = true;
    for (;;) {
        // The field is appended before its text is read, so the closing empty string gets one as
        // well and has to be popped.
        codec_field& f = in.out.fields.emplace_back();
        f.name = name;
        f.kind = field_kind::text;
        f.part = first;
        in.string(f.text);
        if (f.text.empty()) {
            in.out.fields.pop_back();
            return;
        }
        first = false;
    }
}

// The loop ends when find returns null, so it counts on string taking the field just found.
void write_name_list(wire_out& out, const char* name) {
    while (const codec_field* f = out.find(name)) {
        if (f->kind == field_kind::text && f->text.empty()) {
            out.fail(name, std::string("an empty ") + name + " name would end the list");
            return;
        }
        out.string(name);
    }
    // The empty string that ends the list; a list without names is this byte alone.
    out.put_byte(0);
}

void read_serverinfo(wire_in& in) {
    std::int32_t version = in.lng();
    // Each prefix is followed by a long of extension bits, then by another long that may be a
    // prefix or the version. The unsigned cast keeps 0x80000000 positive, within the writer's
    // range.
    while (version == prefix_ftex || version == prefix_fte2) {
        in.add_int(version == prefix_ftex ? "FTE_Extensions" : "FTE_Extensions2",
                   static_cast<std::uint32_t>(in.lng()));
        version = in.lng();
    }
    in.add_int("Server_Version", version);
    std::uint32_t flags = 0;
    // Peeks at the four little-endian bytes without moving the position, because
    // protocol_decodable needs the flags before it is settled whether they become a field. With
    // fewer than four bytes left, all bits count as set.
    if (version == PROTOCOL_RMQ)
        flags =
            in.size - in.pos >= 4
                ? static_cast<std::uint32_t>(in.data[in.pos] | in.data[in.pos + 1] << 8 |
                                             in.data[in.pos + 2] << 16 | in.data[in.pos + 3] << 24)
                : 0xFFFFFFFFU;
    const bool decodable = protocol_decodable(version, flags);
    if (decodable && version == PROTOCOL_RMQ)
        in.add_int("Protocol_Flags", static_cast<std::uint32_t>(in.lng()));
    // If the prefix is repeated, the last one wins, as in serverinfo_state.
    std::uint32_t pext2 = 0;
    for (const codec_field& f : in.out.fields)
        if (std::string_view(f.name) == "FTE_Extensions2")
            pext2 = static_cast<std::uint32_t>(f.integer);
    if (decodable && has_bit(pext2, pext2_predinfo))
        in.add_string("Game_Directory");
    in.add_byte("Max_Clients");
    in.add_byte("Game_Type");
    in.add_string("Loading_Level");
    read_name_list(in, "model");
    read_name_list(in, "sound");
}

void write_serverinfo(wire_out& out) {
    for (std::size_t k = 0; k < out.message.fields.size(); ++k) {
        const std::string_view name = out.message.fields[k].name;
        if (name != "FTE_Extensions" && name != "FTE_Extensions2")
            continue;
        out.put_long(name == "FTE_Extensions" ? prefix_ftex : prefix_fte2);
        out.put_long(out.integer(name, 0, 0xFFFFFFFF));
    }
    // Whether a game folder is written depends on the extensions this message brings, not on the
    // state before it.
    const codec_protocol after = codec_state_after(out.message, out.state);
    const std::int64_t version = out.integer("Server_Version", INT32_MIN, INT32_MAX);
    out.put_long(version);
    if (version == PROTOCOL_RMQ)
        out.put_long(out.integer("Protocol_Flags", 0, 0xFFFFFFFF));
    if (has_bit(after.pext2, pext2_predinfo))
        out.string("Game_Directory");
    out.byte("Max_Clients");
    out.byte("Game_Type");
    out.string("Loading_Level");
    write_name_list(out, "model");
    write_name_list(out, "sound");
}

} // namespace

// Version and flags start at -1 to mean not seen, which keeps absent flags apart from flags of 0.
codec_protocol serverinfo_state(const codec_message& message) {
    std::int64_t version = -1;
    std::int64_t flags = -1;
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
    for (const codec_field& f : message.fields) {
        const std::string_view name = f.name;
        if (name == "FTE_Extensions")
            pext1 = static_cast<std::uint32_t>(f.integer);
        else if (name == "FTE_Extensions2")
            pext2 = static_cast<std::uint32_t>(f.integer);
        else if (name == "Server_Version")
            version = f.integer;
        else if (name == "Protocol_Flags")
            flags = f.integer;
    }
    // read_serverinfo leaves the flags out when it can't decode them, so such a message ends in
    // the default state here.
    if (version == PROTOCOL_RMQ && flags < 0)
        return codec_protocol{};
    const auto number = static_cast<std::int32_t>(version);
    const auto bits = static_cast<std::uint32_t>(flags < 0 ? 0 : flags);
    if (!protocol_decodable(number, bits))
        return codec_protocol{};
    if (number == PROTOCOL_RMQ)
        return codec_protocol{number, bits, pext1, pext2};
    // Apart from PROTOCOL_FITZQUAKE, every decodable version that gets here is treated as
    // PROTOCOL_NETQUAKE. The flags are 0 and the extension bits are kept.
    return codec_protocol{number == PROTOCOL_FITZQUAKE ? number : PROTOCOL_NETQUAKE, 0, pext1,
                          pext2};
}

const codec_layout server_layouts[] = {
    {CL_ServerInfo, read_serverinfo, write_serverinfo},
};
const std::size_t server_layout_count = std::size(server_layouts);
