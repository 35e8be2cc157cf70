// The dispatcher: the frame of a block's trace, the code table and the time message.
#include "message/decoders.h"

#include "message/reader.h"
#include "store/store.h"

#include <cstdarg>

std::int32_t no_show;
std::FILE* trace_out = stdout;

const svc_entry svc_strings[SVC_COUNT] = {
    {"svc_bad", nullptr},
    {"svc_nop", do_svc_nop},
    {"svc_disconnect", do_svc_disconnect},
    {"svc_updatestat", do_svc_updatestat},
    {"svc_version", do_svc_version},
    {"svc_setview", do_svc_setview},
    {"svc_sound", do_svc_sound},
    {"svc_time", do_svc_time},
    {"svc_print", do_svc_print},
    {"svc_stufftext", do_svc_stufftext},
    {"svc_setangle", do_svc_setangle},
    {"svc_serverinfo", CL_ServerInfo},
    {"svc_lightstyle", do_svc_lightstyle},
    {"svc_updatename", do_svc_updatename},
    {"svc_updatefrags", do_svc_updatefrags},
    {"svc_clientdata", do_svc_clientdata},
    {"svc_stopsound", do_svc_stopsound},
    {"svc_updatecolors", do_svc_updatecolors},
    {"svc_particle", do_svc_particle},
    {"svc_damage", do_svc_damage},
    {"svc_spawnstatic", do_svc_spawnstatic},
    {"OBSOLETE svc_spawnbinary", nullptr},
    {"svc_spawnbaseline", do_svc_spawnbaseline},
    {"svc_temp_entity", CL_ParseTent},
    {"svc_setpause", do_svc_setpause},
    {"svc_signonnum", do_svc_signonnum},
    {"svc_centerprint", do_svc_centerprint},
    {"svc_killedmonster", do_svc_killedmonster},
    {"svc_foundsecret", do_svc_foundsecret},
    {"svc_spawnstaticsound", do_svc_spawnstaticsound},
    {"svc_intermission", do_svc_intermission},
    {"svc_finale", do_svc_finale},
    {"svc_cdtrack", do_svc_cdtrack},
    {"svc_sellscreen", do_svc_sellscreen},
};

void show_line(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(trace_out, format, args);
    va_end(args);
}

/*
 * hacknet_message: decodes the current block from its first byte to its last. Each
 * pass consumes at least the command byte, so the loop ends on any payload.
 */
void hacknet_message() {
    msg_readcount = 0;
    msg_badread = 0;
    const demo_block& block = net_message[msg_blockcount];
    show("------------------------\n");
    show("xyz: %8.9f %8.9f %8.9f\n", static_cast<double>(block.angles[0]),
         static_cast<double>(block.angles[1]), static_cast<double>(block.angles[2]));
    for (;;) {
        if (msg_readcount != 0)
            show("}\n");
        const int code = MSG_ReadByte();
        if (code == -1) {
            show("%s:%3i;\n", "END OF MESSAGE", msg_readcount - 1);
            return;
        }
        if ((code & 0x80) != 0)
            show("%s:%3i;\n", "fast update", msg_readcount - 1);
        else if (code < SVC_COUNT)
            show("%s:%3i;\n", svc_strings[code].name, msg_readcount - 1);
        show("}\n");
        decode_message(code);
    }
}

void decode_message(int code) {
    if ((code & 0x80) != 0) {
        CL_ParseUpdate(code & 0x7F);
        return;
    }
    const svc_entry* entry = code < SVC_COUNT ? &svc_strings[code] : nullptr;
    if (entry != nullptr && entry->decode != nullptr)
        entry->decode();
    else
        show("CL_ParseServerMessage: Illegible server message\n");
}

void do_svc_nop() {}

/*
 * do_svc_time: binds the block to the four bytes of its time value, then reads and
 * shows it. A time message with fewer than four bytes left binds nothing, so the
 * time listing never reads past a payload's end.
 */
void do_svc_time() {
    demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + 4 <= block.cursize)
        block.time = block.data + msg_readcount;
    const float value = MSG_ReadFloat();
    show("  Time =  %8.8f;\n", static_cast<double>(value));
}

void decoders_reset() {
    no_show = 0;
    trace_out = stdout;
}
