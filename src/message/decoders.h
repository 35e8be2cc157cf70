// The message dispatcher and every decoder.
//
// hacknet_message walks the payload of net_message[msg_blockcount] one command byte
// at a time and hands each message to its decoder; decoders read their fields with
// the readers and print one trace line per value through show(), which stays silent
// while no_show is raised, so quiet and traced decoding move the cursor alike.
#pragma once

#include "message/bits.h"
#include "message/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

extern std::int32_t no_show;
// Stream of the trace; standard output unless a test or tool redirects it.
extern std::FILE* trace_out;

// While set, the time message's decoder appends the payload offset of every time
// value that the payload holds whole (the editor lowers them after a cut).
extern std::vector<std::int32_t>* time_offsets;

// Text of the trace not yet written to trace_out. Within hacknet_message the text of
// a block is gathered and written with one fwrite when the block ends (or when it
// grows to trace_flush_size); elsewhere trace_flush_size is 0, so that every line is
// written at once and never comes out of order with other output.
extern trace_buffer trace_text;
extern std::size_t trace_flush_size;
void write_trace();

// While a batch lives, the text of successive blocks is gathered across them and
// written in pieces of the same bound, the rest when the batch ends: for a run of
// traces with no other output to trace_out between them.
class trace_batch {
  public:
    trace_batch();
    ~trace_batch();
    trace_batch(const trace_batch&) = delete;
    trace_batch& operator=(const trace_batch&) = delete;
};

// Prints a trace line to trace_out, whatever no_show holds, through the trace
// formatter; with no values the format is plain text.
void show_values(const char* format, const trace_value* values, std::size_t count);

// Prints a trace line unless no_show is raised. The test is inline because the
// quiet pass makes it for every field of every block. The format is a string literal,
// parsed when the program is compiled; only ints, doubles and strings are passed, as
// the trace formats expect.
template <typename... Args>
inline void show(const trace_format<std::type_identity_t<Args>...> format, Args... args) {
    static_assert(((std::is_same_v<Args, int> || std::is_same_v<Args, double> ||
                    std::is_same_v<Args, const char*> || std::is_same_v<Args, char*>)&&...),
                  "trace values are int, double or strings");
    if (no_show != 0)
        return;
    format_line(trace_text, format, args...);
    if (trace_text.size() >= trace_flush_size)
        write_trace();
}

// True when `bit` is set in a message's flag or mask bits.
inline bool has_bit(std::uint32_t mask, std::uint32_t bit) {
    return (mask & bit) != 0;
}

void hacknet_message();

// hacknet_message that also appends the offset of every message to `starts`, as
// quiet_message does (for checking the two against each other).
void hacknet_message_starts(std::vector<std::int32_t>* starts);

// The protocols whose layouts the decoders know.
inline constexpr std::int32_t PROTOCOL_NETQUAKE = 15;
inline constexpr std::int32_t PROTOCOL_FITZQUAKE = 666;
inline constexpr std::int32_t PROTOCOL_RMQ = 999;

// Protocol state: the protocol whose layouts are in effect (15, 666 or 999), for 999
// its flags, and the two extension masks of a server info's prefix (0 without one).
// Only a server info changes it, for the rest of the stream in file order; every
// block starts from the state that begin_block_protocol derives.
extern std::int32_t protocol;
extern std::uint32_t protocol_flags;
extern std::uint32_t protocol_pext1;
extern std::uint32_t protocol_pext2;
// Counts the calls of set_protocol, so that a user of the state can tell cheaply
// whether it may have changed since it last looked.
extern std::uint32_t protocol_changes;
// Raised during the silent pass only: every server info is then added to
// levels_seen, from which each block's starting state is derived.
extern std::int32_t recording;

// Puts protocol `number` with `flags` and the extension masks in effect, coord and
// angle encodings included; any number but 666 and 999 puts protocol 15 in effect.
void set_protocol(std::int32_t number, std::uint32_t flags, std::uint32_t pext1 = 0,
                  std::uint32_t pext2 = 0);

// True when a server info saying `number` (and, for 999, `flags`) is decodable.
bool protocol_decodable(std::int32_t number, std::uint32_t flags);

// True when the extension masks hold only bits that the recording engines accept.
bool extensions_decodable(std::uint32_t pext1, std::uint32_t pext2);

// True when the layouts in effect are those of 666 or 999.
inline bool extended_protocol() {
    return protocol != PROTOCOL_NETQUAKE;
}

// The switches of the extension masks in effect.
inline bool fte_prefix() {
    return (protocol_pext1 | protocol_pext2) != 0;
}
inline bool fte_deltas() {
    return has_bit(protocol_pext2, pext2_replacementdeltas);
}
inline bool fte_predinfo() {
    return has_bit(protocol_pext2, pext2_predinfo);
}
inline bool fte_newsize() {
    return has_bit(protocol_pext2, pext2_newsizeencoding);
}

// One server info met by the silent pass, in file order.
struct level_record {
    std::int32_t block;      // slot of the block that holds it
    std::int32_t protocol;   // protocol number as read (also when not decodable)
    std::uint32_t flags;     // 999 protocol flags, 0 otherwise
    std::string level;       // the level name (the server info's message string)
    std::string map;         // the first model name (the map), empty when none
    std::uint32_t pext1 = 0; // the extension masks of its prefix, 0 without one
    std::uint32_t pext2 = 0;
};
extern std::vector<level_record> levels_seen;

// Puts the protocol state at the start of the current block in effect: the state
// left by the last server info that the silent pass met in an earlier block (see
// levels_seen), protocol 15 before any. During the silent pass itself the state in
// effect simply carries on from block to block.
void begin_block_protocol();

// Puts in effect what a server info saying `number`, `flags` and the extension masks
// stands for: that protocol with the masks when it is decodable, protocol 15 without
// extensions otherwise.
void put_protocol_of(std::int32_t number, std::uint32_t flags, std::uint32_t pext1 = 0,
                     std::uint32_t pext2 = 0);

// The silent pass's frame: start at protocol 15 with levels_seen cleared and
// recording raised; at the end, recording is lowered.
void begin_silent_pass();
void end_silent_pass();

// Prints one warning line to `out` per server info of levels_seen that is not
// decodable, naming the value and the block; each line begins with `prefix`.
void report_undecodable(std::FILE* out, const char* prefix = "");

// A coord truncated toward zero. Only float coords can lie beyond the int range or
// be no number; they give the nearest int, and 0 for no number.
int coord_int(float value);

// Decodes the rest of one message whose command byte `code` has just been read,
// with its decoder (the illegible line for a code without one).
void decode_message(int code);

// Decodes the current block as hacknet_message does with no_show raised (same
// cursor, flag and time binding), stepping over messages whose length their flag
// bytes give. The silent pass uses it. With `starts`, the offset of every message
// is appended to it (for checking the walk against the full decoders).
void quiet_message(std::vector<std::int32_t>* starts = nullptr);

// Dispatcher's own decoders.
void do_svc_nop();
void do_svc_time();

// Entity updates.
void CL_ParseUpdate(int bits);

// Player state and view.
void do_svc_updatestat();
void do_svc_setview();
void do_svc_setangle();
void do_svc_clientdata();
void do_svc_damage();

// Entities, sounds and effects.
void do_svc_sound();
void do_svc_stopsound();
void do_svc_particle();
void do_svc_spawnstatic();
void do_svc_spawnbaseline();
void CL_ParseTent();
void do_svc_spawnstaticsound();
void do_svc_spawnbaseline2();
void do_svc_spawnstatic2();
void do_svc_spawnstaticsound2();
void do_svc_localsound();

// The messages of the extension prefix.
void do_svcfte_updateentities();
void do_svcfte_spawnbaseline2();
void do_svcfte_spawnstatic2();
void do_svcdp_csqcentities();
void do_svcfte_cgamepacket();
void do_svcdp_updatestatbyte();
void do_svcfte_updatestatstring();
void do_svcfte_updatestatfloat();
void do_svcdp_showpic();
void do_svcdp_hidepic();
void do_svcdp_downloaddata();
void do_svcdp_precache();
void do_svcdp_trailparticles();
void do_svcdp_pointparticles();
void do_svcdp_pointparticles1();
void do_svcfte_voicechat();
void do_svcfte_setangledelta();

// Binds the current block's time to the float at the cursor when the payload holds
// it whole, noting its offset in time_offsets when that is set; the time message and
// the entity stream both do so.
void bind_block_time();

// Ends the decoding of the current block: one line saying that the rest cannot be
// decoded, and the cursor at the payload's end. For bytes that no length announces.
void rest_illegible();

// Server, text and game events.
void do_svc_disconnect();
void do_svc_version();
void do_svc_print();
void do_svc_stufftext();
void CL_ServerInfo();
void do_svc_lightstyle();
void do_svc_updatename();
void do_svc_updatefrags();
void do_svc_updatecolors();
void do_svc_setpause();
void do_svc_signonnum();
void do_svc_centerprint();
void do_svc_killedmonster();
void do_svc_foundsecret();
void do_svc_intermission();
void do_svc_finale();
void do_svc_cdtrack();
void do_svc_sellscreen();
void do_svc_skybox();
void do_svc_bf();
void do_svc_fog();
void do_svc_achievement();

// Returns no_show, trace_out, the protocol state, levels_seen and time_offsets to
// their start state.
void decoders_reset();
