// The dispatcher: the frame of a block's trace, the code table and the time message.
#include "message/decoders.h"

#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

thread_local constinit std::vector<std::int32_t>* time_offsets;
thread_local constinit std::vector<std::string>* sound_names;
thread_local constinit std::int32_t last_soundnum = -1;

namespace {

using enum quiet_rule;
using enum legible_when;

// Every code that has a name, in code order. A code may have several rows for
// different protocol states; the first row in effect wins.
constexpr svc_entry code_table[] = {
    {svc_bad, "svc_bad", nullptr, lone, always},
    {svc_nop, "svc_nop", do_svc_nop, lone, always},
    {svc_disconnect, "svc_disconnect", do_svc_disconnect, decode, always},
    {svc_updatestat, "svc_updatestat", do_svc_updatestat, decode, always},
    {svc_version, "svc_version", do_svc_version, decode, always},
    {svc_setview, "svc_setview", do_svc_setview, decode, always},
    {svc_sound, "svc_sound", do_svc_sound, decode, always},
    {svc_time, "svc_time", do_svc_time, time, always},
    {svc_print, "svc_print", do_svc_print, decode, always},
    {svc_stufftext, "svc_stufftext", do_svc_stufftext, decode, always},
    {svc_setangle, "svc_setangle", do_svc_setangle, decode, always},
    {svc_serverinfo, "svc_serverinfo", CL_ServerInfo, decode, always},
    {svc_lightstyle, "svc_lightstyle", do_svc_lightstyle, decode, always},
    {svc_updatename, "svc_updatename", do_svc_updatename, decode, always},
    {svc_updatefrags, "svc_updatefrags", do_svc_updatefrags, decode, always},
    {svc_clientdata, "svc_clientdata", do_svc_clientdata, clientdata, always},
    {svc_stopsound, "svc_stopsound", do_svc_stopsound, decode, always},
    {svc_updatecolors, "svc_updatecolors", do_svc_updatecolors, decode, always},
    {svc_particle, "svc_particle", do_svc_particle, decode, always},
    {svc_damage, "svc_damage", do_svc_damage, decode, always},
    {svc_spawnstatic, "svc_spawnstatic", do_svc_spawnstatic, decode, always},
    {svcfte_spawnstatic2, "svcfte_spawnstatic2", do_svcfte_spawnstatic2, decode, deltas},
    {svc_spawnbinary, "OBSOLETE svc_spawnbinary", nullptr, lone, always},
    {svc_spawnbaseline, "svc_spawnbaseline", do_svc_spawnbaseline, decode, always},
    {svc_temp_entity, "svc_temp_entity", CL_ParseTent, decode, always},
    {svc_setpause, "svc_setpause", do_svc_setpause, decode, always},
    {svc_signonnum, "svc_signonnum", do_svc_signonnum, decode, always},
    {svc_centerprint, "svc_centerprint", do_svc_centerprint, decode, always},
    {svc_killedmonster, "svc_killedmonster", do_svc_killedmonster, decode, always},
    {svc_foundsecret, "svc_foundsecret", do_svc_foundsecret, decode, always},
    {svc_spawnstaticsound, "svc_spawnstaticsound", do_svc_spawnstaticsound, decode, always},
    {svc_intermission, "svc_intermission", do_svc_intermission, decode, always},
    {svc_finale, "svc_finale", do_svc_finale, decode, always},
    {svc_cdtrack, "svc_cdtrack", do_svc_cdtrack, decode, always},
    {svc_sellscreen, "svc_sellscreen", do_svc_sellscreen, decode, always},
    // Its text is shown as the finale's is.
    {svc_cutscene, "svc_cutscene", do_svc_finale, decode, extended},
    {svcdp_showpic, "svcdp_showpic", do_svcdp_showpic, decode, prefix},
    {svcdp_hidepic, "svcdp_hidepic", do_svcdp_hidepic, decode, prefix},
    {svc_skybox, "svc_skybox", do_svc_skybox, decode, extended_or_prefix},
    {svc_bf, "svc_bf", do_svc_bf, decode, extended_or_prefix},
    {svc_fog, "svc_fog", do_svc_fog, decode, extended_or_prefix},
    {svc_spawnbaseline2, "svc_spawnbaseline2", do_svc_spawnbaseline2, decode, extended_or_prefix},
    {svc_spawnstatic2, "svc_spawnstatic2", do_svc_spawnstatic2, decode, extended_or_prefix},
    {svc_spawnstaticsound2, "svc_spawnstaticsound2", do_svc_spawnstaticsound2, decode,
     extended_or_prefix},
    {svcdp_downloaddata, "svcdp_downloaddata", do_svcdp_downloaddata, decode, prefix},
    {svcdp_updatestatbyte, "svcdp_updatestatbyte", do_svcdp_updatestatbyte, decode, deltas},
    {svc_achievement, "svc_achievement", do_svc_achievement, decode, extended_or_prefix},
    {svcdp_precache, "svcdp_precache", do_svcdp_precache, decode, fte},
    {svc_localsound, "svc_localsound", do_svc_localsound, decode, extended},
    {svcdp_csqcentities, "svcdp_csqcentities", do_svcdp_csqcentities, decode, deltas},
    {svcdp_trailparticles, "svcdp_trailparticles", do_svcdp_trailparticles, decode, deltas},
    {svcdp_pointparticles, "svcdp_pointparticles", do_svcdp_pointparticles, decode, deltas},
    {svcdp_pointparticles1, "svcdp_pointparticles1", do_svcdp_pointparticles1, decode, deltas},
    {svcfte_spawnbaseline2, "svcfte_spawnbaseline2", do_svcfte_spawnbaseline2, decode, deltas},
    {svcfte_updatestatstring, "svcfte_updatestatstring", do_svcfte_updatestatstring, decode,
     deltas},
    {svcfte_updatestatfloat, "svcfte_updatestatfloat", do_svcfte_updatestatfloat, decode, deltas},
    {svcfte_cgamepacket, "svcfte_cgamepacket", do_svcfte_cgamepacket, decode, csqc},
    {svcfte_voicechat, "svcfte_voicechat", do_svcfte_voicechat, decode, voicechat},
    {svcfte_setangledelta, "svcfte_setangledelta", do_svcfte_setangledelta, decode, prefix},
    {svcfte_updateentities, "svcfte_updateentities", do_svcfte_updateentities, decode, deltas},
};

// The row in effect for each code 0 to 127 under the protocol in effect, rebuilt
// when a change of the protocol state changes which rows are in effect.
thread_local constinit const svc_entry* rows_now[128];
thread_local constinit int rows_key = -1;
thread_local constinit std::uint32_t rows_checked = ~std::uint32_t{0};

// The switches of the protocol state that decide which rows are in effect.
constexpr unsigned key_extended = 0x01;
constexpr unsigned key_prefix = 0x02;
constexpr unsigned key_fte = 0x04;
constexpr unsigned key_deltas = 0x08;
constexpr unsigned key_voicechat = 0x10;
constexpr unsigned key_csqc = 0x20;

// Which rows the protocol in effect selects, as a number: equal numbers select the
// same rows.
int selection_key() {
    unsigned key = extended_protocol() ? key_extended : 0U;
    if (fte_prefix())
        key |= key_prefix;
    if (protocol_pext2 != 0)
        key |= key_fte;
    if (fte_deltas())
        key |= key_deltas;
    if (has_bit(protocol_pext2, pext2_voicechat))
        key |= key_voicechat;
    if (has_bit(protocol_pext1, pext1_csqc))
        key |= key_csqc;
    return static_cast<int>(key);
}

bool in_effect(legible_when when, unsigned key) {
    switch (when) {
    case always:
        return true;
    case extended:
        return has_bit(key, key_extended);
    case extended_or_prefix:
        return has_bit(key, key_extended | key_prefix);
    case prefix:
        return has_bit(key, key_prefix);
    case fte:
        return has_bit(key, key_fte);
    case deltas:
        return has_bit(key, key_deltas);
    case voicechat:
        return has_bit(key, key_voicechat);
    case csqc:
        return has_bit(key, key_csqc);
    }
    return false;
}

void select_rows() {
    rows_checked = protocol_changes;
    const int key = selection_key();
    if (key == rows_key)
        return;
    rows_key = key;
    for (const svc_entry*& row : rows_now)
        row = nullptr;
    for (const svc_entry& row : code_table)
        if (rows_now[row.code] == nullptr && in_effect(row.when, static_cast<unsigned>(key)))
            rows_now[row.code] = &row;
}

// Makes the rows those of the protocol state in effect.
inline void check_rows() {
    if (rows_checked != protocol_changes) [[unlikely]]
        select_rows();
}

} // namespace

int code_selection() {
    check_rows();
    return rows_key;
}

const svc_entry* find_entry_named(std::string_view name) {
    for (const svc_entry& row : code_table)
        if (row.decode != nullptr && name == row.name)
            return &row;
    return nullptr;
}

const svc_entry* find_entry(int code) {
    check_rows();
    return code >= 0 && code < 128 ? rows_now[code] : nullptr;
}

/*
 * hacknet_message: decodes the current block from its first byte to its last. Each
 * pass consumes at least the command byte, so the loop ends on any payload. A block
 * that the end of the file cut short says so after its end line.
 */
void hacknet_message(std::vector<std::int32_t>* starts) {
    const block_trace trace;
    msg_readcount = 0;
    msg_badread = 0;
    const demo_block& block = net_message[msg_blockcount];
    begin_block_protocol();
    show("------------------------\n");
    show("xyz: %8.9f %8.9f %8.9f\n", static_cast<double>(block.angles[0]),
         static_cast<double>(block.angles[1]), static_cast<double>(block.angles[2]));
    for (;;) {
        if (msg_readcount != 0)
            show("}\n");
        const int code = MSG_ReadByte();
        if (code == -1) {
            show("%s:%3i;\n", "END OF MESSAGE", msg_readcount - 1);
            if (msg_blockcount == cut_slot)
                show("BLOCK CUT SHORT: the file holds %i of its %i declared bytes\n", block.cursize,
                     cut_declared);
            return;
        }
        if (starts != nullptr)
            starts->push_back(msg_readcount - 1);
        if ((code & 0x80) != 0)
            show("%s:%3i;\n", "fast update", msg_readcount - 1);
        else if (const svc_entry* entry = find_entry(code); entry != nullptr)
            show("%s:%3i;\n", entry->name, msg_readcount - 1);
        show("}\n");
        decode_message(code);
    }
}

namespace {

// Decodes the rest of one message with its decoder (the illegible line for a code
// without one).
void run_decoder(int code) {
    if ((code & 0x80) != 0) {
        CL_ParseUpdate(code & 0x7F);
        return;
    }
    const svc_entry* entry = find_entry(code);
    if (entry != nullptr && entry->decode != nullptr)
        entry->decode();
    else
        show("CL_ParseServerMessage: Illegible server message\n");
}

// Bytes behind a cut message in its replays: more than any decoder reads past the
// end of its block before its message ends.
constexpr std::int32_t replay_pad = 64;

// What decoding a message may change besides the cursor and the trace, outside the
// silent pass (which alone adds to levels_seen): the protocol state with its
// extension masks, the block's time binding and the time offsets.
struct decoding_state {
    decoding_state()
        : number(protocol), flags(protocol_flags), pext1(protocol_pext1), pext2(protocol_pext2),
          time(net_message[msg_blockcount].time_at),
          offsets(time_offsets != nullptr ? time_offsets->size() : 0) {}
    void restore() const {
        set_protocol(number, flags, pext1, pext2);
        net_message[msg_blockcount].time_at = time;
        if (time_offsets != nullptr)
            time_offsets->resize(offsets);
    }
    std::int32_t number;
    std::uint32_t flags;
    std::uint32_t pext1;
    std::uint32_t pext2;
    std::int32_t time;
    std::size_t offsets;
};

/*
 * replay_trace: the trace of the message whose fields begin at `start` when the
 * block's payload goes on past its end with pad bytes of value `pad`, in place of
 * the reads that fail there. Starts from the state `before` and leaves it so.
 */
std::string replay_trace(int code, std::int32_t start, const decoding_state& before,
                         std::uint8_t pad) {
    demo_block& block = net_message[msg_blockcount];
    std::vector<std::uint8_t> padded(block.data, block.data + block.cursize);
    padded.resize(padded.size() + replay_pad, pad);
    std::uint8_t* const data = block.data;
    const std::int32_t size = block.cursize;
    block.data = padded.data();
    block.cursize = static_cast<std::int32_t>(padded.size());
    before.restore();
    const std::size_t mark = trace_text.size();
    msg_readcount = start;
    msg_badread = 0;
    run_decoder(code);
    std::string text(trace_text.data() + mark, trace_text.size() - mark);
    trace_text.shrink(mark);
    block.data = data;
    block.cursize = size;
    before.restore();
    return text;
}

// The length of the whole lines that `a` and `b` begin with alike.
std::size_t common_lines(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    if (n == a.size() && n == b.size())
        return n;
    const std::size_t line_end = a.substr(0, n).rfind('\n');
    return line_end == std::string_view::npos ? 0 : line_end + 1;
}

/*
 * show_cut_message: the end of a message that a read failed in, the block's end. Its
 * trace keeps the lines that stay the same whatever bytes would follow the end: the
 * message is decoded again over the payload followed by zero bytes and by bytes 'A'
 * (which do not end a string), and the lines that the three traces begin with alike
 * stay. They hold the values read whole before the end; the first line that depends
 * on a missing byte (a value, a flag or a string's end) and all behind it go. One
 * line then says that the message is cut short.
 */
void show_cut_message(int code, std::int32_t start, const decoding_state& before,
                      std::size_t mark) {
    const std::int32_t cursor = msg_readcount;
    const decoding_state after;
    const std::string zeros = replay_trace(code, start, before, 0x00);
    const std::string letters = replay_trace(code, start, before, 'A');
    const std::string_view read(trace_text.data() + mark, trace_text.size() - mark);
    const std::size_t kept = std::min(common_lines(read, zeros), common_lines(read, letters));
    trace_text.shrink(mark + kept);
    after.restore();
    msg_readcount = cursor;
    msg_badread = 1;
    show("  CUT SHORT: the block ends inside this message;\n");
}

} // namespace

/*
 * decode_message: a message's decoder, and then, when one of its reads failed, the
 * end of a message cut short by its block's end. Such a message takes the rest of
 * the block: the bytes left behind the failed read are its own, not the start of
 * another message. The message's trace is held back while it is decoded, so that
 * the lines of a cut one can still be taken back.
 */
void decode_message(int code) {
    if (no_show != 0) {
        // Nothing is shown, so nothing is held back: the silent pass runs here on
        // several threads at once, and the trace text belongs to the main one.
        run_decoder(code);
        if (msg_badread != 0) [[unlikely]]
            msg_readcount = net_message[msg_blockcount].cursize;
        return;
    }
    const std::int32_t start = msg_readcount;
    const std::size_t mark = trace_text.size();
    const decoding_state before;
    const std::size_t flush_size = trace_flush_size;
    trace_flush_size = std::numeric_limits<std::size_t>::max();
    run_decoder(code);
    if (msg_badread != 0) [[unlikely]] {
        if (recording == 0)
            show_cut_message(code, start, before, mark);
        msg_readcount = net_message[msg_blockcount].cursize;
    }
    trace_flush_size = flush_size;
    if (trace_text.size() >= trace_flush_size)
        write_trace();
}

void do_svc_nop() {}

/*
 * do_svc_time: binds the block to the four bytes of its time value, then reads and
 * shows it. A time message with fewer than four bytes left binds nothing, so the
 * time listing never reads past a payload's end.
 */
void do_svc_time() {
    bind_block_time();
    const float value = MSG_ReadFloat();
    show("  Time =  %8.8f;\n", static_cast<double>(value));
    if (fte_predinfo()) {
        const int ack = MSG_ReadUShort();
        show("  input_ack = %i;\n", ack);
    }
}

void bind_block_time() {
    demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + 4 <= block.cursize) {
        block.time_at = msg_readcount;
        if (time_offsets != nullptr)
            time_offsets->push_back(msg_readcount);
    }
}

void rest_illegible() {
    show("  the rest of the block cannot be decoded;\n");
    msg_readcount = std::max(msg_readcount, net_message[msg_blockcount].cursize);
}

int coord_int(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0F)
        return std::numeric_limits<int>::max();
    if (value < -2147483648.0F)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void decoders_reset() {
    trace_reset();
    protocol_reset();
    time_offsets = nullptr;
    sound_names = nullptr;
    last_soundnum = -1;
}
