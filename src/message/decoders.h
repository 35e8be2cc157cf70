// The message dispatcher and every decoder.
//
// hacknet_message walks the payload of net_message[msg_blockcount] one command byte
// at a time and hands each message to its decoder; decoders read their fields with
// the readers and print one trace line per value through show(), which stays silent
// while no_show is raised, so quiet and traced decoding move the cursor alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// While set, the time message's decoder appends the payload offset of every time
// value that the payload holds whole (the editor lowers them after a cut).
extern thread_local constinit std::vector<std::int32_t>* time_offsets;

// While set, the server info's decoder puts its sound list there, in order (the
// editor matches sound messages by name).
extern thread_local constinit std::vector<std::string>* sound_names;

// The sound number of the last sound or static sound message decoded, -1 when its
// read ran into the payload's end.
extern thread_local constinit std::int32_t last_soundnum;

// Decodes the current block with every message's decoder. With `starts`, the offset
// of every message is appended to it, as quiet_message does (for checking the two
// against each other).
void hacknet_message(std::vector<std::int32_t>* starts = nullptr);

// A coord truncated toward zero. Only float coords can lie beyond the int range or
// be no number; they give the nearest int, and 0 for no number.
int coord_int(float value);

// Decodes the rest of one message whose command byte `code` has just been read,
// with its decoder (the illegible line for a code without one). A message that a
// read fails in is cut short by the block's end: it takes the rest of the block, and
// its trace keeps only the lines that do not depend on the missing bytes, followed by
// the line "  CUT SHORT: the block ends inside this message;".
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

// Returns the trace, the protocol state, levels_seen and time_offsets to their start
// state.
void decoders_reset();
