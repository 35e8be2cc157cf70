// The server message codes and the code table: one row per code and the protocols
// under which it is legible, with its trace name, its decoder, how the quiet walk
// steps over it, and what the edits make of it: its part in the game state (and in a
// level's summary), what a removal's text is matched against, whether a removal may
// take it and what a conversion between protocols does with it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Command bytes of the server messages. Codes 128 to 255 are fast entity updates.
enum svc_code : std::uint8_t {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbinary = 21,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    // Protocols 666 and 999.
    svc_cutscene = 34,
    svc_skybox = 37,
    svc_bf = 40,
    svc_fog = 41,
    svc_spawnbaseline2 = 42,
    svc_spawnstatic2 = 43,
    svc_spawnstaticsound2 = 44,
    svc_achievement = 52,
    svc_localsound = 56,
    // Behind an extension prefix.
    svcfte_spawnstatic2 = 21,
    svcdp_showpic = 35,
    svcdp_hidepic = 36,
    svcdp_downloaddata = 50,
    svcdp_updatestatbyte = 51,
    svcdp_precache = 54,
    svcdp_csqcentities = 58,
    svcdp_trailparticles = 60,
    svcdp_pointparticles = 61,
    svcdp_pointparticles1 = 62,
    svcfte_spawnbaseline2 = 66,
    svcfte_updatestatstring = 78,
    svcfte_updatestatfloat = 79,
    svcfte_cgamepacket = 83,
    svcfte_voicechat = 84,
    svcfte_setangledelta = 85,
    svcfte_updateentities = 86,
};

// Codes below this one are legible under every protocol (some without a decoder).
inline constexpr int SVC_COUNT = 34;

// How the quiet walk steps over a message of the row's code.
enum class quiet_rule : std::uint8_t {
    decode,     // by its full decoder
    lone,       // the command byte alone: nothing follows it
    time,       // the time message's fixed length, binding the block's time
    clientdata, // the length its mask bytes give
};

// Under which protocol state a row is in effect.
enum class legible_when : std::uint8_t {
    always,
    extended,           // protocols 666 and 999
    extended_or_prefix, // 666 and 999, or any protocol behind an extension prefix
    prefix,             // behind an extension prefix (either mask not 0)
    fte,                // pext2 not 0
    deltas,             // replacement deltas (pext2 0x08)
    voicechat,          // pext2 0x02
    csqc,               // pext1 0x40000000
};

// What the game-state model of the edits does with a message of the row's code.
enum class state_role : std::uint8_t {
    none,  // not part of the state (complete in every block, or an event)
    reset, // the state starts afresh
    last,  // only the last one per key counts
    every, // each one counts
};

// What a `last` message replaces: the last of its kind per index (the byte after
// the command byte), or the last of its kind.
enum class state_key : std::uint8_t {
    none,
    // The last per index.
    stat,
    stat_string,
    lightstyle,
    name,
    frags,
    colors,
    // The last of its kind.
    cdtrack,
    setview,
    setpause,
    skybox,
    fog,
    screen,
};

// True when a key of `kind` holds the index byte (the kinds from stat to colors).
constexpr bool key_has_index(state_key kind) {
    return kind >= state_key::stat && kind <= state_key::colors;
}

// The value that a message sets in the model.
enum class state_value : std::uint8_t {
    none,
    stat_long,  // stat [byte] = long
    stat_byte,  // stat [byte] = byte
    stat_float, // stat [byte] = float, as an integer
    monster,    // one more kill
    secret,     // one more secret
    cdtrack,    // the CD track, a byte
    pause,      // the pause flag, a byte
    screen,     // the screen mode: the message's code
};

// The model's rule for the row's messages. A message shorter than `least` bytes
// (its command byte included) is not part of the state, nor is one read under other
// layouts than the extended ones when `extended_only` is set. `summary` marks the
// messages that change what a level's summary reads of the model (its stats, CD
// track and screen mode, and the server info that resets them).
struct state_rule {
    state_role role = state_role::none;
    state_key key = state_key::none;
    state_value value = state_value::none;
    std::uint8_t least = 0;
    bool extended_only = false;
    bool summary = false;
};

// What the text of a removal (NAME:TEXT) is looked for in.
enum class filter_text : std::uint8_t {
    bytes, // the message's bytes after its command byte
    sound, // the name of its sound number in the server info's sound list
};

// What a conversion between protocols does with a message of the row's code.
enum class convert_role : std::uint8_t {
    kept,            // written under the output as read
    serverinfo,      // the output's protocol and flags, without the prefix's fields
    stufftext,       // the extension's own command lines taken out in a demo with a prefix
    stat,            // a stat a plain client does not keep (above 31) dropped
    setview,         // kept, and the view entity of the replacement-delta stream
    time,            // behind the prefix, without its input acknowledgement
    sound,           // behind the prefix, without the extension's fields
    temp_entity,     // behind the prefix, the types a plain client does not know dropped
    clientdata,      // rebuilt from the stats under replacement deltas; under 15 no weaponalpha
    extension_only,  // dropped behind the prefix: no plain client reads it
    extended_only,   // dropped when a level of 666 or 999 is written under 15
    second_form,     // under 15, code `plain_code` without alpha, scale and lerpfinish
    entity_stream,   // the replacement-delta stream: a fast update per live entity
    stream_baseline, // a baseline of the stream: the plain baseline
    stream_static,   // a static entity of the stream: the plain static entity
    stream_stat,     // a stat of the stream: svc_updatestat with the stat's value
};

// The row's rule for a conversion: its role, and the code it becomes under 15 for
// the second forms.
struct convert_rule {
    convert_role role = convert_role::kept;
    std::uint8_t plain_code = 0;
};

// A row of the code table. A null decoder marks a code that has a name but no
// decoder: the trace shows its name line and the illegible line.
struct svc_entry {
    svc_code code;
    const char* name;
    void (*decode)();
    quiet_rule quiet;
    legible_when when;
    state_rule state{};
    filter_text text = filter_text::bytes;
    bool removable = true; // whether a removal may drop it
    convert_rule convert{};
};

// The row of a command code 0 to 127 under the protocol in effect, or null when the
// code has no name there.
const svc_entry* find_entry(int code);

// The row of a command code 0 to 127 under the protocol `number` with the extension
// masks `pext1` and `pext2`, whatever state is in effect; null when it has no name there.
const svc_entry* find_entry_in(int code, std::int32_t number, std::uint32_t pext1,
                               std::uint32_t pext2);

// The first row with a decoder whose trace name is `name`, whatever the protocol in
// effect, or null when no row has that name.
const svc_entry* find_entry_named(std::string_view name);

// The row that decodes `code` (0 to 127) under the protocols that have one, whatever
// the protocol in effect; null when no row decodes it. A code has one such row at
// most, so a message that its decoder read was read by this row.
const svc_entry* find_decoding_entry(int code);

// The conversion rule of the row that decodes `code` (as find_decoding_entry), or the
// default rule (kept) when none does.
convert_rule decoded_convert_rule(int code);

// A number for the rows in effect: equal numbers, equal rows.
int code_selection();

// Per command byte 0 to 255, whatever the protocol in effect: true when a row of the
// code has the state rule's `summary` mark.
extern const std::array<bool, 256> summary_codes;

// True when a message of command byte `code` may change what a level's summary reads.
inline bool summary_code(std::uint8_t code) {
    return summary_codes[code];
}
