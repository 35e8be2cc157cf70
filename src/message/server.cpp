// Decoding of the server, text and game-event messages.
#include "message/decoders.h"

#include "message/reader.h"

#include <string>
#include <utility>

namespace {

/*
 * One precache list of the server info: the opening text before the first name is
 * read, then ", name" per name, up to the empty string that ends the list. A string
 * read at the payload's end is empty, so every list ends there at the latest.
 */
void show_precache_list(const char* kind, std::string* first = nullptr) {
    show("  Precaching_%s", kind);
    for (;;) {
        const char* name = MSG_ReadString();
        if (name[0] == '\0')
            break;
        if (first != nullptr && first->empty())
            *first = name;
        show(", %s", name);
    }
    show(";\n");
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
 * CL_ServerInfo: version, clients, game type, level name and the two precache lists.
 * The silent pass also records the level in levels_seen.
 */
void CL_ServerInfo() {
    level_record seen{msg_blockcount, 0, 0, "", ""};
    const int version = MSG_ReadLong();
    seen.protocol = version;
    show("  Server_Version = %i;\n", version);
    const int maxclients = MSG_ReadByte();
    show("  Max_Clients = %i;\n", maxclients);
    const int gametype = MSG_ReadByte();
    show("  Game_Type = %i;\n", gametype);
    seen.level = MSG_ReadString();
    show("  Loading_Level: '%s';\n", seen.level.c_str());
    show_precache_list("MODELS", &seen.map);
    show_precache_list("SOUNDS");
    if (no_show != 0)
        levels_seen.push_back(std::move(seen));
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
