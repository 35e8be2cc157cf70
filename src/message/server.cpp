// Decoding of the server, text and game-event messages.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

/*
 * One precache list of the server info: the opening text before the first name is
 * read, then ", name" per name, up to the empty string that ends the list. A string
 * read at the payload's end is empty, so every list ends there at the latest. The
 * first name is kept in `first` when it is given.
 */
void show_precache_list(const char* kind, std::string* first = nullptr,
                        std::vector<std::string>* all = nullptr) {
    show("  Precaching_%s", kind);
    if (all != nullptr)
        all->clear();
    for (;;) {
        const char* name = MSG_ReadString();
        if (name[0] == '\0')
            break;
        if (first != nullptr && first->empty())
            *first = name;
        if (all != nullptr)
            all->emplace_back(name);
        show(", %s", name);
    }
    show(";\n");
}

/*
 * The protocol flags at the cursor, left unread: flags that cannot be decoded leave their
 * bytes to be read as protocol 15 reads them. All bits are set when the payload ends
 * first, so a flags field cut short is not decodable either.
 */
std::uint32_t peek_flags() {
    const demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + 4 > block.cursize)
        return 0xFFFFFFFFU;
    return static_cast<std::uint32_t>(get_le_long(block.data + msg_readcount));
}

} // namespace

// do_svc_disconnect: announced only; decoding goes on with the next message.
void do_svc_disconnect() {
    show("  Server Disconnected\n ---Supposed to disconnect now...\n");
}

// do_svc_version: one unindented line, worded like the server info's version line,
// with the version as a signed decimal.
void do_svc_version() {
    const int version = MSG_ReadLong();
    show("Server_Version = %i;\n", version);
}

// do_svc_print: text for the console, printed as data.
void do_svc_print() {
    show("  %s\n", MSG_ReadString());
}

// do_svc_stufftext: a command for the client's console.
void do_svc_stufftext() {
    show("  [CONSOLE] %s\n", MSG_ReadString());
}

/*
 * CL_ServerInfo: the extension prefix (pairs of magic and mask, in any order, a later
 * mask of a magic replacing the earlier one), the version (and the flags of a protocol
 * that has them), the game folder under PREDINFO, clients, game type, level name and
 * the two precache lists; then it puts the protocol and masks it names in effect for what follows.
 * A protocol or flags that cannot be decoded are read as protocol 15 reads them and put protocol 15
 * without extensions in effect. The silent pass adds each one to levels_seen.
 */
void CL_ServerInfo() {
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
    int version = MSG_ReadLong();
    while (version == prefix_ftex || version == prefix_fte2) {
        const auto mask = static_cast<std::uint32_t>(MSG_ReadLong());
        if (version == prefix_ftex) {
            pext1 = mask;
            show("  FTE_Extensions = 0x%08x;\n", static_cast<int>(mask));
        } else {
            pext2 = mask;
            show("  FTE_Extensions2 = 0x%08x;\n", static_cast<int>(mask));
        }
        version = MSG_ReadLong();
    }
    show("  Server_Version = %i;\n", version);
    const protocol_entry* row = find_protocol(version);
    const bool has_flags = row != nullptr && row->has_flags;
    const std::uint32_t flags = has_flags ? peek_flags() : 0;
    const bool decodable = protocol_decodable(version, flags);
    if (decodable && has_flags) {
        MSG_ReadLong();
        show("  Protocol_Flags = 0x%08x;\n", static_cast<int>(flags));
    }
    if (decodable && has_bit(pext2, pext2_predinfo))
        show("  Game_Directory: '%s';\n", MSG_ReadString());
    const int maxclients = MSG_ReadByte();
    show("  Max_Clients = %i;\n", maxclients);
    const int gametype = MSG_ReadByte();
    show("  Game_Type = %i;\n", gametype);
    const char* level = MSG_ReadString();
    show("  Loading_Level: '%s';\n", level);
    if (recording != 0) {
        level_record seen{msg_blockcount, version, flags, level, {}, pext1, pext2};
        show_precache_list("MODELS", &seen.map);
        levels_into->push_back(std::move(seen));
    } else {
        show_precache_list("MODELS");
    }
    show_precache_list("SOUNDS", nullptr, sound_names);
    put_protocol_of(version, flags, pext1, pext2);
}

// do_svc_lightstyle: a light style number and its new text.
void do_svc_lightstyle() {
    const int style = MSG_ReadByte();
    show("  lightstyle update: new style = %i, new str = %s;\n", style, MSG_ReadString());
}

// do_svc_updatename: a client and its new name.
void do_svc_updatename() {
    const int client = MSG_ReadByte();
    show("  client %i is now called %s.\n", client, MSG_ReadString());
}

// do_svc_updatefrags: a client and its signed frag count.
void do_svc_updatefrags() {
    const int client = MSG_ReadByte();
    const int frags = MSG_ReadShort();
    show("  client %i now has %i frags;\n", client, frags);
}

// do_svc_updatecolors: a client and its colour byte as read.
void do_svc_updatecolors() {
    const int client = MSG_ReadByte();
    const int colors = MSG_ReadByte();
    show("  client %i has changed colors to %i.\n", client, colors);
}

// do_svc_setpause: the pause state.
void do_svc_setpause() {
    const int paused = MSG_ReadByte();
    show("  pause = %i;\n", paused);
}

// do_svc_signonnum: the sign-on stage.
void do_svc_signonnum() {
    const int stage = MSG_ReadByte();
    show("  CL_SignonReply: %i;\n", stage);
}

// do_svc_centerprint: text for the middle of the screen.
void do_svc_centerprint() {
    show("  [CENTERPRINT] %s\n", MSG_ReadString());
}

void do_svc_killedmonster() {
    show("  svc_killedmonster!;\n");
}

void do_svc_foundsecret() {
    show("  svc_foundsecret!;\n");
}

void do_svc_intermission() {
    show("  svc_intermission;\n");
}

// do_svc_finale: the finale text, unindented; read whether or not output is on.
void do_svc_finale() {
    const char* text = MSG_ReadString();
    show("%s\n", text);
}

// do_svc_cdtrack: the track, shown; then a second byte that only moves the cursor.
void do_svc_cdtrack() {
    const int track = MSG_ReadByte();
    show("  CD_Track = %i;\n", track);
    MSG_ReadByte();
}

void do_svc_sellscreen() {
    show("  svc_sellscreen;\n");
}

// do_svc_skybox: the name of the sky to show.
void do_svc_skybox() {
    show("  skybox = %s;\n", MSG_ReadString());
}

// do_svc_bf: the bonus flash; it carries nothing.
void do_svc_bf() {
    show("  svc_bf;\n");
}

/*
 * do_svc_fog: density in 255ths, the red, green and blue bytes as read, and the time
 * of the change, a short counting hundredths of a second.
 */
void do_svc_fog() {
    const int density = MSG_ReadByte();
    const int red = MSG_ReadByte();
    const int green = MSG_ReadByte();
    const int blue = MSG_ReadByte();
    const int time = MSG_ReadShort();
    show("  fog density = %5.4f;\n", density / 255.0);
    show("  fog colour = %i %i %i;\n", red, green, blue);
    show("  fog time = %5.2f;\n", time / 100.0);
}

// do_svc_achievement: the name of an achievement the player earned.
void do_svc_achievement() {
    show("  achievement = %s;\n", MSG_ReadString());
}
