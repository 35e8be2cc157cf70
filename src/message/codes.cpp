// The code table: every message code's row, and the rows in effect under the
// protocol state.
#include "message/codes.h"

#include "message/bits.h"
#include "message/decoders.h"
#include "message/protocol.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

using enum quiet_rule;
using enum legible_when;
using enum state_role;
using enum filter_text;
using key = state_key;
using value = state_value;
using conversion = convert_role;

// A row that a removal refuses: every block is played from it.
constexpr bool refused = false;
// True is also the default of the row's field. A row spells it out only to reach the conversion
// rule, the column after it, because the initialisers go by position.
constexpr bool removable = true;

// What a level's summary reads of the model.
constexpr bool in_summary = true;

// The rules of the state model. A code of the extension prefix is kept only when its
// decoder read it (two bytes at least); the codes of 666 and 999 only under their
// layouts.
constexpr state_rule starts_afresh{reset, key::none, value::none, 0, false, in_summary};
// With no key, no message replaces another: two baselines in one demo both stay in the state.
constexpr state_rule each{every};
constexpr state_rule each_kill{every, key::none, value::monster, 0, false, in_summary};
constexpr state_rule each_secret{every, key::none, value::secret, 0, false, in_summary};
// The table rows with this rule are also in effect behind an extension prefix, so a message can be
// legible and still not count. The flag leaves out one that was read under other layouts than the
// extended ones.
constexpr state_rule each_extended{every, key::none, value::none, 0, true};
// The 2 is the command byte and at least one byte after it, so a message that is a bare command
// byte does not enter the state.
constexpr state_rule each_decoded{every, key::none, value::none, 2};
// The 6 is the whole message: one command byte, one index byte and a four-byte long. A shorter one
// does not hold a full value and is not part of the state.
constexpr state_rule last_stat{last, key::stat, value::stat_long, 6, false, in_summary};
// It has the same key kind as the long and the float stat, so an index has one last message
// whichever of the three codes carried it. The 2 makes sure that the index byte, which belongs to
// the key, is there.
constexpr state_rule last_byte_stat{last, key::stat, value::stat_byte, 2, false, in_summary};
constexpr state_rule last_float_stat{last, key::stat, value::stat_float, 2, false, in_summary};
// A key kind apart from the numeric stats: a string stat and a number with the same index do not
// replace each other.
constexpr state_rule last_string_stat{last, key::stat_string, value::none, 2};
// The key of a light style holds the index byte (key_has_index), hence at least 2 bytes. The same
// holds for names, frags and colors below.
constexpr state_rule last_style{last, key::lightstyle, value::none, 2};
constexpr state_rule last_name{last, key::name, value::none, 2};
constexpr state_rule last_frags{last, key::frags, value::none, 2};
constexpr state_rule last_colors{last, key::colors, value::none, 2};
// This key has no index: a later track replaces the earlier one whatever its number.
constexpr state_rule last_track{last, key::cdtrack, value::cdtrack, 0, false, in_summary};
constexpr state_rule last_view{last, key::setview};
constexpr state_rule last_pause{last, key::setpause, value::pause};
// Intermission and finale share this key, so a finale after an intermission replaces it. The value
// kept is the message's code, here 31 instead of 30.
constexpr state_rule last_screen{last, key::screen, value::screen, 0, false, in_summary};
// The key is that of the plain screens, so a cutscene (34) replaces an intermission or a finale
// and is replaced by them in turn.
constexpr state_rule last_extended_screen{last, key::screen, value::screen, 0, true, in_summary};
constexpr state_rule last_sky{last, key::skybox, value::none, 0, true};
constexpr state_rule last_fog{last, key::fog, value::none, 0, true};
// All defaults, so the role is none. Rows name it when they must fill a column behind the state
// rule.
constexpr state_rule no_state{};

// The rules of a conversion (beside `kept`, the default).
constexpr convert_rule own_serverinfo{conversion::serverinfo};
constexpr convert_rule plain_lines{conversion::stufftext};
constexpr convert_rule plain_stat{conversion::stat};
constexpr convert_rule view_entity{conversion::setview};
constexpr convert_rule plain_time{conversion::time};
constexpr convert_rule plain_sound{conversion::sound};
constexpr convert_rule plain_effect{conversion::temp_entity};
constexpr convert_rule frame_data{conversion::clientdata};
// Given to rows that are in effect only behind a prefix, whether they ask for either mask, pext2
// or one single extension bit.
constexpr convert_rule prefix_only{conversion::extension_only};
// Given to rows that 666 and 999 make legible by themselves. Several of them are legible behind a
// prefix too, but have no counterpart under 15 to be turned into.
constexpr convert_rule not_under_15{conversion::extended_only};
// The second field is the code written under 15: a message of code 42 becomes 22. In the same way
// the next two rules turn 43 into 20 and 44 into 29.
constexpr convert_rule as_baseline{conversion::second_form, svc_spawnbaseline};
constexpr convert_rule as_static{conversion::second_form, svc_spawnstatic};
constexpr convert_rule as_static_sound{conversion::second_form, svc_spawnstaticsound};
constexpr convert_rule live_updates{conversion::entity_stream};
constexpr convert_rule from_stream_baseline{conversion::stream_baseline};
constexpr convert_rule from_stream_static{conversion::stream_static};
constexpr convert_rule from_stream_stat{conversion::stream_stat};

// Every code that has a name, in code order. A code may have several rows for
// different protocol states; the first row in effect wins. Of a code's rows one has
// a decoder at most.
constexpr svc_entry code_table[] = {
    {svc_bad, "svc_bad", nullptr, lone, always},
    {svc_nop, "svc_nop", do_svc_nop, lone, always},
    {svc_disconnect, "svc_disconnect", do_svc_disconnect, decode, always},
    {svc_updatestat, "svc_updatestat", do_svc_updatestat, decode, always, last_stat, bytes,
     removable, plain_stat},
    {svc_version, "svc_version", do_svc_version, decode, always},
    {svc_setview, "svc_setview", do_svc_setview, decode, always, last_view, bytes, removable,
     view_entity},
    {svc_sound, "svc_sound", do_svc_sound, decode, always, no_state, sound, removable, plain_sound},
    {svc_time, "svc_time", do_svc_time, time, always, no_state, bytes, refused, plain_time},
    {svc_print, "svc_print", do_svc_print, decode, always},
    {svc_stufftext, "svc_stufftext", do_svc_stufftext, decode, always, no_state, bytes, removable,
     plain_lines},
    {svc_setangle, "svc_setangle", do_svc_setangle, decode, always},
    {svc_serverinfo, "svc_serverinfo", CL_ServerInfo, decode, always, starts_afresh, bytes, refused,
     own_serverinfo},
    {svc_lightstyle, "svc_lightstyle", do_svc_lightstyle, decode, always, last_style},
    {svc_updatename, "svc_updatename", do_svc_updatename, decode, always, last_name},
    {svc_updatefrags, "svc_updatefrags", do_svc_updatefrags, decode, always, last_frags},
    {svc_clientdata, "svc_clientdata", do_svc_clientdata, clientdata, always, no_state, bytes,
     removable, frame_data},
    {svc_stopsound, "svc_stopsound", do_svc_stopsound, decode, always},
    {svc_updatecolors, "svc_updatecolors", do_svc_updatecolors, decode, always, last_colors},
    {svc_particle, "svc_particle", do_svc_particle, decode, always},
    {svc_damage, "svc_damage", do_svc_damage, decode, always},
    {svc_spawnstatic, "svc_spawnstatic", do_svc_spawnstatic, decode, always, each},
    {svcfte_spawnstatic2, "svcfte_spawnstatic2", do_svcfte_spawnstatic2, decode, deltas,
     each_decoded, bytes, removable, from_stream_static},
    {svc_spawnbinary, "OBSOLETE svc_spawnbinary", nullptr, lone, always},
    {svc_spawnbaseline, "svc_spawnbaseline", do_svc_spawnbaseline, decode, always, each},
    {svc_temp_entity, "svc_temp_entity", CL_ParseTent, decode, always, no_state, bytes, removable,
     plain_effect},
    {svc_setpause, "svc_setpause", do_svc_setpause, decode, always, last_pause},
    {svc_signonnum, "svc_signonnum", do_svc_signonnum, decode, always, no_state, bytes, refused},
    {svc_centerprint, "svc_centerprint", do_svc_centerprint, decode, always},
    {svc_killedmonster, "svc_killedmonster", do_svc_killedmonster, decode, always, each_kill},
    {svc_foundsecret, "svc_foundsecret", do_svc_foundsecret, decode, always, each_secret},
    {svc_spawnstaticsound, "svc_spawnstaticsound", do_svc_spawnstaticsound, decode, always, each,
     sound},
    {svc_intermission, "svc_intermission", do_svc_intermission, decode, always, last_screen},
    {svc_finale, "svc_finale", do_svc_finale, decode, always, last_screen},
    {svc_cdtrack, "svc_cdtrack", do_svc_cdtrack, decode, always, last_track},
    {svc_sellscreen, "svc_sellscreen", do_svc_sellscreen, decode, always},
    // Its text is shown as the finale's is.
    {svc_cutscene, "svc_cutscene", do_svc_finale, decode, extended, last_extended_screen, bytes,
     removable, not_under_15},
    {svcdp_showpic, "svcdp_showpic", do_svcdp_showpic, decode, prefix, no_state, bytes, removable,
     prefix_only},
    {svcdp_hidepic, "svcdp_hidepic", do_svcdp_hidepic, decode, prefix, no_state, bytes, removable,
     prefix_only},
    {svc_skybox, "svc_skybox", do_svc_skybox, decode, extended_or_prefix, last_sky, bytes,
     removable, not_under_15},
    {svc_bf, "svc_bf", do_svc_bf, decode, extended_or_prefix, no_state, bytes, removable,
     not_under_15},
    {svc_fog, "svc_fog", do_svc_fog, decode, extended_or_prefix, last_fog, bytes, removable,
     not_under_15},
    {svc_spawnbaseline2, "svc_spawnbaseline2", do_svc_spawnbaseline2, decode, extended_or_prefix,
     each_extended, bytes, removable, as_baseline},
    {svc_spawnstatic2, "svc_spawnstatic2", do_svc_spawnstatic2, decode, extended_or_prefix,
     each_extended, bytes, removable, as_static},
    {svc_spawnstaticsound2, "svc_spawnstaticsound2", do_svc_spawnstaticsound2, decode,
     extended_or_prefix, each_extended, sound, removable, as_static_sound},
    {svcdp_downloaddata, "svcdp_downloaddata", do_svcdp_downloaddata, decode, prefix, no_state,
     bytes, removable, prefix_only},
    {svcdp_updatestatbyte, "svcdp_updatestatbyte", do_svcdp_updatestatbyte, decode, deltas,
     last_byte_stat, bytes, removable, from_stream_stat},
    {svc_achievement, "svc_achievement", do_svc_achievement, decode, extended_or_prefix, no_state,
     bytes, removable, not_under_15},
    {svcdp_precache, "svcdp_precache", do_svcdp_precache, decode, fte, each_decoded, bytes,
     removable, prefix_only},
    {svc_localsound, "svc_localsound", do_svc_localsound, decode, extended, no_state, bytes,
     removable, not_under_15},
    {svcdp_csqcentities, "svcdp_csqcentities", do_svcdp_csqcentities, decode, deltas, no_state,
     bytes, removable, prefix_only},
    {svcdp_trailparticles, "svcdp_trailparticles", do_svcdp_trailparticles, decode, deltas,
     no_state, bytes, removable, prefix_only},
    {svcdp_pointparticles, "svcdp_pointparticles", do_svcdp_pointparticles, decode, deltas,
     no_state, bytes, removable, prefix_only},
    {svcdp_pointparticles1, "svcdp_pointparticles1", do_svcdp_pointparticles1, decode, deltas,
     no_state, bytes, removable, prefix_only},
    {svcfte_spawnbaseline2, "svcfte_spawnbaseline2", do_svcfte_spawnbaseline2, decode, deltas,
     each_decoded, bytes, removable, from_stream_baseline},
    {svcfte_updatestatstring, "svcfte_updatestatstring", do_svcfte_updatestatstring, decode, deltas,
     last_string_stat, bytes, removable, prefix_only},
    {svcfte_updatestatfloat, "svcfte_updatestatfloat", do_svcfte_updatestatfloat, decode, deltas,
     last_float_stat, bytes, removable, from_stream_stat},
    {svcfte_cgamepacket, "svcfte_cgamepacket", do_svcfte_cgamepacket, decode, csqc, no_state, bytes,
     removable, prefix_only},
    {svcfte_voicechat, "svcfte_voicechat", do_svcfte_voicechat, decode, voicechat, no_state, bytes,
     removable, prefix_only},
    {svcfte_setangledelta, "svcfte_setangledelta", do_svcfte_setangledelta, decode, prefix,
     no_state, bytes, removable, prefix_only},
    // The entity stream that carries the time under replacement deltas.
    {svcfte_updateentities, "svcfte_updateentities", do_svcfte_updateentities, decode, deltas,
     no_state, bytes, refused, live_updates},
};

// The row with a decoder of each code, the last one of the table where a code had
// two (the dispatch tests check that none has).
std::array<const svc_entry*, 128> rows_with_decoders() {
    // The braces set every pointer to null, which is what a code without a decoder keeps.
    std::array<const svc_entry*, 128> rows{};
    // Rows without a decoder are skipped, so they cannot overwrite one that has it. Code 21 needs
    // this: svcfte_spawnstatic2 has the decoder, and the later row of the same code,
    // svc_spawnbinary, has none.
    for (const svc_entry& row : code_table)
        if (row.decode != nullptr)
            rows[row.code] = &row;
    return rows;
}
// Filled once at program start and const from then on, so that threads can read it without a lock.
// It does not depend on the protocol state.
const std::array<const svc_entry*, 128> decoding_rows = rows_with_decoders();

// Runs at compile time. The array has 256 places, so any command byte is a valid index. Codes 128
// to 255 have no row and stay false.
constexpr std::array<bool, 256> summary_marks() {
    std::array<bool, 256> marks{};
    // The marks of a code's rows are joined with "or", so a later row without the mark does not
    // clear what an earlier one set.
    for (const svc_entry& row : code_table)
        marks[row.code] = marks[row.code] || row.state.summary;
    return marks;
}

// The row in effect for each code 0 to 127 under the protocol in effect, rebuilt
// when a change of the protocol state changes which rows are in effect.
thread_local constinit const svc_entry* rows_now[128];
// Selections run from 0 to 63, so -1 equals none of them. The first selection in a thread
// therefore builds the rows even when it is 0 (protocol 15 without a prefix).
thread_local constinit int rows_key = -1;
// The value of protocol_changes at the last check in this thread. It starts with all bits set, so
// that the first check sees a difference, for any count but that one, and fills rows_now, which is
// all null until then.
thread_local constinit std::uint32_t rows_checked = ~std::uint32_t{0};

// The switches of the protocol state that decide which rows are in effect.
constexpr unsigned key_extended = 0x01;
// Set when either mask is not 0, so it accompanies each of the switches below.
constexpr unsigned key_prefix = 0x02;
// Set for any bit of pext2, so replacement deltas and voice chat bring it along. A prefix with
// pext1 alone does not set it.
constexpr unsigned key_fte = 0x04;
constexpr unsigned key_deltas = 0x08;
constexpr unsigned key_voicechat = 0x10;
constexpr unsigned key_csqc = 0x20;

// Which rows the protocol in effect selects, as a number: equal numbers select the
// same rows.
int selection_key_of(bool extended, std::uint32_t pext1, std::uint32_t pext2) {
    // The switches add up. Protocol 666 with pext1 0 and pext2 0x0A gives 0x01 + 0x02 + 0x04 +
    // 0x08 + 0x10 = 0x1F. Protocol 15 with pext1 0x40000000 and pext2 0 gives 0x02 + 0x20 = 0x22.
    // Mask bits that select no row of their own leave no further trace in the number.
    unsigned selection = extended ? key_extended : 0U;
    if ((pext1 | pext2) != 0)
        selection |= key_prefix;
    if (pext2 != 0)
        selection |= key_fte;
    if (has_bit(pext2, pext2_replacementdeltas))
        selection |= key_deltas;
    if (has_bit(pext2, pext2_voicechat))
        selection |= key_voicechat;
    if (has_bit(pext1, pext1_csqc))
        selection |= key_csqc;
    return static_cast<int>(selection);
}

// The number for the state in effect, where find_entry_in computes it from values that its caller
// passes.
int selection_key() {
    return selection_key_of(extended_protocol(), protocol_pext1, protocol_pext2);
}

// Tests one row's condition against a number from selection_key_of. It reads no protocol state, so
// select_rows and find_entry_in can share it.
bool in_effect(legible_when when, unsigned selection) {
    switch (when) {
    case always:
        return true;
    case extended:
        return has_bit(selection, key_extended);
    case extended_or_prefix:
        // has_bit is true when any bit of its second argument is set, so either switch is enough
        // here.
        return has_bit(selection, key_extended | key_prefix);
    case prefix:
        return has_bit(selection, key_prefix);
    case fte:
        return has_bit(selection, key_fte);
    case deltas:
        return has_bit(selection, key_deltas);
    case voicechat:
        return has_bit(selection, key_voicechat);
    case csqc:
        return has_bit(selection, key_csqc);
    }
    // Every enumerator returns above. This line gives a result for a value outside the
    // enumeration.
    return false;
}

// Brings rows_now, rows_key and rows_checked of the calling thread up to date. A new switch that
// decides on rows must also enter selection_key_of, or the comparison below would keep the old
// rows.
void select_rows() {
    // Noted before the early return: a change that leaves the selection as it was must not lead
    // here again at each lookup.
    rows_checked = protocol_changes;
    const int selection = selection_key();
    if (selection == rows_key)
        return;
    rows_key = selection;
    // The loop below fills only empty places. Without this clearing, rows of the former protocol
    // would stay in effect.
    for (const svc_entry*& row : rows_now)
        row = nullptr;
    // The table's order decides between rows of one code. With replacement deltas, code 21 takes
    // svcfte_spawnstatic2, which stands first. Without them that row is not in effect and
    // svc_spawnbinary takes the place. Swapping the two would hide the first for good, as the
    // second is in effect under every protocol.
    for (const svc_entry& row : code_table)
        if (rows_now[row.code] == nullptr && in_effect(row.when, static_cast<unsigned>(selection)))
            rows_now[row.code] = &row;
}

// Makes the rows those of the protocol state in effect.
inline void check_rows() {
    // Lookups come here for each message, so the usual case costs one comparison. Whatever changes
    // the protocol state has to change protocol_changes too, or the old rows stay.
    if (rows_checked != protocol_changes) [[unlikely]]
        select_rows();
}

} // namespace

// The header's extern declaration gives this constant external linkage. As constinit it has its
// values before any start-up code runs.
constinit const std::array<bool, 256> summary_codes = summary_marks();

// The check comes first because rows_key may still be that of an earlier protocol, or -1 in a
// thread that has looked up nothing yet. The result is 0 to 63.
int code_selection() {
    check_rows();
    return rows_key;
}

// Compares the whole name, case included, row by row. Names without a decoder, such as svc_bad,
// give null like unknown ones.
const svc_entry* find_entry_named(std::string_view name) {
    for (const svc_entry& row : code_table)
        if (row.decode != nullptr && name == row.name)
            return &row;
    return nullptr;
}

// The range test comes before the conversion to an index: a fast entity update such as 200, or a
// negative code, gives null.
const svc_entry* find_decoding_entry(int code) {
    return code >= 0 && code < 128 ? decoding_rows[static_cast<std::size_t>(code)] : nullptr;
}

// Code 42 gives second_form with plain code 22, whatever the protocol. A fast entity update has no
// row and so gives the default, kept.
convert_rule decoded_convert_rule(int code) {
    const svc_entry* row = find_decoding_entry(code);
    return row == nullptr ? convert_rule{} : row->convert;
}

// Scans the table instead of using rows_now, so it neither needs nor disturbs the thread's
// selection. Any number but PROTOCOL_NETQUAKE counts as extended; the number is not checked
// further. As in select_rows, the first row in effect wins.
const svc_entry* find_entry_in(int code, std::int32_t number, std::uint32_t pext1,
                               std::uint32_t pext2) {
    const auto selection =
        static_cast<unsigned>(selection_key_of(number != PROTOCOL_NETQUAKE, pext1, pext2));
    for (const svc_entry& row : code_table)
        if (row.code == code && in_effect(row.when, selection))
            return &row;
    return nullptr;
}

// The rows are brought up to date before the lookup, so a caller may change the protocol between
// two calls. The pointer leads into the constant table and stays valid, but after a change it may
// no longer be the row in effect.
const svc_entry* find_entry(int code) {
    check_rows();
    return code >= 0 && code < 128 ? rows_now[code] : nullptr;
}
